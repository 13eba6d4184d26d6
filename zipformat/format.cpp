/*
 * Finds ZIP records in a stream and turns raw member names into usable ones. The record readers
 * share ReadAt, which fetches a whole record into a local buffer, and leave the decoding to the
 * codec; the locator read from just before the end record supplies the offset of the ZIP64 end
 * record. The extra-area walk clips each field to the area. Names are decoded first, and
 * RemoveDrivePart works on the decoded form.
 */
#include "zipformat/format.h"

#include <algorithm>
#include <limits>

#include "fs/paths.h"
#include "platform/bytes.h"
#include "zipformat/codec.h"

namespace kv {

const uint8_t OemToAnsiTable[128] = {
    0xC7, 0xFC, 0xE9, 0xE2, 0xE4, 0xE0, 0xE5, 0xE7, 0xEA, 0xEB, 0xE8, 0xEF, 0xEE, 0xEC, 0xC4, 0xC5,  // 0x80
    0xC9, 0xE6, 0xC6, 0xF4, 0xF6, 0xF2, 0xFB, 0xF9, 0xFF, 0xD6, 0xDC, 0xA2, 0xA3, 0xA5, 0xD7, 0xD7,  // 0x90
    0xE1, 0xED, 0xF3, 0xFA, 0xF1, 0xD1, 0xD7, 0xD7, 0xBF, 0xD7, 0xAC, 0xBD, 0xBC, 0xA1, 0xAB, 0xBB,  // 0xA0
    0xD7, 0xD7, 0xD7, 0xA6, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7,  // 0xB0
    0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7,  // 0xC0
    0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7,  // 0xD0
    0xD7, 0xDF, 0xD7, 0xD7, 0xD7, 0xD7, 0xB5, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7,  // 0xE0
    0xD7, 0xB1, 0xD7, 0xD7, 0xB6, 0xA7, 0xF7, 0xD7, 0xB0, 0xD7, 0xB7, 0xD7, 0xD7, 0xB2, 0xD7, 0xA0,  // 0xF0
};

String DecodeMemberName(const RawByteString& raw, uint16_t flag) {
  String name;
  if (flag & kFlagUtf8) {
    name = Utf8ToString(raw);
  } else {
    RawByteString mapped = raw;
    for (auto& ch : mapped) {
      // Plain char may be signed, and 0x81 would then compare as negative and miss the table. As
      // unsigned it gives index 1, which holds 0xFC.
      const uint8_t b = static_cast<uint8_t>(ch);
      if (b >= 0x80) {
        ch = static_cast<char>(OemToAnsiTable[b - 0x80]);
      } else if (b == 0x14) {
        ch = static_cast<char>(0xB6);
      } else if (b == 0x15) {
        ch = static_cast<char>(0xA7);
      }
    }
    name = AnsiToString(mapped);
  }
  return ConvertSlashes(name);
}

void TExtraFields::Iterator::Load() {
  // FPos never exceeds FSize, since FNext is built from the clipped size, so this unsigned
  // subtraction cannot wrap.
  if (FSize - FPos < 4) {
    // Iterators compare by position alone, so moving to FSize is what makes this one equal end(),
    // even with one to three bytes left over.
    FPos = FSize;
    return;
  }
  const uint16_t declared = LoadLE16(FArea + FPos + 2);
  FField.Tag = LoadLE16(FArea + FPos);
  FField.Data = FArea + FPos + 4;
  // With 8 declared and 3 left, Size is 3 and FNext equals FSize, so the next Load ends the walk.
  FField.Size = std::min<size_t>(declared, FSize - FPos - 4);
  FNext = FPos + 4 + FField.Size;
}

namespace {

// Reads exactly count bytes at pos; false when the position cannot be reached or the data end.
bool ReadAt(TStream& s, int64_t pos, uint8_t* buffer, int32_t count) {
  // A stream shorter than the record gives a negative pos, which is refused before the seek.
  if (pos < 0 || s.Seek(pos, TSeekOrigin::soBeginning) != pos) return false;
  return s.Read(buffer, count) == count;
}

}  // namespace

bool ReadEndRecord(TStream& s, TEndRecord& record) {
  uint8_t b[kEndRecordSize];
  return ReadAt(s, s.Size() - kEndRecordSize, b, kEndRecordSize) && DecodeEndRecord(b, sizeof b, record);
}

bool ReadZip64Locator(TStream& s, TZip64Locator& locator) {
  uint8_t b[kZip64LocatorSize];
  return ReadAt(s, s.Size() - kEndRecordSize - kZip64LocatorSize, b, kZip64LocatorSize) &&
         DecodeZip64Locator(b, sizeof b, locator);
}

bool ReadZip64EndRecord(TStream& s, const TZip64Locator& locator, TZip64EndRecord& record) {
  uint8_t b[kZip64EndRecordSize];
  // Checked before the cast, because int64_t cannot hold a larger offset.
  return locator.RecordOffset <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) &&
         ReadAt(s, static_cast<int64_t>(locator.RecordOffset), b, kZip64EndRecordSize) &&
         DecodeZip64EndRecord(b, sizeof b, record);
}

namespace {
bool IsSep(char16_t c) { return c == u'\\' || c == u'/'; }
}  // namespace

String RemoveDrivePart(const String& name) {
  size_t driveLen = 0;
  if (name.size() >= 2 && name[1] == u':') {
    driveLen = 2;
  } else if (name.size() >= 2 && IsSep(name[0]) && IsSep(name[1])) {
    // \\server\share: up to the separator that ends the share name
    size_t p = 2;
    while (p < name.size() && !IsSep(name[p])) ++p;  // server
    if (p < name.size()) ++p;
    while (p < name.size() && !IsSep(name[p])) ++p;  // share
    // For \\srv\share\b.txt this is 11, the index of the separator before b.txt. With a server and
    // no share it is the whole name, so the result is empty.
    driveLen = p;
  } else {
    return name;
  }
  if (name.size() == driveLen || (name.size() == driveLen + 1 && IsSep(name[driveLen]))) return String();
  if (IsSep(name[driveLen])) return name.substr(driveLen + 1);
  // Only a drive gets here, as a share's length ends at a separator or at the end of the name.
  return name;
}

}  // namespace kv
