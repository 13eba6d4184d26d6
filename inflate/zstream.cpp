#include "inflate/zstream.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace kv {

namespace {

const char16_t kInvalidOperation[] = u"Invalid ZStream operation!";

// Z_BUF_ERROR only says that no progress was possible this time; every other negative result is
// a failure whose text is zlib's own.
int ZCheck(int result) {
  if (result < 0 && result != Z_BUF_ERROR) throw EZDecompressionError(Ascii(zError(result)));
  return result;
}

}  // namespace

TCustomZStream::TCustomZStream(TStream& source)
    : FStream(source), FZStream(new z_stream_s()), FBuffer(TZDecompressionStream::kBufferSize) {
  FStreamStartPos = FStream.Position();
  FStreamPos = FStreamStartPos;
  FZStream->next_in = FBuffer.data();
  FZStream->avail_in = 0;
}

TCustomZStream::~TCustomZStream() = default;

TZDecompressionStream::TZDecompressionStream(TStream& source, int64_t ALength, int32_t WindowBits)
    : TCustomZStream(source) {
  SLength = ALength > 0 ? ALength : FStream.Size();
  ZCheck(inflateInit2(FZStream.get(), WindowBits));
}

TZDecompressionStream::~TZDecompressionStream() { inflateEnd(FZStream.get()); }

int32_t TZDecompressionStream::Read(void* buffer, int32_t count) {
  if (count <= 0) return 0;
  z_stream& z = *FZStream;
  z.next_out = static_cast<Bytef*>(buffer);
  z.avail_out = static_cast<uInt>(count);
  if (FStream.Position() != FStreamPos) FStream.SetPosition(FStreamPos);

  int result = Z_OK;
  while (z.avail_out > 0 && result != Z_STREAM_END) {
    if (z.avail_in == 0) {
      const int32_t n = static_cast<int32_t>(std::clamp<int64_t>(SLength, 0, kBufferSize));
      SLength -= n;  // the amount asked for, whatever arrives
      if (n > 0) z.avail_in = static_cast<uInt>(std::max(FStream.Read(FBuffer.data(), n), 0));
      if (z.avail_in > 0) {
        z.next_in = FBuffer.data();
        FStreamPos = FStream.Position();
        if (FOnProgress) FOnProgress(*this);
      }
    }
    // Without new input zlib may still hold output of input it took earlier (a long match that
    // did not fit the last buffer): the end is reached only when it makes no more progress.
    const uInt before = z.avail_out;
    result = ZCheck(inflate(&z, Z_NO_FLUSH));
    if (z.avail_in == 0 && z.avail_out == before && result != Z_STREAM_END) break;
  }

  if (result == Z_STREAM_END && z.avail_in > 0) {
    // Give back what was read ahead: the source must stand just behind the deflate data.
    FStream.Seek(-static_cast<int64_t>(z.avail_in), TSeekOrigin::soCurrent);
    FStreamPos = FStream.Position();
    z.avail_in = 0;
  }
  const int32_t produced = count - static_cast<int32_t>(z.avail_out);
  FOutTotal += produced;
  return produced;
}

int32_t TZDecompressionStream::Read(std::vector<uint8_t>& Buffer, int32_t Offset, int32_t Count) {
  if (Offset < 0 || Count < 0 || static_cast<size_t>(Offset) + static_cast<size_t>(Count) > Buffer.size())
    throw EZDecompressionError(kInvalidOperation);
  return Read(Buffer.data() + Offset, Count);
}

int32_t TZDecompressionStream::Write(const void*, int32_t) { throw EZDecompressionError(kInvalidOperation); }

int32_t TZDecompressionStream::Write(const std::vector<uint8_t>&, int32_t, int32_t) {
  throw EZDecompressionError(kInvalidOperation);
}

int64_t TZDecompressionStream::Seek(int64_t offset, TSeekOrigin origin) {
  if (offset == 0 && origin == TSeekOrigin::soCurrent) return FOutTotal;
  throw EZDecompressionError(kInvalidOperation);
}

int64_t TZDecompressionStream::Size() { throw EZDecompressionError(kInvalidOperation); }

}  // namespace kv
