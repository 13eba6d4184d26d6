// The ZIP records the readers rely on: signatures, the walk over an extra area, the end record and
// the ZIP64 records that extend it, the OEM-to-ANSI name table, member name decoding and the
// removal of a leading drive or share from a name.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/stream.h"
#include "platform/text.h"

namespace kv {

inline constexpr uint32_t kLocalHeaderSig = 0x04034b50;
inline constexpr uint32_t kCentralHeaderSig = 0x02014b50;
inline constexpr uint32_t kEndRecordSig = 0x06054b50;
inline constexpr uint32_t kZip64LocatorSig = 0x07064b50;
inline constexpr uint32_t kZip64EndRecordSig = 0x06064b50;
inline constexpr uint32_t kSpanningMarker = 0x08074b50;

inline constexpr int kLocalHeaderSize = 30;
inline constexpr int kCentralHeaderSize = 46;
inline constexpr int kEndRecordSize = 22;
inline constexpr int kZip64LocatorSize = 20;
inline constexpr int kZip64EndRecordSize = 56;

inline constexpr uint16_t kTagZip64 = 0x0001;
inline constexpr uint16_t kTagAes = 0x9901;
inline constexpr uint16_t kTagEncryptedName = 0x9909;

inline constexpr uint16_t kFlagEncrypted = 0x0001;
inline constexpr uint16_t kFlagDataDescriptor = 0x0008;
inline constexpr uint16_t kFlagEncryptedNames = 0x0100;
inline constexpr uint16_t kFlagUtf8 = 0x0800;

inline constexpr uint16_t kMethodStored = 0;
inline constexpr uint16_t kMethodDeflated = 8;
inline constexpr uint16_t kMethodAes = 99;

// A 32-bit size or offset, or a 16-bit count, at its maximum: the ZIP64 records hold the value.
inline constexpr uint32_t kZip64Marker32 = 0xFFFFFFFF;
inline constexpr uint16_t kZip64Marker16 = 0xFFFF;

// One field of an extra area: its tag and those bytes of its data that lie inside the area.
struct TExtraField {
  uint16_t Tag = 0;
  const uint8_t* Data = nullptr;
  size_t Size = 0;
};

// The fields of an extra area, in order, for a range-for. Each field is a 2-byte tag, a 2-byte
// data size and the data. The walk never reads past the area: a field whose size runs past its
// end is given as far as it goes and is the last one, and fewer than 4 bytes left end the walk.
class TExtraFields {
 public:
  TExtraFields(const uint8_t* area, size_t size) : FArea(area), FSize(size) {}

  class Iterator {
   public:
    const TExtraField& operator*() const { return FField; }
    const TExtraField* operator->() const { return &FField; }
    Iterator& operator++() {
      FPos = FNext;
      Load();
      return *this;
    }
    bool operator==(const Iterator& other) const { return FPos == other.FPos; }

   private:
    friend class TExtraFields;
    Iterator(const uint8_t* area, size_t size, size_t pos) : FArea(area), FSize(size), FPos(pos) { Load(); }
    void Load();

    const uint8_t* FArea;
    size_t FSize;
    size_t FPos;
    size_t FNext = 0;
    TExtraField FField;
  };

  Iterator begin() const { return Iterator(FArea, FSize, 0); }
  Iterator end() const { return Iterator(FArea, FSize, FSize); }

 private:
  const uint8_t* FArea;
  size_t FSize;
};

// The end record, which must be the archive's last 22 bytes (archive comments are not supported).
struct TEndRecord {
  uint16_t ThisDisk = 0;     // the main file's disk number: the number of segment files before it
  uint16_t DirDisk = 0;      // the disk on which the directory begins
  uint16_t EntriesHere = 0;  // directory entries on this disk (not read)
  uint16_t Entries = 0;      // directory entries on all disks
  uint32_t DirSize = 0;
  uint32_t DirOffset = 0;
  uint16_t CommentLength = 0;
  // A directory offset, size or entry count at its maximum: the ZIP64 records hold the values.
  bool NeedsZip64() const {
    return DirOffset == kZip64Marker32 || DirSize == kZip64Marker32 || Entries == kZip64Marker16;
  }
};

// The ZIP64 locator, which stands right before the end record.
struct TZip64Locator {
  uint32_t RecordDisk = 0;
  uint64_t RecordOffset = 0;  // of the ZIP64 end record
  uint32_t TotalDisks = 0;
};

// The ZIP64 end record's first 56 bytes; the reader uses the disks, the count and the offset.
struct TZip64EndRecord {
  uint64_t RecordSize = 44;  // of the rest of the record
  uint16_t MadeBy = 0;
  uint16_t VersionNeeded = 0;
  uint32_t ThisDisk = 0;
  uint32_t DirDisk = 0;
  uint64_t EntriesHere = 0;
  uint64_t Entries = 0;  // on all disks
  uint64_t DirSize = 0;
  uint64_t DirOffset = 0;
};

// Each reads its record where it must stand in s; false when s cannot be read there in full or
// the signature is not there.
bool ReadEndRecord(TStream& s, TEndRecord& record);
bool ReadZip64Locator(TStream& s, TZip64Locator& locator);
bool ReadZip64EndRecord(TStream& s, const TZip64Locator& locator, TZip64EndRecord& record);

// OEM code page 437 bytes 0x80..0xFF carried over to their Windows-1252 bytes.
extern const uint8_t OemToAnsiTable[128];

// Decodes raw name bytes: UTF-8 when bit 11 of flag is set, otherwise through OemToAnsiTable (and
// 0x14 -> 0xB6, 0x15 -> 0xA7) and the ANSI code page; then the separators are made native.
String DecodeMemberName(const RawByteString& raw, uint16_t flag);

// Makes a decoded member name relative by removing a leading drive ("C:") or share
// ("\\server\share", either separator): a name equal to its drive part becomes empty; one that
// begins with its drive part and a separator loses both; a drive-relative name ("C:name") stays.
String RemoveDrivePart(const String& name);

}  // namespace kv
