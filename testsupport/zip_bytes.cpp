/*
 * Builds ZIP records as byte vectors for tests, from single fields up to tiny whole archives. The
 * record functions start with an empty vector, let the codec write the fixed part and append the
 * variable parts; the archive functions join such records in file order. Lengths of names, extras
 * and comments are taken from the data, while checksums, sizes and offsets in the headers come
 * from the caller unchecked, so a test can make records that contradict each other.
 */
#include "testsupport/zip_bytes.h"

#include "zipformat/codec.h"

namespace kv::test {

void PutLE16(Bytes_t& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
// Low half first, then the high half: 0x04034B50 comes out as 50 4B 03 04.
void PutLE32(Bytes_t& b, uint32_t v) {
  PutLE16(b, static_cast<uint16_t>(v));
  PutLE16(b, static_cast<uint16_t>(v >> 16));
}
void PutLE64(Bytes_t& b, uint64_t v) {
  PutLE32(b, static_cast<uint32_t>(v));
  PutLE32(b, static_cast<uint32_t>(v >> 32));
}
void Append(Bytes_t& b, const Bytes_t& more) { b.insert(b.end(), more.begin(), more.end()); }
void Append(Bytes_t& b, const std::string& more) { b.insert(b.end(), more.begin(), more.end()); }

Bytes_t ExtraField(uint16_t tag, const Bytes_t& data) {
  Bytes_t b;
  AppendExtraField(b, tag, data.data(), data.size());
  return b;
}

Bytes_t AesExtra(uint8_t strength, uint16_t version, uint16_t method) {
  Bytes_t b;
  AppendAesExtra(b, {.Version = version, .Strength = strength, .Method = method});
  return b;
}

Bytes_t LocalHeader(const LocalHeaderSpec& s) {
  Bytes_t b;
  // The 16-bit length fields hold at most 65535, so name and extra have to stay within that for
  // the header to match what follows it.
  AppendLocalHeader(b, {.VersionNeeded = 20,
                        .Flag = s.flag,
                        .Method = s.method,
                        .TimeStamp = s.time,
                        .Crc = s.crc,
                        .CSize = s.csize,
                        .USize = s.usize,
                        .NameLength = static_cast<uint16_t>(s.name.size()),
                        .ExtraLength = static_cast<uint16_t>(s.extra.size())});
  Append(b, s.name);
  Append(b, s.extra);
  return b;
}

Bytes_t CentralHeader(const CentralSpec& s) {
  Bytes_t b;
  AppendCentralHeader(b, {.MadeBy = 0x003F,
                          .VersionNeeded = s.version,
                          .Flag = s.flag,
                          .Method = s.method,
                          .TimeStamp = s.time,
                          .Crc = s.crc,
                          .CSize = s.csize,
                          .USize = s.usize,
                          .NameLength = static_cast<uint16_t>(s.name.size()),
                          .ExtraLength = static_cast<uint16_t>(s.extra.size()),
                          .CommentLength = static_cast<uint16_t>(s.comment.size()),
                          .Disk = s.disk,
                          .ExternalAttr = s.attr,
                          .Offset = s.offset});
  Append(b, s.name);
  Append(b, s.extra);
  Append(b, s.comment);
  return b;
}

Bytes_t EndRecord(uint16_t disk, uint16_t dirDisk, uint16_t entries, uint32_t dirSize, uint32_t dirOffset) {
  Bytes_t b;
  AppendEndRecord(b, {.ThisDisk = disk,
                      .DirDisk = dirDisk,
                      .EntriesHere = entries,
                      .Entries = entries,
                      .DirSize = dirSize,
                      .DirOffset = dirOffset});
  return b;
}

Bytes_t Zip64Locator(uint64_t endRecordOffset, uint32_t totalDisks) {
  Bytes_t b;
  AppendZip64Locator(b, {.RecordDisk = 0, .RecordOffset = endRecordOffset, .TotalDisks = totalDisks});
  return b;
}

Bytes_t Zip64EndRecord(const Zip64EndSpec& s) {
  Bytes_t b;
  // 44 is the size of the record without its 4-byte signature and this 8-byte size field: 56 - 12.
  AppendZip64EndRecord(b, {.RecordSize = 44,
                           .MadeBy = 0x003F,
                           .VersionNeeded = 45,
                           .ThisDisk = s.thisDisk,
                           .DirDisk = s.dirDisk,
                           .EntriesHere = s.entriesHere,
                           .Entries = s.entries,
                           .DirSize = s.dirSize,
                           .DirOffset = s.dirOffset});
  return b;
}

Bytes_t DirArchive(const DirArchiveSpec& s) {
  Bytes_t b;
  for (const auto& e : s.entries) Append(b, CentralHeader(e));
  const uint64_t size = b.size();
  // A count of 0 or more is written even if it disagrees with the headers; a negative one means
  // the real number.
  const uint64_t count = s.count >= 0 ? static_cast<uint64_t>(s.count) : s.entries.size();
  if (s.zip64) {
    // The ZIP64 record starts right behind the headers; the locator needs this offset, so it is
    // taken before the record is appended.
    const uint64_t at = b.size();
    Append(b, Zip64EndRecord({.thisDisk = s.thisDisk,
                              .dirDisk = s.dirDisk,
                              .entriesHere = count,
                              .entries = count,
                              .dirSize = size,
                              .dirOffset = s.dirOffset}));
    // Disks count from 0, so the total is the last disk's number plus one: thisDisk 2 gives 3
    // disks.
    Append(b, Zip64Locator(at, s.thisDisk + 1));
    // Marker values in these fields send a reader to the ZIP64 record for the real numbers.
    Append(b, EndRecord(kZip64Marker16, kZip64Marker16, kZip64Marker16, kZip64Marker32, kZip64Marker32));
  } else {
    Append(b, EndRecord(static_cast<uint16_t>(s.thisDisk), static_cast<uint16_t>(s.dirDisk),
                        static_cast<uint16_t>(count), static_cast<uint32_t>(size), static_cast<uint32_t>(s.dirOffset)));
  }
  return b;
}

Bytes_t PlainArchive() {
  Bytes_t b = LocalHeader({.flag = 1, .method = 99, .csize = 3, .usize = 3, .extra = AesExtra(3)});
  Append(b, std::string("abc"));
  // The size is read before the end record is added, so the directory offset is where that record
  // begins: 30 header bytes, 5 of name, 11 of AES field and 3 of data give 49. The record itself
  // states zero entries.
  Append(b, EndRecord(0, 0, 0, 0, static_cast<uint32_t>(b.size())));
  return b;
}

Bytes_t EncryptedNamesArchive(uint8_t strength) {
  Bytes_t b = LocalHeader({.flag = 0x101, .method = 99, .csize = 3, .usize = 3, .name = "0001", .extra = AesExtra(strength)});
  Append(b, std::string("abc"));
  Append(b, EndRecord(0, 0, 0, 0, static_cast<uint32_t>(b.size())));
  return b;
}

}  // namespace kv::test
