#include "zipformat/probe.h"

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
    info.AesVersion = 0;
    const uint16_t nameLen = LoadLE16(h + 26);
    const uint16_t extraLen = LoadLE16(h + 28);

    RawByteString raw(nameLen, '\0');
    stream.ReadBuffer(raw.data(), nameLen);
    info.Filename = DecodeMemberName(raw, info.Flag);

    // The extra area is read whole; the field walk stays inside it, so fields whose sizes do not
    // add up end the walk and the data still start right behind the declared area.
    std::vector<uint8_t> extra(extraLen);
    stream.ReadBuffer(extra.data(), extraLen);
    const bool usizeIn64 = info.USize == kZip64Marker32;
    const bool csizeIn64 = info.CSize == kZip64Marker32;
    for (const TExtraField& field : TExtraFields(extra.data(), extra.size())) {
      if (field.Tag == kTagZip64) {
        size_t off = 0;
        if (usizeIn64 && off + 8 <= field.Size) {
          info.USize = static_cast<int64_t>(LoadLE64(field.Data + off));
          off += 8;
        }
        if (csizeIn64 && off + 8 <= field.Size) info.CSize = static_cast<int64_t>(LoadLE64(field.Data + off));
      } else if (field.Tag == kTagAes && field.Size >= 5) {
        info.KeyMode = field.Data[4];
        info.AesVersion = LoadLE16(field.Data);
        if (field.Size >= 7) info.AesMethod = LoadLE16(field.Data + 5);
      }
    }
    return true;
  } catch (...) {
    return false;
  }
}

int32_t GetSegmentCount(const String& archive) {
  TFileStream f(MakeLongPath(archive), fmOpenRead | fmShareDenyNone | fmRegularFile);
  TEndRecord end;
  if (!ReadEndRecord(f, end)) return 0;
  if (end.NeedsZip64()) {
    TZip64Locator locator;
    if (!ReadZip64Locator(f, locator)) return 0;
    // The disk count is unsigned: counted down in 32 bits, no count can overflow.
    return static_cast<int32_t>(locator.TotalDisks - 1u);
  }
  return end.ThisDisk;
}

String SegmentFileName(const String& archive, int32_t n) {
  if (archive.empty()) return String();
  return MakeLongPath(ReplaceFileExt(archive, u"z" + SafeFormat(u"%.2d", {static_cast<int64_t>(n) + 1})));
}

bool HasEncryptedNames(const String& archive, int32_t& keyMode) {
  keyMode = -1;
  const int32_t n = GetSegmentCount(archive);
  if (n < 0) return false;
  TFileStream f(n == 0 ? MakeLongPath(archive) : SegmentFileName(archive, 0),
                fmOpenRead | fmShareDenyNone | fmRegularFile);
  uint8_t marker[4];
  if (f.Read(marker, 4) != 4 || LoadLE32(marker) != kSpanningMarker) f.SetPosition(0);
  TZipFileInfo info;
  if (!ReadLocalHeader(f, info)) return false;
  keyMode = info.KeyMode;
  return (info.Flag & kFlagEncryptedNames) != 0;
}

}  // namespace kv
