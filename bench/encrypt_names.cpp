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
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "crypto/encryption.h"
#include "platform/stream.h"
#include "zipformat/codec.h"

using namespace kv;
using Bytes = TByteBuffer;

namespace {

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error("encrypt_names: " + what); }

// The local header at offset, or a failure.
TLocalHeader LocalHeaderAt(const Bytes& zip, size_t offset) {
  TLocalHeader h;
  if (offset > zip.size() || !DecodeLocalHeader(zip.data() + offset, zip.size() - offset, h))
    Fail("local header not found");
  return h;
}

int KeyModeOfFirstMember(const Bytes& zip, uint32_t localOffset) {
  const TLocalHeader h = LocalHeaderAt(zip, localOffset);
  const size_t area = localOffset + kLocalHeaderSize + h.NameLength;
  if (area + h.ExtraLength > zip.size()) Fail("first local header out of range");
  const TMemberExtras extras = DecodeMemberExtras(zip.data() + area, h.ExtraLength, {}, TZip64Marks::zmHeader,
                                                  kAesStrengthDataSize);
  // no AES field: a reader picks the key mode by the password's length, and so do we
  return extras.HasAes ? extras.Aes.Strength : 0;
}

// Sets bit 8 in the flag of the local header at offset, written back through the codec.
void MarkLocalHeader(Bytes& body, size_t offset) {
  TLocalHeader h = LocalHeaderAt(body, offset);
  h.Flag |= kFlagEncryptedNames;
  Bytes fixed;
  AppendLocalHeader(fixed, h);
  std::copy(fixed.begin(), fixed.end(), body.begin() + static_cast<ptrdiff_t>(offset));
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
    TEndRecord end;
    if (zip.size() < kEndRecordSize || !DecodeEndRecord(zip.data() + zip.size() - kEndRecordSize, kEndRecordSize, end))
      Fail("no end record at the end");
    const size_t endPos = zip.size() - kEndRecordSize;
    if (end.NeedsZip64() || static_cast<uint64_t>(end.DirOffset) + end.DirSize > endPos)
      Fail("ZIP64 or damaged archives are not handled");

    Bytes body(zip.begin(), zip.begin() + end.DirOffset);
    Bytes dir;
    std::unique_ptr<TEncryption> enc;  // keyed by the first member, once its entry is read
    size_t p = end.DirOffset;
    for (uint32_t i = 0; i < end.Entries; ++i) {
      TCentralHeader h;
      if (p > endPos || !DecodeCentralHeader(zip.data() + p, endPos - p, h)) Fail("damaged directory");
      const size_t nameAt = p + kCentralHeaderSize;
      const size_t extraAt = nameAt + h.NameLength;
      const size_t commentAt = extraAt + h.ExtraLength;
      const size_t next = commentAt + h.CommentLength;
      if (next > endPos) Fail("damaged directory");
      if (!enc) enc = std::make_unique<TEncryption>(RawByteString(argv[3]), KeyModeOfFirstMember(zip, h.Offset), 65536);
      MarkLocalHeader(body, h.Offset);

      const std::string name(reinterpret_cast<const char*>(&zip[nameAt]), h.NameLength);
      std::cout << name << '\n';
      TMemoryStream src, blob;
      src.Data() = EncodeNamePlaintext(RawByteString(name));
      if (!enc->EncryptStream(src, blob, false)) Fail("cannot encrypt a name");

      char dummy[16];
      std::snprintf(dummy, sizeof dummy, "%08u", i + 1);
      Bytes extra(zip.begin() + static_cast<ptrdiff_t>(extraAt), zip.begin() + static_cast<ptrdiff_t>(commentAt));
      AppendNameExtra(extra, blob.Data().data(), blob.Data().size());
      h.Flag |= kFlagEncryptedNames;
      h.NameLength = 8;
      h.ExtraLength = static_cast<uint16_t>(extra.size());
      AppendCentralHeader(dir, h);
      dir.insert(dir.end(), dummy, dummy + 8);
      dir.insert(dir.end(), extra.begin(), extra.end());
      dir.insert(dir.end(), zip.begin() + static_cast<ptrdiff_t>(commentAt), zip.begin() + static_cast<ptrdiff_t>(next));
      p = next;
    }
    end.DirSize = static_cast<uint32_t>(dir.size());
    Bytes tail;
    AppendEndRecord(tail, end);
    tail.insert(tail.end(), zip.begin() + static_cast<ptrdiff_t>(endPos + kEndRecordSize), zip.end());
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
    out.write(reinterpret_cast<const char*>(dir.data()), static_cast<std::streamsize>(dir.size()));
    out.write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
    if (!out) Fail("cannot write the output");
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
}
