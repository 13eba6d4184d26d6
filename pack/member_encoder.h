// A member's data as they go into the archive: read from its source to the end, deflated or
// stored, and AES-encrypted (the salt and verifier first, the authentication code last). The
// writer streams a member through it straight to the archive; a worker of the member pool into
// memory.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "pack/entry_readers.h"

namespace kv {
class TEncryption;
}

namespace kv::zipw {

struct Entry;
struct WriterOptions;

// The method (0 stored, 8 deflate) and encryption of a member, from its entry and the archive's
// options.
struct MemberCoding {
  int method = 0;
  bool encrypted = false;
  int aesVersion = 2;
};
// Throws ZipWriteError when the method is neither 0 nor 8.
MemberCoding CodingOf(const Entry& m, const WriterOptions& o, bool havePassword);

enum class Piece { aesHeader, data, authCode };

// What Encode learnt: the CRC-32 and size of the data read, the bytes handed on.
struct EncodedSizes {
  uint32_t crc = 0;
  uint64_t usize = 0;
  uint64_t csize = 0;
};

class MemberEncoder {
 public:
  // pieces: the size of the read and output buffers.
  explicit MemberEncoder(size_t pieces);

  // Reads src to its end and hands every piece of output on to sink, in order (the sink may change
  // the bytes). enc: the encryption of an encrypted member (its next stream), else null. Throws
  // ZipWriteError when the source fails or delivers another size than it announced exactly.
  EncodedSizes Encode(EntryReader& src, int method, int level, TEncryption* enc,
                      const std::function<void(uint8_t* p, size_t n, Piece kind)>& sink);

 private:
  std::vector<uint8_t> FIn;
  std::vector<uint8_t> FOut;
};

}  // namespace kv::zipw
