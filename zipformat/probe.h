// The archive probe: what the first local header of an archive says, before any reader exists.
#pragma once

#include <cstdint>

#include "platform/stream.h"
#include "platform/text.h"
#include "zipformat/format.h"

namespace kv {

// One member as its local header describes it; also the input of the extraction workers.
struct TZipFileInfo {
  String Filename;  // decoded, separators made native, no drive removal
  uint16_t Flag = 0;
  uint16_t Method = 0;
  uint32_t TimeStamp = 0;  // MS-DOS time (low half) and date (high half)
  uint32_t Crc = 0;
  int64_t CSize = 0;
  int64_t USize = 0;
  int32_t KeyMode = 0;  // AES strength from the local 0x9901 field, 0 without one
  // The compression method of the data before encryption, from the local 0x9901 field; -1 without
  // one. AES members made with "store" carry 0 there and are copied, not inflated, once decrypted.
  int32_t AesMethod = -1;
  // The AES vendor version from the local 0x9901 field (1 AE-1, 2 AE-2); 0 without one. An AE-1
  // member keeps the CRC-32 of its data, an AE-2 member's CRC field means nothing.
  int32_t AesVersion = 0;

  // False for a member with a data descriptor whose local header declares no sizes (both zero):
  // then nothing bounds its length.
  bool SizesDeclared() const { return !((Flag & kFlagDataDescriptor) && CSize == 0 && USize == 0); }
};

// Reads one local header at the stream's position into info. On true the stream stands at the
// member's first stored byte (just behind the declared extra-field area). Never raises: any
// failure is false.
bool ReadLocalHeader(TStream& stream, TZipFileInfo& info) noexcept;

// Number of segment files before the main file: the end record's disk number, or the ZIP64
// locator's disk count - 1 (which is -1 for a locator that counts zero disks); 0 when the last
// 22 bytes are no end record. Open failures raise the platform's open error.
int32_t GetSegmentCount(const String& archive);

// Segment n (0-based) of archive: the extension replaced by "z" + (n + 1) with at least two
// digits, in extended-length form.
String SegmentFileName(const String& archive, int32_t n);

// Whether the first local header (in the first segment file of a split archive, behind an
// optional spanning marker) has flag bit 8; keyMode receives its AES strength, -1 when no local
// header could be read. Open failures raise the platform's open error.
bool HasEncryptedNames(const String& archive, int32_t& keyMode);

}  // namespace kv
