// A member's data on their way into the archive (see member_encoder.h).
#include "pack/member_encoder.h"

#include <zlib.h>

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

MemberEncoder::MemberEncoder(size_t pieces) : FIn(pieces), FOut(pieces) {}

EncodedSizes MemberEncoder::Encode(EntryReader& src, int method, int level, TEncryption* enc,
                                   const std::function<void(uint8_t* p, size_t n, Piece kind)>& sink) {
  EncodedSizes s;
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
  std::vector<uint8_t>& in = FIn;
  std::vector<uint8_t>& out = FOut;
  if (method == 8) {
    z_stream zs{};
    if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw ZipWriteError("deflateInit2");
    // deflateEnd on every way out, a failed read or write included
    struct End {
      z_stream& z;
      ~End() { deflateEnd(&z); }
    } end{zs};
    for (;;) {
      const size_t n = src.Read(in.data(), in.size());
      s.usize += n;
      s.crc = static_cast<uint32_t>(::crc32(s.crc, in.data(), static_cast<uInt>(n)));
      zs.next_in = in.data();
      zs.avail_in = static_cast<uInt>(n);
      const int mode = n == 0 ? Z_FINISH : Z_NO_FLUSH;
      int rc;
      do {
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        rc = deflate(&zs, mode);
        if (rc == Z_STREAM_ERROR) throw ZipWriteError("deflate");
        emit(out.data(), out.size() - zs.avail_out);
      } while (zs.avail_out == 0 || (mode == Z_FINISH && rc != Z_STREAM_END));
      if (n == 0) break;
    }
  } else {
    for (;;) {
      const size_t n = src.Read(in.data(), in.size());
      if (n == 0) break;
      s.usize += n;
      s.crc = static_cast<uint32_t>(::crc32(s.crc, in.data(), static_cast<uInt>(n)));
      emit(in.data(), n);
    }
  }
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

}  // namespace kv::zipw
