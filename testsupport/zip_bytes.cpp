#include "testsupport/zip_bytes.h"

namespace kv::test {

void PutLE16(Bytes_t& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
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
  PutLE16(b, tag);
  PutLE16(b, static_cast<uint16_t>(data.size()));
  Append(b, data);
  return b;
}

Bytes_t AesExtra(uint8_t strength, uint16_t version, uint16_t method) {
  Bytes_t d;
  PutLE16(d, version);
  d.push_back('A');
  d.push_back('E');
  d.push_back(strength);
  PutLE16(d, method);
  return ExtraField(0x9901, d);
}

Bytes_t LocalHeader(const LocalHeaderSpec& s) {
  Bytes_t b;
  PutLE32(b, 0x04034b50);
  PutLE16(b, 20);
  PutLE16(b, s.flag);
  PutLE16(b, s.method);
  PutLE32(b, s.time);
  PutLE32(b, s.crc);
  PutLE32(b, s.csize);
  PutLE32(b, s.usize);
  PutLE16(b, static_cast<uint16_t>(s.name.size()));
  PutLE16(b, static_cast<uint16_t>(s.extra.size()));
  Append(b, s.name);
  Append(b, s.extra);
  return b;
}

Bytes_t CentralHeader(const CentralSpec& s) {
  Bytes_t b;
  PutLE32(b, 0x02014b50);
  PutLE16(b, 0x003F);
  PutLE16(b, s.version);
  PutLE16(b, s.flag);
  PutLE16(b, s.method);
  PutLE32(b, s.time);
  PutLE32(b, s.crc);
  PutLE32(b, s.csize);
  PutLE32(b, s.usize);
  PutLE16(b, static_cast<uint16_t>(s.name.size()));
  PutLE16(b, static_cast<uint16_t>(s.extra.size()));
  PutLE16(b, static_cast<uint16_t>(s.comment.size()));
  PutLE16(b, s.disk);
  PutLE16(b, 0);
  PutLE32(b, s.attr);
  PutLE32(b, s.offset);
  Append(b, s.name);
  Append(b, s.extra);
  Append(b, s.comment);
  return b;
}

Bytes_t EndRecord(uint16_t disk, uint16_t dirDisk, uint16_t entries, uint32_t dirSize, uint32_t dirOffset) {
  Bytes_t b;
  PutLE32(b, 0x06054b50);
  PutLE16(b, disk);
  PutLE16(b, dirDisk);
  PutLE16(b, entries);
  PutLE16(b, entries);
  PutLE32(b, dirSize);
  PutLE32(b, dirOffset);
  PutLE16(b, 0);
  return b;
}

Bytes_t Zip64Locator(uint64_t endRecordOffset, uint32_t totalDisks) {
  Bytes_t b;
  PutLE32(b, 0x07064b50);
  PutLE32(b, 0);
  PutLE64(b, endRecordOffset);
  PutLE32(b, totalDisks);
  return b;
}

Bytes_t Zip64EndRecord(const Zip64EndSpec& s) {
  Bytes_t b;
  PutLE32(b, 0x06064b50);
  PutLE64(b, 44);
  PutLE16(b, 0x003F);
  PutLE16(b, 45);
  PutLE32(b, s.thisDisk);
  PutLE32(b, s.dirDisk);
  PutLE64(b, s.entriesHere);
  PutLE64(b, s.entries);
  PutLE64(b, s.dirSize);
  PutLE64(b, s.dirOffset);
  return b;
}

Bytes_t DirArchive(const DirArchiveSpec& s) {
  Bytes_t b;
  for (const auto& e : s.entries) Append(b, CentralHeader(e));
  const uint64_t size = b.size();
  const uint64_t count = s.count >= 0 ? static_cast<uint64_t>(s.count) : s.entries.size();
  if (s.zip64) {
    const uint64_t at = b.size();
    Append(b, Zip64EndRecord({.thisDisk = s.thisDisk,
                              .dirDisk = s.dirDisk,
                              .entriesHere = count,
                              .entries = count,
                              .dirSize = size,
                              .dirOffset = s.dirOffset}));
    Append(b, Zip64Locator(at, s.thisDisk + 1));
    Append(b, EndRecord(0xFFFF, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF));
  } else {
    Append(b, EndRecord(static_cast<uint16_t>(s.thisDisk), static_cast<uint16_t>(s.dirDisk),
                        static_cast<uint16_t>(count), static_cast<uint32_t>(size), static_cast<uint32_t>(s.dirOffset)));
  }
  return b;
}

Bytes_t PlainArchive() {
  Bytes_t b = LocalHeader({.flag = 1, .method = 99, .csize = 3, .usize = 3, .extra = AesExtra(3)});
  Append(b, std::string("abc"));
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
