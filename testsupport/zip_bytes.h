// Raw ZIP records for tests that need only a few dozen bytes (no compression, no encryption), and
// directories built byte by byte for the cases a writer cannot make.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv::test {

using Bytes_t = std::vector<uint8_t>;

void PutLE16(Bytes_t& b, uint16_t v);
void PutLE32(Bytes_t& b, uint32_t v);
void PutLE64(Bytes_t& b, uint64_t v);
void Append(Bytes_t& b, const Bytes_t& more);
void Append(Bytes_t& b, const std::string& more);

// One extra field: tag, size, data.
Bytes_t ExtraField(uint16_t tag, const Bytes_t& data);
// The AES extra field 0x9901 (version, "AE", strength, method).
Bytes_t AesExtra(uint8_t strength, uint16_t version = 2, uint16_t method = 8);

struct LocalHeaderSpec {
  uint16_t flag = 0;
  uint16_t method = 0;
  uint32_t time = 0;
  uint32_t crc = 0;
  uint32_t csize = 0;
  uint32_t usize = 0;
  std::string name = "a.txt";
  Bytes_t extra;
};
Bytes_t LocalHeader(const LocalHeaderSpec& s);

struct CentralSpec {
  uint16_t version = 20;
  uint16_t flag = 0;
  uint16_t method = 0;
  uint32_t time = 0x58B16456;
  uint32_t crc = 0;
  uint32_t csize = 0;
  uint32_t usize = 0;
  std::string name = "a.txt";
  Bytes_t extra;
  std::string comment;
  uint16_t disk = 0;
  uint32_t attr = 0x20;
  uint32_t offset = 0;
};
Bytes_t CentralHeader(const CentralSpec& s);

// End record: disk number, directory disk, entries, directory size and offset.
Bytes_t EndRecord(uint16_t disk, uint16_t dirDisk, uint16_t entries, uint32_t dirSize, uint32_t dirOffset);
Bytes_t Zip64Locator(uint64_t endRecordOffset, uint32_t totalDisks);

struct Zip64EndSpec {
  uint32_t thisDisk = 0;
  uint32_t dirDisk = 0;
  uint64_t entriesHere = 0;  // entries on this disk
  uint64_t entries = 0;      // on all disks
  uint64_t dirSize = 0;
  uint64_t dirOffset = 0;
};
Bytes_t Zip64EndRecord(const Zip64EndSpec& s);

// Central headers at offset 0, then a ZIP64 end record and locator (when zip64) and the end record.
struct DirArchiveSpec {
  std::vector<CentralSpec> entries;
  bool zip64 = false;
  uint32_t thisDisk = 0;
  uint32_t dirDisk = 0;
  uint64_t dirOffset = 0;
  int64_t count = -1;  // -1: the number of entries
};
Bytes_t DirArchive(const DirArchiveSpec& s);

// A one-member archive whose first local header lacks the encrypted-names mark (but has bit 0).
Bytes_t PlainArchive();
// A one-member archive whose first local header carries bit 8 and an AES field of this strength.
Bytes_t EncryptedNamesArchive(uint8_t strength);

}  // namespace kv::test
