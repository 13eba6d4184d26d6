// The archive probe on arbitrary bytes: ReadLocalHeader over a memory stream, and
// GetSegmentCount / HasEncryptedNames over the same bytes written as an archive file and as its
// first segment file (so that the split-archive branch reads something too).
//
// Checks: nothing raises (both files exist); a header read that succeeds leaves the stream
// exactly behind the declared name and extra area and reports the fixed fields as stored; the
// probe's answer equals that of ReadLocalHeader on the bytes it must have looked at.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "platform/bytes.h"
#include "platform/stream.h"
#include "zipformat/codec.h"
#include "zipformat/format.h"
#include "zipformat/probe.h"

using namespace kv;

namespace {

struct HeaderResult {
  bool ok = false;
  TZipFileInfo info;
};

HeaderResult ReadFromMemory(const uint8_t* data, size_t size) {
  TMemoryStream s;
  if (size > 0) s.Write(data, static_cast<int32_t>(size));
  s.SetPosition(0);
  HeaderResult r;
  r.ok = ReadLocalHeader(s, r.info);
  if (r.ok) {
    KV_FUZZ_CHECK(size >= static_cast<size_t>(kLocalHeaderSize));
    const int64_t end = kLocalHeaderSize + LoadLE16(data + lfh::kNameLength) + LoadLE16(data + lfh::kExtraLength);
    KV_FUZZ_CHECK(s.Position() == end);
    KV_FUZZ_CHECK(end <= static_cast<int64_t>(size));
    KV_FUZZ_CHECK(r.info.Flag == LoadLE16(data + lfh::kFlag));
    KV_FUZZ_CHECK(r.info.Method == LoadLE16(data + lfh::kMethod));
    KV_FUZZ_CHECK(r.info.TimeStamp == LoadLE32(data + lfh::kTimeStamp));
    KV_FUZZ_CHECK(r.info.Crc == LoadLE32(data + lfh::kCrc));
    const uint32_t csize = LoadLE32(data + lfh::kCSize), usize = LoadLE32(data + lfh::kUSize);
    if (csize != kZip64Marker32) KV_FUZZ_CHECK(r.info.CSize == csize);
    if (usize != kZip64Marker32) KV_FUZZ_CHECK(r.info.USize == usize);
    KV_FUZZ_CHECK(r.info.KeyMode >= 0 && r.info.KeyMode <= 255);
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Stream positions and counts are 32-bit at the read calls; archives of interest are small.
  if (size > (1u << 20)) return 0;
  const HeaderResult direct = ReadFromMemory(data, size);

  const auto dir = fuzz::ScratchDir();
  fuzz::WriteBytes(dir / "probe.zip", data, size);
  fuzz::WriteBytes(dir / "probe.z01", data, size);
  const String archive = fuzz::ToText(dir / "probe.zip");

  const int32_t segments = GetSegmentCount(archive);
  if (size < static_cast<size_t>(kEndRecordSize)) KV_FUZZ_CHECK(segments == 0);
  int32_t keyMode = 12345;
  const bool encryptedNames = HasEncryptedNames(archive, keyMode);
  KV_FUZZ_CHECK(keyMode >= -1 && keyMode <= 255);
  if (keyMode == -1) KV_FUZZ_CHECK(!encryptedNames);

  // Both files hold the same bytes, so whichever one the probe opened it must have seen this.
  const bool marker = size >= 4 && LoadLE32(data) == kSpanningMarker;
  const HeaderResult expected = marker ? ReadFromMemory(data + 4, size - 4) : direct;
  if (segments < 0) {
    KV_FUZZ_CHECK(!encryptedNames && keyMode == -1);
  } else if (!expected.ok) {
    KV_FUZZ_CHECK(!encryptedNames && keyMode == -1);
  } else {
    KV_FUZZ_CHECK(keyMode == expected.info.KeyMode);
    KV_FUZZ_CHECK(encryptedNames == ((expected.info.Flag & kFlagEncryptedNames) != 0));
  }
  return 0;
}
