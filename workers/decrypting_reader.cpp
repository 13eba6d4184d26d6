#include "workers/decrypting_reader.h"

#include <algorithm>
#include <cstring>

namespace kv {

TDecryptingReader::TDecryptingReader(TStream& source, TEncryption& decryptor, int64_t bodyLength, int32_t blockSize)
    : FSource(source),
      FDecryptor(decryptor),
      FLength(bodyLength < 0 ? 0 : bodyLength),
      FBlockSize(std::max<int32_t>(blockSize, 4096)) {
  // The tail kept for giving back and the block read after it are parts of the body: a small
  // member needs no more room than its body (and the buffer is not cleared for nothing).
  FBuf.resize(static_cast<size_t>(std::min<int64_t>(FLength, static_cast<int64_t>(kGiveBack) + FBlockSize)));
}

bool TDecryptingReader::Refill() {
  if (FDone >= FLength || FFailed) return false;
  // Keep the tail of what was delivered, so that a reader can give some of it back.
  const int32_t keep = std::min(FBufLen, kGiveBack);
  if (keep > 0 && FBufLen > keep) std::memmove(FBuf.data(), FBuf.data() + FBufLen - keep, static_cast<size_t>(keep));
  FBufStart += FBufLen - keep;
  FCursor -= FBufLen - keep;
  FBufLen = keep;
  const int32_t want = static_cast<int32_t>(std::min<int64_t>(FBlockSize, FLength - FDone));
  int32_t got = 0;
  try {
    got = FSource.Read(FBuf.data() + FBufLen, want);
  } catch (...) {
    got = -1;
  }
  if (got <= 0) {
    FFailed = true;  // the body ended before its declared length, or the read failed
    return false;
  }
  FDecryptor.DecryptBlock(FBuf.data() + FBufLen, static_cast<uint32_t>(got));
  FBufLen += got;
  FDone += got;
  return true;
}

int32_t TDecryptingReader::Read(void* buffer, int32_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t total = 0;
  while (total < count) {
    if (FCursor >= FBufLen && !Refill()) break;
    const int32_t n = std::min(count - total, FBufLen - FCursor);
    std::memcpy(out + total, FBuf.data() + FCursor, static_cast<size_t>(n));
    FCursor += n;
    total += n;
  }
  return total;
}

int32_t TDecryptingReader::Write(const void*, int32_t) { return 0; }

int64_t TDecryptingReader::Seek(int64_t offset, TSeekOrigin origin) {
  const int64_t position = FBufStart + FCursor;
  int64_t target = position;
  switch (origin) {
    case TSeekOrigin::soBeginning: target = offset; break;
    case TSeekOrigin::soCurrent: target = position + offset; break;
    case TSeekOrigin::soEnd: target = FLength + offset; break;
  }
  // Only within the bytes at hand: the body is decrypted once, front to back.
  if (target >= FBufStart && target <= FBufStart + FBufLen) FCursor = static_cast<int32_t>(target - FBufStart);
  return FBufStart + FCursor;
}

bool TDecryptingReader::Finish() {
  while (!FFailed && FDone < FLength) {
    FBufLen = 0;
    FCursor = 0;
    FBufStart = FDone;
    if (!Refill()) break;
  }
  FCursor = FBufLen;
  if (FFailed) return false;
  return FDecryptor.ReadTrailer(FSource);
}

}  // namespace kv
