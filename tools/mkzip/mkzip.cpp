// The ZIP writer (see mkzip.h).
#include "tools/mkzip/mkzip.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "crypto/encryption.h"
#include "platform/bytes.h"
#include "platform/stream.h"

namespace kv::mkzip {

namespace fsys = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kZip64EndSig = 0x06064b50;
constexpr uint32_t kZip64LocatorSig = 0x07064b50;
constexpr uint32_t kMarker = 0x08074b50;  // spanning marker and data-descriptor signature
constexpr uint16_t kMadeBy = 0x003F;      // host 0 (FAT: Windows attribute bits), version 6.3
constexpr size_t kChunk = 1 << 20;

void Put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put64(Bytes& b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutBytes(Bytes& b, const void* p, size_t n) {
  const auto* c = static_cast<const uint8_t*>(p);
  b.insert(b.end(), c, c + n);
}
uint32_t Clamp32(uint64_t v) { return v >= 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error("mkzip: " + what); }

// The output: one file, or a split set whose segments are filled up to the segment size. Headers
// and end records never straddle two files (a new segment starts instead); member data do.
class SplitOut {
 public:
  SplitOut(fsys::path main, uint64_t splitSize) : FMain(std::move(main)), FSplit(splitSize) {
    Open(0);
    if (FSplit > 0) {
      const uint8_t marker[4] = {0x50, 0x4b, 0x07, 0x08};
      Write(marker, 4);
    }
  }
  uint32_t Disk() const { return FDisk; }
  uint64_t Pos() const { return FPos; }

  void Write(const void* data, size_t n) {
    const auto* p = static_cast<const char*>(data);
    while (n > 0) {
      size_t k = n;
      if (FSplit > 0) {
        if (FPos >= FSplit) NextDisk();
        k = static_cast<size_t>(std::min<uint64_t>(n, FSplit - FPos));
      }
      FFile.write(p, static_cast<std::streamsize>(k));
      if (!FFile) Fail("cannot write " + Path(FDisk).string());
      FPos += k;
      p += k;
      n -= k;
    }
  }
  void Write(const Bytes& b) { Write(b.data(), b.size()); }

  // A record of n bytes that must stay within one file.
  void EnsureRoom(uint64_t n) {
    const uint64_t start = FDisk == 0 && FSplit > 0 ? 4 : 0;
    if (FSplit > 0 && FPos > start && FPos + n > FSplit) NextDisk();
  }

  void Patch(uint32_t disk, uint64_t offset, const Bytes& b) {
    if (disk == FDisk) {
      const auto back = FFile.tellp();
      FFile.seekp(static_cast<std::streamoff>(offset));
      FFile.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
      FFile.seekp(back);
    } else {
      std::fstream f(Path(disk), std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(static_cast<std::streamoff>(offset));
      f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
      if (!f) Fail("cannot patch " + Path(disk).string());
    }
    if (!FFile) Fail("cannot patch " + Path(FDisk).string());
  }

  std::vector<fsys::path> Finish() {
    FFile.close();
    if (!FFile) Fail("cannot close " + Path(FDisk).string());
    std::vector<fsys::path> files;
    for (uint32_t d = 0; d < FDisk; ++d) files.push_back(Path(d));
    if (FSplit > 0) fsys::rename(Path(FDisk), FMain);
    files.push_back(FMain);
    return files;
  }

 private:
  fsys::path Path(uint32_t disk) const { return FSplit > 0 ? SegmentPath(FMain, disk) : FMain; }
  void Open(uint32_t disk) {
    FFile.close();
    FFile.clear();
    FDisk = disk;
    FPos = 0;
    FFile.open(Path(disk), std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
    if (!FFile) Fail("cannot create " + Path(disk).string());
  }
  void NextDisk() { Open(FDisk + 1); }

  fsys::path FMain;
  uint64_t FSplit;
  std::fstream FFile;
  uint32_t FDisk = 0;
  uint64_t FPos = 0;
};

// TEncryption writes its header and trailer through a stream.
class OutStream : public TStream {
 public:
  explicit OutStream(SplitOut& out) : FOut(out) {}
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void* buffer, int32_t count) override {
    FOut.Write(buffer, static_cast<size_t>(count));
    return count;
  }
  int64_t Seek(int64_t, TSeekOrigin) override { return 0; }

 private:
  SplitOut& FOut;
};

// Reads a member's data in chunks, whatever its source.
class Source {
 public:
  explicit Source(const Member& m) {
    if (m.generated) {
      FSize = m.genSize;
      FGen = MakeGenerator(m.genKind, m.genSeed);
    } else if (!m.file.empty()) {
      FFile.open(m.file, std::ios::binary);
      if (!FFile) Fail("cannot open " + m.file.string());
      FSize = fsys::file_size(m.file);
    } else {
      FData = &m.data;
      FSize = m.data.size();
    }
  }
  uint64_t Size() const { return FSize; }
  size_t Read(uint8_t* p, size_t n) {
    n = static_cast<size_t>(std::min<uint64_t>(n, FSize - FDone));
    if (FGen) {
      FGen->Fill(p, n);
    } else if (FData) {
      if (n > 0) std::memcpy(p, FData->data() + FDone, n);
    } else {
      FFile.read(reinterpret_cast<char*>(p), static_cast<std::streamsize>(n));
      if (static_cast<size_t>(FFile.gcount()) != n) Fail("short read from a member file");
    }
    FDone += n;
    return n;
  }

 private:
  uint64_t FSize = 0;
  uint64_t FDone = 0;
  std::unique_ptr<DataGen> FGen;
  const Bytes* FData = nullptr;
  std::ifstream FFile;
};

struct Written {
  uint32_t disk;
  uint64_t offset;
  uint32_t crc;
  uint64_t csize;
  uint64_t usize;
  uint16_t flag;
  uint16_t method;
  uint16_t versionNeeded;
  int aesVersion;
  int actualMethod;
  bool encrypted;
};

class Writer {
 public:
  Writer(const fsys::path& out, const Options& o) : FOpt(o), FOut(out, o.splitSize) {
    if (!o.password.empty()) {
      if (o.keyMode < 1 || o.keyMode > 3) Fail("key mode must be 1, 2 or 3");
      FEnc = std::make_unique<TEncryption>(o.password, o.keyMode, 1 << 16);
    }
    if (o.encryptNames && !FEnc) Fail("encrypted names need a password");
  }

  Layout Run(const std::vector<Member>& members) {
    std::vector<Written> written;
    for (size_t i = 0; i < members.size(); ++i) written.push_back(WriteMember(members[i], i));
    WriteCentral(members, written);
    FLayout.files = FOut.Finish();
    return FLayout;
  }

 private:
  void Mark() { FLayout.boundaries.emplace_back(FOut.Disk(), FOut.Pos()); }

  Written WriteMember(const Member& m, size_t index) {
    Written w{};
    Source src(m);
    w.usize = src.Size();
    w.encrypted = FEnc && (m.encrypt < 0 ? FOpt.encryptData : m.encrypt != 0);
    w.actualMethod = m.method < 0 ? FOpt.method : m.method;
    if (w.actualMethod != 0 && w.actualMethod != 8) Fail("method must be 0 or 8");
    w.aesVersion = m.aesVersion < 0 ? FOpt.aesVersion : m.aesVersion;
    w.method = static_cast<uint16_t>(w.encrypted ? 99 : w.actualMethod);
    const bool descriptor = m.descriptor || FOpt.descriptors;
    w.flag = static_cast<uint16_t>((w.encrypted ? 0x0001 : 0) | (descriptor ? 0x0008 : 0) |
                                   (FOpt.encryptNames ? 0x0100 : 0) | (m.utf8 ? 0x0800 : 0));
    // The local header decides on ZIP64 before the sizes are known: deflate and AES add little.
    const bool zip64 = FOpt.zip64 || (m.zip64Fields & 3) != 0 || w.usize >= 0xFF000000ull;
    w.versionNeeded = w.encrypted ? 51 : zip64 ? 45 : w.actualMethod == 8 ? 20 : 10;
    const std::string nameField = NameField(m, index);

    Bytes extra;
    if (zip64) {
      Put16(extra, 0x0001);
      Put16(extra, 16);
      Put64(extra, 0);
      Put64(extra, 0);
    }
    if (w.encrypted) AppendAes(extra, w.aesVersion, w.actualMethod);

    FOut.EnsureRoom(30 + nameField.size() + extra.size());
    Mark();
    w.disk = FOut.Disk();
    w.offset = FOut.Pos();
    Bytes h;
    Put32(h, kLocalSig);
    Put16(h, w.versionNeeded);
    Put16(h, w.flag);
    Put16(h, w.method);
    Put32(h, m.dosTime ? m.dosTime : FOpt.dosTime);
    Put32(h, 0);                          // CRC, patched or in the descriptor
    Put32(h, zip64 ? 0xFFFFFFFF : 0);     // sizes, likewise
    Put32(h, zip64 ? 0xFFFFFFFF : 0);
    Put16(h, static_cast<uint16_t>(nameField.size()));
    Put16(h, static_cast<uint16_t>(extra.size()));
    PutBytes(h, nameField.data(), nameField.size());
    Append(h, extra);
    FOut.Write(h);
    Mark();

    WriteData(m, src, w);
    Mark();
    const uint32_t crcField = w.encrypted && w.aesVersion == 2 ? 0 : w.crc;

    if (descriptor) {
      Bytes d;
      Put32(d, kMarker);
      Put32(d, crcField);
      if (zip64) {
        Put64(d, w.csize);
        Put64(d, w.usize);
      } else {
        Put32(d, static_cast<uint32_t>(w.csize));
        Put32(d, static_cast<uint32_t>(w.usize));
      }
      FOut.EnsureRoom(d.size());
      FOut.Write(d);
      Mark();
    } else {
      Bytes p;
      Put32(p, crcField);
      if (!zip64) {
        Put32(p, static_cast<uint32_t>(w.csize));
        Put32(p, static_cast<uint32_t>(w.usize));
      }
      FOut.Patch(w.disk, w.offset + 14, p);
      if (zip64) {
        Bytes z;
        Put64(z, w.usize);
        Put64(z, w.csize);
        FOut.Patch(w.disk, w.offset + 30 + nameField.size() + 4, z);
      } else if (w.csize > 0xFFFFFFFFull) {
        Fail("a member grew past 4 GiB without ZIP64 fields");
      }
    }
    return w;
  }

  void WriteData(const Member& m, Source& src, Written& w) {
    OutStream os(FOut);
    if (w.encrypted && !FEnc->WriteHeader(os)) Fail("cannot write the AES header");
    bool flip = m.damage == Damage::FlipCiphertext;
    auto emit = [&](uint8_t* p, size_t n) {
      if (n == 0) return;
      if (w.encrypted) {
        FEnc->EncryptBlock(p, static_cast<uint32_t>(n));
        if (flip) {
          p[0] ^= 0x01;
          flip = false;
        }
      }
      FOut.Write(p, n);
      w.csize += n;
    };

    Bytes in(kChunk), out(kChunk);
    uint32_t crc = 0;
    if (w.actualMethod == 8) {
      z_stream zs{};
      if (deflateInit2(&zs, FOpt.level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) Fail("deflateInit2");
      for (;;) {
        const size_t n = src.Read(in.data(), in.size());
        crc = static_cast<uint32_t>(::crc32(crc, in.data(), static_cast<uInt>(n)));
        zs.next_in = in.data();
        zs.avail_in = static_cast<uInt>(n);
        const int mode = n == 0 ? Z_FINISH : Z_NO_FLUSH;
        int rc;
        do {
          zs.next_out = out.data();
          zs.avail_out = static_cast<uInt>(out.size());
          rc = deflate(&zs, mode);
          if (rc == Z_STREAM_ERROR) Fail("deflate");
          emit(out.data(), out.size() - zs.avail_out);
        } while (zs.avail_out == 0 || (mode == Z_FINISH && rc != Z_STREAM_END));
        if (n == 0) break;
      }
      deflateEnd(&zs);
    } else {
      for (;;) {
        const size_t n = src.Read(in.data(), in.size());
        if (n == 0) break;
        crc = static_cast<uint32_t>(::crc32(crc, in.data(), static_cast<uInt>(n)));
        emit(in.data(), n);
      }
    }
    w.crc = crc;
    if (w.encrypted) {
      TMemoryStream trailer;
      if (!FEnc->WriteTrailer(trailer)) Fail("cannot write the AES trailer");
      // an empty member has no ciphertext: its authentication code takes the flip
      if (flip) trailer.Memory()[0] ^= 0x01;
      FOut.Write(trailer.Memory(), static_cast<size_t>(trailer.Size()));
      w.csize += static_cast<uint64_t>(FEnc->GetHeaderSize()) + FEnc->GetTrailerSize();
    }
  }

  void AppendAes(Bytes& extra, int version, int method) {
    Put16(extra, 0x9901);
    Put16(extra, 7);
    Put16(extra, static_cast<uint16_t>(version));
    extra.push_back('A');
    extra.push_back('E');
    extra.push_back(static_cast<uint8_t>(FOpt.keyMode));
    Put16(extra, static_cast<uint16_t>(method));
  }

  std::string NameField(const Member& m, size_t index) {
    if (!FOpt.encryptNames) return m.name;
    if (m.damage == Damage::EmptyNameField) return std::string();
    if (!m.dummyName.empty()) return m.dummyName;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08u", static_cast<unsigned>(index + 1));
    return buf;
  }

  Bytes NameBlob(const Member& m) {
    TMemoryStream plain, blob;
    Bytes p;
    Put16(p, static_cast<uint16_t>(m.name.size()));
    PutBytes(p, m.name.data(), m.name.size());
    plain.Data() = p;
    if (!FEnc->EncryptStream(plain, blob, false)) Fail("cannot encrypt a name");
    Bytes b = blob.Data();
    if (m.damage == Damage::FlipNameBlob) b[static_cast<size_t>(FEnc->GetHeaderSize())] ^= 0x01;
    return b;
  }

  void WriteCentral(const std::vector<Member>& members, const std::vector<Written>& written) {
    uint64_t dirSize = 0;
    uint64_t onLastDisk = 0;
    bool started = false;
    uint32_t lastDisk = 0;
    for (size_t i = 0; i < members.size(); ++i) {
      const Member& m = members[i];
      const Written& w = written[i];
      const std::string nameField = NameField(m, i);
      const bool forced = FOpt.zip64;
      const uint8_t fields = forced ? 7 : m.zip64Fields;
      const bool bigU = (fields & 1) || w.usize >= 0xFFFFFFFFull;
      const bool bigC = (fields & 2) || w.csize >= 0xFFFFFFFFull;
      const bool bigO = (fields & 4) || w.offset >= 0xFFFFFFFFull;

      Bytes extra;
      if (bigU || bigC || bigO) {
        Bytes z;
        if (bigU) Put64(z, w.usize);
        if (bigC) Put64(z, w.csize);
        if (bigO) Put64(z, w.offset);
        Put16(extra, 0x0001);
        Put16(extra, static_cast<uint16_t>(z.size()));
        Append(extra, z);
      }
      if (w.encrypted) AppendAes(extra, w.aesVersion, w.actualMethod);
      if (FOpt.encryptNames && m.damage != Damage::NoNameField) {
        const Bytes blob = NameBlob(m);
        if (blob.size() > 0xFFFF - extra.size() - 4) Fail("name too long for an encrypted-name field");
        Put16(extra, 0x9909);
        Put16(extra, static_cast<uint16_t>(blob.size()));
        Append(extra, blob);
      }
      if (m.damage == Damage::ExtraPastArea) {
        if (extra.empty()) {
          Put16(extra, 0x7777);
          Put16(extra, 2);
          Put16(extra, 0);
        }
        // the last field: find its header by walking the fields
        size_t pos = 0, last = 0;
        while (pos + 4 <= extra.size()) {
          last = pos;
          pos += 4 + LoadLE16(&extra[pos + 2]);
        }
        StoreLE16(&extra[last + 2], static_cast<uint16_t>(LoadLE16(&extra[last + 2]) + 100));
      }
      if (m.damage == Damage::ExtraStrayBytes) {
        extra.push_back(0x01);
        extra.push_back(0x00);
      }
      if (extra.size() > 0xFFFF) Fail("extra area too long");

      const uint16_t version = static_cast<uint16_t>(std::max<int>(w.versionNeeded, (bigU || bigC || bigO) ? 45 : 0));
      Bytes h;
      Put32(h, m.damage == Damage::CentralSignature ? 0x02014b51 : kCentralSig);
      Put16(h, kMadeBy);
      Put16(h, version);
      Put16(h, w.flag);
      Put16(h, m.damage == Damage::Method12 ? 12 : w.method);
      Put32(h, m.dosTime ? m.dosTime : FOpt.dosTime);
      Put32(h, w.encrypted && w.aesVersion == 2 ? 0 : w.crc);
      Put32(h, bigC ? 0xFFFFFFFF : static_cast<uint32_t>(w.csize));
      Put32(h, bigU ? 0xFFFFFFFF : static_cast<uint32_t>(w.usize));
      Put16(h, static_cast<uint16_t>(nameField.size()));
      Put16(h, static_cast<uint16_t>(extra.size()));
      Put16(h, static_cast<uint16_t>(m.comment.size()));
      Put16(h, m.disk != 0xFFFF ? m.disk : static_cast<uint16_t>(std::min<uint32_t>(w.disk, 0xFFFF)));
      Put16(h, 0);
      Put32(h, m.attributes);
      Put32(h, bigO ? 0xFFFFFFFF : static_cast<uint32_t>(w.offset));
      PutBytes(h, nameField.data(), nameField.size());
      Append(h, extra);
      PutBytes(h, m.comment.data(), m.comment.size());

      FOut.EnsureRoom(h.size());
      if (!started) {
        FLayout.centralDisk = FOut.Disk();
        FLayout.centralOffset = FOut.Pos();
        started = true;
      }
      if (FOut.Disk() != lastDisk) onLastDisk = 0;
      lastDisk = FOut.Disk();
      Mark();
      FLayout.entries.push_back({w.disk, w.offset, w.crc, w.csize, w.usize, FOut.Disk(), FOut.Pos()});
      FOut.Write(h);
      dirSize += h.size();
      ++onLastDisk;
    }
    if (!started) {
      FLayout.centralDisk = FOut.Disk();
      FLayout.centralOffset = FOut.Pos();
    }
    FLayout.centralSize = dirSize;
    WriteEnd(members.size(), dirSize, onLastDisk, lastDisk);
  }

  void WriteEnd(uint64_t count, uint64_t dirSize, uint64_t onLastDisk, uint32_t lastDirDisk) {
    const uint64_t total = FOpt.entryCountOverride >= 0 ? static_cast<uint64_t>(FOpt.entryCountOverride) : count;
    const uint64_t dirOffset = FLayout.centralOffset;
    const bool need64 = FOpt.zip64 || total >= 0xFFFF || dirOffset >= 0xFFFFFFFFull || dirSize >= 0xFFFFFFFFull ||
                        FOut.Disk() >= 0xFFFF;
    FOut.EnsureRoom((need64 ? 56 + 20 : 0) + 22 + FOpt.comment.size());
    const uint32_t disk = FOut.Disk();
    if (disk != lastDirDisk) onLastDisk = 0;
    if (FOpt.entryCountOverride >= 0) onLastDisk = total;
    FLayout.zip64End = need64;
    if (need64) {
      Mark();
      const uint64_t recordOffset = FOut.Pos();
      Bytes r;
      Put32(r, kZip64EndSig);
      Put64(r, 44);
      Put16(r, kMadeBy);
      Put16(r, 45);
      Put32(r, disk);
      Put32(r, FLayout.centralDisk);
      Put64(r, onLastDisk);
      Put64(r, total);
      Put64(r, dirSize);
      Put64(r, dirOffset);
      FOut.Write(r);
      Mark();
      Bytes l;
      Put32(l, FOpt.breakLocator ? 0x07064b51 : kZip64LocatorSig);
      Put32(l, disk);
      Put64(l, recordOffset);
      Put32(l, disk + 1);
      FOut.Write(l);
    }
    Mark();
    Bytes e;
    Put32(e, kEndSig);
    Put16(e, static_cast<uint16_t>(std::min<uint32_t>(disk, 0xFFFF)));
    Put16(e, static_cast<uint16_t>(std::min<uint32_t>(FLayout.centralDisk, 0xFFFF)));
    const bool forced = FOpt.zip64;
    Put16(e, forced || onLastDisk >= 0xFFFF ? 0xFFFF : static_cast<uint16_t>(onLastDisk));
    Put16(e, forced || (need64 && total >= 0xFFFF) ? 0xFFFF : static_cast<uint16_t>(total));
    Put32(e, forced ? 0xFFFFFFFF : Clamp32(dirSize));
    Put32(e, forced ? 0xFFFFFFFF : Clamp32(dirOffset));
    Put16(e, static_cast<uint16_t>(FOpt.comment.size()));
    PutBytes(e, FOpt.comment.data(), FOpt.comment.size());
    FOut.Write(e);
    Mark();
  }

  static void Append(Bytes& a, const Bytes& b) { a.insert(a.end(), b.begin(), b.end()); }

  const Options& FOpt;
  SplitOut FOut;
  std::unique_ptr<TEncryption> FEnc;
  Layout FLayout;
};

}  // namespace

Member Member::Bytes(std::string name, std::vector<uint8_t> data) {
  Member m;
  m.name = std::move(name);
  m.data = std::move(data);
  return m;
}

Member Member::Text(std::string name, const std::string& text) {
  return Bytes(std::move(name), std::vector<uint8_t>(text.begin(), text.end()));
}

Member Member::Generated(std::string name, uint64_t size, GenKind kind, uint64_t seed) {
  Member m;
  m.name = std::move(name);
  m.generated = true;
  m.genSize = size;
  m.genKind = kind;
  m.genSeed = seed;
  return m;
}

Member Member::File(std::string name, std::filesystem::path path) {
  Member m;
  m.name = std::move(name);
  m.file = std::move(path);
  return m;
}

bool ParseDamage(const std::string& s, Damage& damage) {
  static const std::pair<const char*, Damage> kNames[] = {
      {"flip-data", Damage::FlipCiphertext},   {"flip-name", Damage::FlipNameBlob},
      {"extra-past-area", Damage::ExtraPastArea}, {"extra-stray", Damage::ExtraStrayBytes},
      {"central-sig", Damage::CentralSignature}, {"method12", Damage::Method12},
      {"no-name-field", Damage::NoNameField},  {"empty-name-field", Damage::EmptyNameField},
  };
  for (const auto& [name, d] : kNames) {
    if (s == name) {
      damage = d;
      return true;
    }
  }
  return false;
}

fsys::path SegmentPath(const fsys::path& out, uint32_t n) {
  char ext[16];
  std::snprintf(ext, sizeof ext, ".z%02u", n + 1);
  fsys::path p = out;
  p.replace_extension(ext);
  return p;
}

uint32_t DosTime(int year, int month, int day, int hour, int minute, int second) {
  const uint32_t date = static_cast<uint32_t>(((year - 1980) << 9) | (month << 5) | day);
  const uint32_t time = static_cast<uint32_t>((hour << 11) | (minute << 5) | (second / 2));
  return (date << 16) | time;
}

Layout WriteZip(const fsys::path& out, const Options& options, const std::vector<Member>& members) {
  Writer w(out, options);
  return w.Run(members);
}

}  // namespace kv::mkzip
