// A member's data on their way into the archive (see member_encoder.h).
#include "pack/member_encoder.h"

#include <zlib.h>

#include <algorithm>

#include "crypto/encryption.h"
#include "pack/zip_writer.h"
#include "platform/stream.h"

namespace kv::zipw {

MemberCoding CodingOf(const Entry& m, const WriterOptions& o, bool havePassword) {
  MemberCoding c;
  c.encrypted = havePassword && (m.encrypt < 0 ? o.encryptData : m.encrypt != 0);
  c.method = m.method < 0 ? o.method : m.method;
  if (c.method != 0 && c.method != 8) throw ZipWriteError("method must be 0 or 8");
  c.aesVersion = m.aesVersion < 0 ? o.aesVersion : m.aesVersion;
  return c;
}

// A raw deflate stream, ended on every way out (a failed read or write included).
struct MemberEncoder::Deflater {
  z_stream z{};
  explicit Deflater(int level) {
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw ZipWriteError("deflateInit2");
  }
  ~Deflater() { deflateEnd(&z); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
};

MemberEncoder::MemberEncoder(size_t pieces) : FIn(pieces), FOut(pieces) {}
MemberEncoder::~MemberEncoder() = default;

size_t MemberEncoder::ReadIn(uint8_t* p, size_t n) {
  const size_t got = FSrc->Read(p, n);
  FRead.usize += got;
  FRead.crc = static_cast<uint32_t>(::crc32(FRead.crc, p, static_cast<uInt>(got)));
  return got;
}

void MemberEncoder::Deflate(const uint8_t* p, size_t n, int flush,
                            const std::function<void(uint8_t* p, size_t n)>& out) {
  z_stream& zs = FZ->z;
  zs.next_in = const_cast<uint8_t*>(p);
  zs.avail_in = static_cast<uInt>(n);
  int rc;
  do {
    zs.next_out = FOut.data();
    zs.avail_out = static_cast<uInt>(FOut.size());
    rc = deflate(&zs, flush);
    if (rc == Z_STREAM_ERROR) throw ZipWriteError("deflate");
    out(FOut.data(), FOut.size() - zs.avail_out);
  } while (zs.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
}

int MemberEncoder::Begin(EntryReader& src, int method, int level, bool storeUnshrunk) {
  FSrc = &src;
  FMethod = method;
  FRead = {};
  FZ.reset();
  FSampled = 0;
  FHeld.clear();
  FEnded = false;
  if (method != 8) return method;
  FZ = std::make_unique<Deflater>(level);
  if (!storeUnshrunk) return method;

  FSample.resize(kMethodSample);
  while (FSampled < FSample.size()) {
    const size_t n = ReadIn(FSample.data() + FSampled, FSample.size() - FSampled);
    if (n == 0) {
      FEnded = true;
      break;
    }
    FSampled += n;
  }
  // Z_BLOCK ends the deflate block, so all but a few bits of the sample's deflated form are out;
  // the stream goes on from there when deflate is kept.
  Deflate(FSample.data(), FSampled, FEnded ? Z_FINISH : Z_BLOCK,
          [&](uint8_t* p, size_t n) { FHeld.insert(FHeld.end(), p, p + n); });
  uint64_t deflated = FHeld.size();
  if (!FEnded) {
    unsigned pending = 0;
    int bits = 0;
    if (deflatePending(&FZ->z, &pending, &bits) == Z_OK) deflated += pending + (bits > 0 ? 1 : 0);
  }
  if (deflated >= FSampled) {
    FMethod = 0;
    FZ.reset();
    FHeld.clear();
  }
  return FMethod;
}

EncodedSizes MemberEncoder::Finish(TEncryption* enc,
                                   const std::function<void(uint8_t* p, size_t n, Piece kind)>& sink) {
  EncodedSizes s;
  EntryReader& src = *FSrc;
  const uint64_t announced = src.Size();
  if (enc) {
    TMemoryStream header;
    if (!enc->WriteHeader(header)) throw ZipWriteError("cannot write the AES header");
    sink(header.Memory(), static_cast<size_t>(header.Size()), Piece::aesHeader);
    s.csize += static_cast<uint64_t>(header.Size());
  }
  auto emit = [&](uint8_t* p, size_t n) {
    if (n == 0) return;
    if (enc) enc->EncryptBlock(p, static_cast<uint32_t>(n));
    sink(p, n, Piece::data);
    s.csize += n;
  };
  // what Begin read ahead, in pieces of the output's size
  auto emitAll = [&](std::vector<uint8_t>& b, size_t n) {
    for (size_t at = 0; at < n; at += FOut.size()) emit(b.data() + at, std::min(FOut.size(), n - at));
  };
  std::vector<uint8_t>& in = FIn;
  if (FMethod == 8) {
    emitAll(FHeld, FHeld.size());
    FHeld.clear();
    while (!FEnded) {
      const size_t n = ReadIn(in.data(), in.size());
      Deflate(in.data(), n, n == 0 ? Z_FINISH : Z_NO_FLUSH, emit);
      FEnded = n == 0;
    }
    FZ.reset();
  } else {
    emitAll(FSample, FSampled);
    FSampled = 0;
    while (!FEnded) {
      const size_t n = ReadIn(in.data(), in.size());
      emit(in.data(), n);
      FEnded = n == 0;
    }
  }
  s.crc = FRead.crc;
  s.usize = FRead.usize;
  FSrc = nullptr;
  // a file's data end where the file ends, whatever size the system announced for it
  if (src.SizeIsExact() && s.usize != announced)
    throw ZipWriteError("a member's data source delivered another size than it announced");
  if (enc) {
    TMemoryStream trailer;
    if (!enc->WriteTrailer(trailer)) throw ZipWriteError("cannot write the AES trailer");
    sink(trailer.Memory(), static_cast<size_t>(trailer.Size()), Piece::authCode);
    s.csize += static_cast<uint64_t>(trailer.Size());
  }
  return s;
}

EncodedSizes MemberEncoder::Encode(EntryReader& src, int method, int level, TEncryption* enc,
                                   const std::function<void(uint8_t* p, size_t n, Piece kind)>& sink) {
  Begin(src, method, level, false);
  return Finish(enc, sink);
}

}  // namespace kv::zipw
