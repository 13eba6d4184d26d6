#include "zipformat/probe.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "fs/paths.h"
#include "platform/bytes.h"
#include "platform/safe_format.h"
#include "zipformat/format.h"

namespace kv {

bool ReadLocalHeader(TStream& stream, TZipFileInfo& info) noexcept {
  try {
    uint8_t h[kLocalHeaderSize];
    if (stream.Read(h, kLocalHeaderSize) != kLocalHeaderSize || LoadLE32(h) != kLocalHeaderSig) return false;
    info.TimeStamp = LoadLE32(h + 10);
    info.Crc = LoadLE32(h + 14);
    info.CSize = LoadLE32(h + 18);
    info.USize = LoadLE32(h + 22);
    info.Flag = LoadLE16(h + 6);
    info.Method = LoadLE16(h + 8);
    info.KeyMode = 0;
    info.AesMethod = -1;
    const uint16_t nameLen = LoadLE16(h + 26);
    const uint16_t extraLen = LoadLE16(h + 28);

    RawByteString raw(nameLen, '\0');
    stream.ReadBuffer(raw.data(), nameLen);
    info.Filename = DecodeMemberName(raw, info.Flag);

    // The extra area is read whole; the field walk stays inside it, so fields whose sizes do not
    // add up end the walk and the data still start right behind the declared area.
    std::vector<uint8_t> extra(extraLen);
    stream.ReadBuffer(extra.data(), extraLen);
    int32_t remaining = extraLen;
    size_t pos = 0;
    const bool usizeIn64 = info.USize == 0xFFFFFFFF;
    const bool csizeIn64 = info.CSize == 0xFFFFFFFF;
    while (remaining > 0) {
      if (remaining < 4) break;
      const uint16_t tag = LoadLE16(&extra[pos]);
      const uint16_t size = LoadLE16(&extra[pos + 2]);
      const size_t avail = std::min<size_t>(size, extra.size() - pos - 4);
      const uint8_t* data = &extra[pos + 4];
      if (tag == kTagZip64) {
        size_t off = 0;
        if (usizeIn64 && off + 8 <= avail) {
          info.USize = static_cast<int64_t>(LoadLE64(data + off));
          off += 8;
        }
        if (csizeIn64 && off + 8 <= avail) info.CSize = static_cast<int64_t>(LoadLE64(data + off));
      } else if (tag == kTagAes && avail >= 5) {
        info.KeyMode = data[4];
        if (avail >= 7) info.AesMethod = LoadLE16(data + 5);
      }
      remaining -= 4 + size;
      pos += 4 + size;
    }
    return true;
  } catch (...) {
    return false;
  }
}

int32_t GetSegmentCount(const String& archive) {
  TFileStream f(MakeLongPath(archive), fmOpenRead | fmShareDenyNone);
  const int64_t size = f.Size();
  if (size < kEndRecordSize) return 0;
  uint8_t end[kEndRecordSize];
  f.SetPosition(size - kEndRecordSize);
  if (f.Read(end, kEndRecordSize) != kEndRecordSize || LoadLE32(end) != kEndRecordSig) return 0;
  if (LoadLE32(end + 16) == 0xFFFFFFFF || LoadLE32(end + 12) == 0xFFFFFFFF || LoadLE16(end + 10) == 0xFFFF) {
    if (size < kEndRecordSize + kZip64LocatorSize) return 0;
    uint8_t loc[kZip64LocatorSize];
    f.SetPosition(size - kEndRecordSize - kZip64LocatorSize);
    if (f.Read(loc, kZip64LocatorSize) != kZip64LocatorSize || LoadLE32(loc) != kZip64LocatorSig) return 0;
    // The disk count is unsigned: counted down in 32 bits, no count can overflow.
    return static_cast<int32_t>(LoadLE32(loc + 16) - 1u);
  }
  return LoadLE16(end + 4);
}

String SegmentFileName(const String& archive, int32_t n) {
  if (archive.empty()) return String();
  return MakeLongPath(ReplaceFileExt(archive, u"z" + SafeFormat(u"%.2d", {static_cast<int64_t>(n) + 1})));
}

bool HasEncryptedNames(const String& archive, int32_t& keyMode) {
  keyMode = -1;
  const int32_t n = GetSegmentCount(archive);
  if (n < 0) return false;
  TFileStream f(n == 0 ? MakeLongPath(archive) : SegmentFileName(archive, 0), fmOpenRead | fmShareDenyNone);
  uint8_t marker[4];
  if (f.Read(marker, 4) != 4 || LoadLE32(marker) != kSpanningMarker) f.SetPosition(0);
  TZipFileInfo info;
  if (!ReadLocalHeader(f, info)) return false;
  keyMode = info.KeyMode;
  return (info.Flag & kFlagEncryptedNames) != 0;
}

}  // namespace kv
