// A member's data as they go into the archive: read from its source to the end, deflated or
// stored, and AES-encrypted (the salt and verifier first, the authentication code last). The
// writer streams a member through it straight to the archive; a worker of the member pool into
// memory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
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

// The data a member's method is chosen from when deflate is to be kept only where it shrinks
// them: the first bytes of the member, all of a member no larger.
constexpr size_t kMethodSample = 256 * 1024;

class MemberEncoder {
 public:
  // pieces: the size of the read and output buffers.
  explicit MemberEncoder(size_t pieces);
  ~MemberEncoder();

  // Starts a member read from src (which must outlive Finish) and returns the method its data
  // take. With method 8 and storeUnshrunk, the first kMethodSample bytes are read and deflated
  // ahead: when their deflated form is not smaller than they are, the member is stored (0). For a
  // member of at most kMethodSample bytes that is its whole data, so a stored member never grew
  // by deflate; a larger one is judged by that first part only. Nothing is handed on yet.
  int Begin(EntryReader& src, int method, int level, bool storeUnshrunk);
  // Reads the rest of the member started by Begin and hands every piece of output on to sink, in
  // order (the sink may change the bytes). enc: the encryption of an encrypted member (its next
  // stream), else null. Throws ZipWriteError when the source fails or delivers another size than
  // it announced exactly.
  EncodedSizes Finish(TEncryption* enc, const std::function<void(uint8_t* p, size_t n, Piece kind)>& sink);

  // Begin (without storeUnshrunk) and Finish.
  EncodedSizes Encode(EntryReader& src, int method, int level, TEncryption* enc,
                      const std::function<void(uint8_t* p, size_t n, Piece kind)>& sink);

 private:
  struct Deflater;
  // Deflates n bytes at p with flush, handing the output on to out in pieces.
  void Deflate(const uint8_t* p, size_t n, int flush, const std::function<void(uint8_t* p, size_t n)>& out);
  size_t ReadIn(uint8_t* p, size_t n);  // counts and checksums what it reads

  std::vector<uint8_t> FIn;
  std::vector<uint8_t> FOut;
  // the member between Begin and Finish
  EntryReader* FSrc = nullptr;
  int FMethod = 0;
  EncodedSizes FRead;             // crc and usize of what was read so far
  std::unique_ptr<Deflater> FZ;   // the member's deflate stream (method 8)
  std::vector<uint8_t> FSample;   // read ahead by Begin
  size_t FSampled = 0;
  std::vector<uint8_t> FHeld;     // Begin's deflate output
  bool FEnded = false;            // the source ended within the sample
};

}  // namespace kv::zipw
