// The inflate adaptor on arbitrary deflate data, as the workers use it (raw deflate), starting at
// an arbitrary position of its source, with a length limit that is absent, exact, short, long or
// negative, and read in pieces of arbitrary sizes; once through each inflate back end of the build
// (zlib, and ISA-L where the build has it), with the same reads.
//
// Checks, against zlib driven directly over the bytes the adaptor may read:
//   - a read returns 0..count bytes, writes nothing past count, and after a short read the next
//     read returns 0;
//   - the source never stands before the adaptor's start nor past its limit or its end;
//   - the bytes produced are exactly zlib's, and damaged data raise where zlib fails;
//   - when the deflate data end, the source stands exactly behind their last byte.
// The ISA-L back end against the zlib one on the same input: the same bytes, the same end and the
// same source position, or both fail. Where they may differ in how they fail:
//   - data that stop before their final block (the source or the limit runs out): zlib gives every
//     symbol whose bits it has, ISA-L decodes several symbols per table lookup and holds back those
//     whose lookup would reach past its input. Both end short without the end of the data (the
//     caller refuses the member), at the same source position, and ISA-L's output is a prefix of
//     zlib's;
//   - data cut inside a block header: ISA-L checks a header when it has all of it, zlib piece by
//     piece, so one of them may raise where the other ends short (and the caller's CRC-32 check
//     fails the data);
//   - code length sets that zlib refuses as incomplete ("invalid code lengths set", ...): ISA-L
//     only refuses over-subscribed ones and decodes on, until it meets a code the set lacks.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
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
  std::string message;  // zlib's own text for the damage (Error)
};

// zlib's texts for a set of code lengths that does not make a complete prefix code.
bool IsIncompleteCodeSet(const std::string& message) {
  return message == "invalid code lengths set" || message == "invalid literal/lengths set" ||
         message == "invalid distances set" || message == "invalid code -- missing end-of-block";
}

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
      ref.message = z.msg != nullptr ? z.msg : "";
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

struct Outcome {
  std::vector<uint8_t> out;
  bool raised = false;
  bool ended = false;     // a read came back short
  bool finished = false;  // ... and the adaptor says the deflate data have ended (Ended())
  int64_t endPos = -1;    // the source's position after that read
};

constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardBytes = 32;

Outcome RunAdaptor(TInflateBackEnd backEnd, const std::vector<uint8_t>& bytes, int64_t start, int64_t length,
                   int64_t readable, uint32_t readSeed) {
  SetInflateBackEndForTesting(backEnd);
  TMemoryStream source;
  source.Data() = bytes;
  source.SetPosition(start);
  fuzz::Choices choices(readSeed);
  Outcome o;
  std::vector<uint8_t> buffer;
  try {
    TZDecompressionStream z(source, length, -15);
    while (o.out.size() < kOutputCap) {
      const uint32_t scale = choices.Below(3);
      const int32_t count = 1 + static_cast<int32_t>(choices.Below(scale == 0 ? 16 : scale == 1 ? 4096 : 600000));
      buffer.assign(static_cast<size_t>(count) + kGuardBytes, kGuard);
      const int32_t n = z.Read(buffer.data(), count);
      KV_FUZZ_CHECK(n >= 0 && n <= count);
      for (size_t i = static_cast<size_t>(count); i < buffer.size(); ++i) KV_FUZZ_CHECK(buffer[i] == kGuard);
      KV_FUZZ_CHECK(source.Position() >= start && source.Position() <= start + readable);
      o.out.insert(o.out.end(), buffer.data(), buffer.data() + n);
      if (n < count) {
        o.ended = true;
        o.finished = z.Ended();
        o.endPos = source.Position();
        KV_FUZZ_CHECK(z.Read(buffer.data(), count) == 0);
        KV_FUZZ_CHECK(source.Position() == o.endPos);
        break;
      }
    }
  } catch (const EZDecompressionError&) {
    o.raised = true;
  }
  return o;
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

  // The zlib back end: exactly what zlib gives, and where it stops.
  const Outcome z = RunAdaptor(TInflateBackEnd::ibZlib, bytes, start, length, readable, readSeed);
  KV_FUZZ_CHECK(z.out.size() <= ref.out.size() || ref.end == RefEnd::Cap);
  KV_FUZZ_CHECK(std::equal(z.out.begin(), z.out.begin() + std::min(z.out.size(), ref.out.size()), ref.out.begin()));
  if (z.raised) KV_FUZZ_CHECK(ref.end == RefEnd::Error);
  if (z.ended && ref.end != RefEnd::Cap) {
    KV_FUZZ_CHECK(z.out.size() == ref.out.size());
    KV_FUZZ_CHECK(ref.end != RefEnd::Error);
    if (ref.end == RefEnd::StreamEnd) KV_FUZZ_CHECK(z.endPos == start + static_cast<int64_t>(ref.consumed));
    KV_FUZZ_CHECK(z.finished == (ref.end == RefEnd::StreamEnd));
  }
  if (!InflateBackEndAvailable(TInflateBackEnd::ibIsal)) return 0;

  // The ISA-L back end against the zlib one.
  const Outcome i = RunAdaptor(TInflateBackEnd::ibIsal, bytes, start, length, readable, readSeed);
  KV_FUZZ_CHECK(std::equal(i.out.begin(), i.out.begin() + std::min(i.out.size(), ref.out.size()), ref.out.begin()));
  if (z.raised) {
    // damaged data: ISA-L raises too, or ends short at the end of its input inside a header, or
    // decodes on through a code set zlib refuses as incomplete
    if (!i.raised && ref.end == RefEnd::Error && !IsIncompleteCodeSet(ref.message)) {
      KV_FUZZ_CHECK(i.out.size() <= ref.out.size());
      if (i.ended) KV_FUZZ_CHECK(i.endPos == start + readable);
    }
  } else if (i.raised) {
    // only a header cut short that ISA-L already finds damaged
    KV_FUZZ_CHECK(z.ended && ref.end == RefEnd::InputEnd);
  } else if (ref.end == RefEnd::InputEnd) {
    // data that stop before their end: both end short and unfinished, ISA-L perhaps a few
    // symbols before zlib
    KV_FUZZ_CHECK(z.ended && !z.finished && i.ended && !i.finished);
    KV_FUZZ_CHECK(i.out.size() <= z.out.size() && std::equal(i.out.begin(), i.out.end(), z.out.begin()));
    KV_FUZZ_CHECK(i.endPos == z.endPos);
  } else {
    KV_FUZZ_CHECK(i.out == z.out);
    KV_FUZZ_CHECK(i.ended == z.ended);
    KV_FUZZ_CHECK(i.finished == z.finished);
    KV_FUZZ_CHECK(i.endPos == z.endPos);
  }
  return 0;
}
