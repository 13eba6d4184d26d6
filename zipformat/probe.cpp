/*
 * Answers questions about an archive from its end records and first local header.
 * HasEncryptedNames uses GetSegmentCount to choose between the main file and the first segment,
 * steps over a spanning marker and passes the stream to ReadLocalHeader, which reads fixed part,
 * name and extra area in that order.
 */
#include "zipformat/probe.h"

#include <memory>
#include <vector>

#include "fs/paths.h"
#include "platform/bytes.h"
#include "platform/safe_format.h"
#include "zipformat/codec.h"
#include "zipformat/format.h"

namespace kv {

bool ReadLocalHeader(TStream& stream, TZipFileInfo& info) noexcept {
  try {
    uint8_t b[kLocalHeaderSize];
    TLocalHeader h;
    if (stream.Read(b, kLocalHeaderSize) != kLocalHeaderSize || !DecodeLocalHeader(b, sizeof b, h)) return false;
    info.TimeStamp = h.TimeStamp;
    info.Crc = h.Crc;
    info.CSize = h.CSize;
    info.USize = h.USize;
    info.Flag = h.Flag;
    info.Method = h.Method;

    RawByteString raw(h.NameLength, '\0');
    stream.ReadBuffer(raw.data(), h.NameLength);
    info.Filename = DecodeMemberName(raw, info.Flag);

    // The extra area is read whole; the field walk stays inside it, so fields whose sizes do not
    // add up end the walk and the data still start right behind the declared area.
    std::vector<uint8_t> extra(h.ExtraLength);
    stream.ReadBuffer(extra.data(), h.ExtraLength);
    // The sizes must already hold the header's values, since their markers decide what a ZIP64
    // field replaces. The last argument admits an AES field with a strength but no method, hence
    // the HasMethod test below.
    const TMemberExtras extras =
        DecodeMemberExtras(extra.data(), extra.size(), {&info.USize, &info.CSize}, TZip64Marks::zmHeader,
                           kAesStrengthDataSize);
    info.KeyMode = extras.HasAes ? extras.Aes.Strength : 0;
    info.AesVersion = extras.HasAes ? extras.Aes.Version : 0;
    info.AesMethod = extras.HasAes && extras.Aes.HasMethod ? extras.Aes.Method : -1;
    return true;
  } catch (...) {
    // Some fields of info may be filled by now, so its contents count only after true.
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
  // Widened before the addition, so the largest n cannot overflow. 0 gives z01 and 99 gives z100.
  return MakeLongPath(ReplaceFileExt(archive, u"z" + SafeFormat(u"%.2d", {static_cast<int64_t>(n) + 1})));
}

bool HasEncryptedNames(const String& archive, int32_t& keyMode) {
  keyMode = -1;
  const int32_t n = GetSegmentCount(archive);
  // A ZIP64 locator that counts zero disks gives -1 here; keyMode is already -1.
  if (n < 0) return false;
  TFileStream f(n == 0 ? MakeLongPath(archive) : SegmentFileName(archive, 0),
                fmOpenRead | fmShareDenyNone | fmRegularFile);
  uint8_t marker[4];
  // Without the marker these bytes belong to the local header, so the stream goes back to the
  // start.
  if (f.Read(marker, 4) != 4 || LoadLE32(marker) != kSpanningMarker) f.SetPosition(0);
  TZipFileInfo info;
  if (!ReadLocalHeader(f, info)) return false;
  keyMode = info.KeyMode;
  return (info.Flag & kFlagEncryptedNames) != 0;
}

}  // namespace kv
