// Raw ZIP records for tests that need only a few dozen bytes (no compression, no encryption).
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

// End record: disk number, directory disk, entries, directory size and offset.
Bytes_t EndRecord(uint16_t disk, uint16_t dirDisk, uint16_t entries, uint32_t dirSize, uint32_t dirOffset);
Bytes_t Zip64Locator(uint64_t endRecordOffset, uint32_t totalDisks);

// A one-member archive whose first local header lacks the encrypted-names mark (but has bit 0).
Bytes_t PlainArchive();
// A one-member archive whose first local header carries bit 8 and an AES field of this strength.
Bytes_t EncryptedNamesArchive(uint8_t strength);

}  // namespace kv::test
