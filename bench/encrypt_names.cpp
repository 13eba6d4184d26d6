// encrypt_names: gives an existing archive (for example one made by 7zz) encrypted names, so that
// the extraction benchmark can run kavrek on archives of another maker.
//
//   encrypt_names IN.zip OUT.zip PASSWORD
//
// Every local header gets flag bit 8; every directory entry gets flag bit 8, its name moved into
// an 0x9909 field encrypted with the password (in the key mode of the first member's AES field;
// without one, the mode a reader then takes from the password's length: a reader decrypts every
// name in the first member's key mode, so an archive whose first member is a folder, as 7zz's
// are, has names in the password's mode even where its data are AES-256) and a dummy name ("%08u" of its position) in the name field. The data are
// copied untouched. Prints the real names in archive order, one per line. Single-file archives
// without ZIP64 records and without an archive comment only (what the benchmark makes).
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "crypto/encryption.h"
#include "platform/bytes.h"
#include "platform/stream.h"

using namespace kv;
using Bytes = std::vector<uint8_t>;

namespace {

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error("encrypt_names: " + what); }

void Put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

int KeyModeOfFirstMember(const Bytes& zip, uint32_t localOffset) {
  if (localOffset + 30 > zip.size()) Fail("first local header out of range");
  const uint16_t nameLen = LoadLE16(&zip[localOffset + 26]);
  const uint16_t extraLen = LoadLE16(&zip[localOffset + 28]);
  size_t p = localOffset + 30 + nameLen;
  const size_t end = p + extraLen;
  while (p + 4 <= end && end <= zip.size()) {
    const uint16_t tag = LoadLE16(&zip[p]);
    const uint16_t size = LoadLE16(&zip[p + 2]);
    if (tag == 0x9901 && size >= 5) return zip[p + 4 + 4];
    p += 4 + size;
  }
  return 0;  // no AES field: a reader picks the key mode by the password's length, and so do we
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc != 4) {
      std::cerr << "usage: encrypt_names IN.zip OUT.zip PASSWORD\n";
      return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    Bytes zip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (zip.size() < 22 || LoadLE32(&zip[zip.size() - 22]) != 0x06054B50) Fail("no end record at the end");
    const size_t endPos = zip.size() - 22;
    const uint16_t count = LoadLE16(&zip[endPos + 10]);
    const uint32_t cdSize = LoadLE32(&zip[endPos + 12]);
    const uint32_t cdOffset = LoadLE32(&zip[endPos + 16]);
    if (cdOffset == 0xFFFFFFFF || count == 0xFFFF || static_cast<uint64_t>(cdOffset) + cdSize > endPos)
      Fail("ZIP64 or damaged archives are not handled");

    const int keyMode = KeyModeOfFirstMember(zip, LoadLE32(&zip[cdOffset + 42]));
    TEncryption enc(RawByteString(argv[3]), keyMode, 65536);
    Bytes body(zip.begin(), zip.begin() + cdOffset);
    Bytes dir;
    size_t p = cdOffset;
    for (uint32_t i = 0; i < count; ++i) {
      if (p + 46 > endPos || LoadLE32(&zip[p]) != 0x02014B50) Fail("damaged directory");
      const uint16_t nameLen = LoadLE16(&zip[p + 28]);
      const uint16_t extraLen = LoadLE16(&zip[p + 30]);
      const uint16_t commentLen = LoadLE16(&zip[p + 32]);
      const uint32_t local = LoadLE32(&zip[p + 42]);
      if (local + 30 > body.size() || LoadLE32(&body[local]) != 0x04034B50) Fail("local header not found");
      StoreLE16(&body[local + 6], static_cast<uint16_t>(LoadLE16(&body[local + 6]) | 0x0100));

      const std::string name(reinterpret_cast<const char*>(&zip[p + 46]), nameLen);
      std::cout << name << '\n';
      Bytes plain;
      Put16(plain, nameLen);
      plain.insert(plain.end(), name.begin(), name.end());
      TMemoryStream src, blob;
      src.Data() = plain;
      if (!enc.EncryptStream(src, blob, false)) Fail("cannot encrypt a name");

      char dummy[16];
      std::snprintf(dummy, sizeof dummy, "%08u", i + 1);
      Bytes entry(zip.begin() + static_cast<ptrdiff_t>(p), zip.begin() + static_cast<ptrdiff_t>(p + 46));
      StoreLE16(&entry[8], static_cast<uint16_t>(LoadLE16(&entry[8]) | 0x0100));
      StoreLE16(&entry[28], 8);
      Bytes extra(zip.begin() + static_cast<ptrdiff_t>(p + 46 + nameLen),
                  zip.begin() + static_cast<ptrdiff_t>(p + 46 + nameLen + extraLen));
      Put16(extra, 0x9909);
      Put16(extra, static_cast<uint16_t>(blob.Size()));
      extra.insert(extra.end(), blob.Data().begin(), blob.Data().end());
      StoreLE16(&entry[30], static_cast<uint16_t>(extra.size()));
      entry.insert(entry.end(), dummy, dummy + 8);
      entry.insert(entry.end(), extra.begin(), extra.end());
      entry.insert(entry.end(), zip.begin() + static_cast<ptrdiff_t>(p + 46 + nameLen + extraLen),
                   zip.begin() + static_cast<ptrdiff_t>(p + 46 + nameLen + extraLen + commentLen));
      dir.insert(dir.end(), entry.begin(), entry.end());
      p += 46 + nameLen + extraLen + commentLen;
    }
    Bytes end(zip.begin() + static_cast<ptrdiff_t>(endPos), zip.end());
    StoreLE32(&end[12], static_cast<uint32_t>(dir.size()));
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
    out.write(reinterpret_cast<const char*>(dir.data()), static_cast<std::streamsize>(dir.size()));
    out.write(reinterpret_cast<const char*>(end.data()), static_cast<std::streamsize>(end.size()));
    if (!out) Fail("cannot write the output");
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
}
