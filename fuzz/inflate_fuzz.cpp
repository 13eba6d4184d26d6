// The inflate adaptor on arbitrary deflate data, as the workers use it (raw deflate), starting at
// an arbitrary position of its source, with a length limit that is absent, exact, short, long or
// negative, and read in pieces of arbitrary sizes.
//
// Checks, against zlib driven directly over the bytes the adaptor may read:
//   - a read returns 0..count bytes, and after a short read the next read returns 0;
//   - the source never stands before the adaptor's start nor past its limit or its end;
//   - the bytes produced are exactly zlib's, and damaged data raise where zlib fails;
//   - when the deflate data end, the source stands exactly behind their last byte.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "inflate/zstream.h"
#include "platform/stream.h"

using namespace kv;

namespace {

// Inflated data beyond this are not compared (a small input can inflate to a lot).
constexpr size_t kOutputCap = 4u << 20;

enum class RefEnd { StreamEnd, Error, InputEnd, Cap };

struct Reference {
  std::vector<uint8_t> out;
  RefEnd end = RefEnd::InputEnd;
  size_t consumed = 0;  // input bytes up to the end of the deflate data (StreamEnd)
};

Reference InflateDirectly(const uint8_t* data, size_t size) {
  Reference ref;
  z_stream z{};
  KV_FUZZ_CHECK(inflateInit2(&z, -15) == Z_OK);
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  std::vector<uint8_t> chunk(65536);
  for (;;) {
    z.next_out = chunk.data();
    z.avail_out = static_cast<uInt>(chunk.size());
    const int r = inflate(&z, Z_NO_FLUSH);
    ref.out.insert(ref.out.end(), chunk.data(), chunk.data() + (chunk.size() - z.avail_out));
    if (r == Z_STREAM_END) {
      ref.end = RefEnd::StreamEnd;
      ref.consumed = size - z.avail_in;
      break;
    }
    if (r < 0 && r != Z_BUF_ERROR) {
      ref.end = RefEnd::Error;
      break;
    }
    if (ref.out.size() >= kOutputCap) {
      ref.end = RefEnd::Cap;
      break;
    }
    if (r == Z_BUF_ERROR || (z.avail_in == 0 && z.avail_out != 0)) {
      ref.end = RefEnd::InputEnd;
      break;
    }
  }
  inflateEnd(&z);
  return ref;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  fuzz::Input in(data, size);
  const uint8_t limitKind = in.Byte() % 5;
  const uint32_t limitValue = in.U32();
  const uint8_t startValue = in.Byte();
  const uint32_t readSeed = in.U32();
  const std::vector<uint8_t> bytes = in.Rest();

  const int64_t total = static_cast<int64_t>(bytes.size());
  const int64_t start = std::min<int64_t>(startValue % 8, total);
  int64_t length = 0;  // no limit: the adaptor may ask for the whole size of the source
  switch (limitKind) {
    case 1: length = total - start; break;
    case 2: length = limitValue % (total - start + 1); break;
    case 3: length = total - start + 1 + limitValue % 70000; break;
    case 4: length = -static_cast<int64_t>(limitValue % 1000) - 1; break;
    default: break;
  }
  const int64_t readable = length > 0 ? std::min(length, total - start) : total - start;
  const Reference ref = InflateDirectly(bytes.data() + start, static_cast<size_t>(readable));

  TMemoryStream source;
  source.Data() = bytes;
  source.SetPosition(start);
  fuzz::Choices choices(readSeed);
  std::vector<uint8_t> out;
  std::vector<uint8_t> buffer;
  bool raised = false;
  bool ended = false;
  try {
    TZDecompressionStream z(source, length, -15);
    while (out.size() < kOutputCap) {
      const uint32_t scale = choices.Below(3);
      const int32_t count = 1 + static_cast<int32_t>(choices.Below(scale == 0 ? 16 : scale == 1 ? 4096 : 600000));
      buffer.resize(static_cast<size_t>(count));
      const int32_t n = z.Read(buffer.data(), count);
      KV_FUZZ_CHECK(n >= 0 && n <= count);
      KV_FUZZ_CHECK(source.Position() >= start && source.Position() <= start + readable);
      out.insert(out.end(), buffer.data(), buffer.data() + n);
      if (n < count) {
        ended = true;
        KV_FUZZ_CHECK(z.Read(buffer.data(), count) == 0);
        KV_FUZZ_CHECK(source.Position() >= start && source.Position() <= start + readable);
        break;
      }
    }
  } catch (const EZDecompressionError&) {
    raised = true;
  }

  // What the adaptor gave is what zlib gives; where it stopped is where zlib stops.
  KV_FUZZ_CHECK(out.size() <= ref.out.size() || ref.end == RefEnd::Cap);
  KV_FUZZ_CHECK(std::equal(out.begin(), out.begin() + std::min(out.size(), ref.out.size()), ref.out.begin()));
  if (raised) KV_FUZZ_CHECK(ref.end == RefEnd::Error);
  if (ended && ref.end != RefEnd::Cap) {
    KV_FUZZ_CHECK(out.size() == ref.out.size());
    KV_FUZZ_CHECK(ref.end != RefEnd::Error);
    if (ref.end == RefEnd::StreamEnd) KV_FUZZ_CHECK(source.Position() == start + static_cast<int64_t>(ref.consumed));
  }
  return 0;
}
