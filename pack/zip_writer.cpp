// The ZIP writer (see zip_writer.h).
#include "pack/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <exception>

#include "crypto/encryption.h"
#include "pack/member_encoder.h"
#include "pack/member_pool.h"
#include "platform/stream.h"
#include "zipformat/codec.h"

namespace kv::zipw {

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kMadeBy = 0x003F;  // host 0 (FAT: Windows attribute bits), version 6.3
// The size of both data buffers, 1 MiB: small enough that the casts of a piece's length to uInt
// and uint32_t in WriteData lose nothing.
constexpr size_t kChunk = 1 << 20;

// Low byte first whatever the host's byte order: 0x01020304 is appended as 04 03 02 01.
void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put64(Bytes& b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutText(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
void Append(Bytes& a, const Bytes& b) { a.insert(a.end(), b.begin(), b.end()); }
// 0xFFFFFFFF stands for "see the ZIP64 record". WriteEnd asks for that record from the same
// threshold, so a clamped value has its full one beside it.
uint32_t Clamp32(uint64_t v) { return v >= 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

[[noreturn]] void Fail(const std::string& what) { throw ZipWriteError(what); }

// What the central directory needs to know of a member once its data are written.
struct Written {
  uint32_t disk;
  uint64_t offset;
  // The real CRC, also for AE-2 members whose headers store 0; Layout passes it on to the caller.
  uint32_t crc;
  // Counts the AES header and trailer as well as the data.
  uint64_t csize;
  uint64_t usize;
  uint16_t flag;
  uint16_t method;
  uint16_t versionNeeded;
  int aesVersion;
  // The compression under the encryption: method holds kMethodAes for an encrypted member, so this
  // one goes into its AES extra field.
  int actualMethod;
  bool encrypted;
};

class Writer {
 public:
  Writer(const DiskTarget& target, const WriterOptions& o, WriterHooks& hooks)
      : FOpt(o), FHooks(hooks), FOut(target, o.splitSize) {
    // FOut has already created the first file here. When one of these checks throws, FOut is
    // destroyed as a finished member of the object and removes that file.
    if (!o.password.empty()) {
      if (o.keyMode < 1 || o.keyMode > 3) Fail("key mode must be 1, 2 or 3");
      FEnc = std::make_unique<TEncryption>(o.password, o.keyMode, 1 << 16);
    }
    if (o.encryptNames && !FEnc) Fail("encrypted names need a password");
  }

  Layout Run(const std::vector<Entry>& entries, int jobs) {
    if (jobs > 1 && entries.size() > 1)
      FPool = std::make_unique<MemberPool>(entries, FOpt, static_cast<int>(std::min<size_t>(jobs - 1, entries.size() - 1)), FEnc.get());
    std::vector<Written> written;
    written.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) written.push_back(WriteMember(entries[i], i));
    WriteCentral(entries, written);
    FLayout.files = FOut.Finish();
    return FLayout;
  }

 private:
  // Notes the current position as a boundary. Call it after EnsureRoom, which may move the
  // position to the start of a new segment.
  void Mark() { FLayout.boundaries.emplace_back(FOut.Disk(), FOut.Pos()); }

  Written WriteMember(const Entry& m, size_t index) {
    Written w{};
    if (m.announce) m.announce();
    const bool pooled = FPool && FPool->Claim(index);
    std::unique_ptr<EntryReader> src;
    const MemberCoding coding = CodingOf(m, FOpt, FEnc != nullptr);
    if (pooled) {
      w.usize = FPool->Announced(index);
      w.actualMethod = FPool->Method(index);
    } else {
      src = m.open();
      w.usize = src->Size();
      w.actualMethod = FEncoder.Begin(*src, coding.method, FOpt.level, FOpt.storeUnshrunk);
    }
    w.encrypted = coding.encrypted;
    w.aesVersion = coding.aesVersion;
    w.method = static_cast<uint16_t>(w.encrypted ? kMethodAes : w.actualMethod);
    const bool descriptor = m.descriptor || FOpt.descriptors;
    w.flag = static_cast<uint16_t>((w.encrypted ? kFlagEncrypted : 0) | (descriptor ? kFlagDataDescriptor : 0) |
                                   (FOpt.encryptNames ? kFlagEncryptedNames : 0) | (m.utf8 ? kFlagUtf8 : 0));
    // The local header decides on ZIP64 before the sizes are known: below this size, deflate
    // (at most 5 bytes per 16 KiB stored block) and AES (28 bytes) cannot reach 4 GiB.
    const bool zip64 = FOpt.zip64 || (m.zip64Fields & 3) != 0 || w.usize >= 0xFF000000ull;
    w.versionNeeded = w.encrypted ? 51 : zip64 ? 45 : w.actualMethod == 8 ? 20 : 10;
    const std::string nameField = NameField(m, index);
    const uint64_t zip64Field = kLocalHeaderSize + nameField.size() + xf::kData;

    Bytes extra;
    if (zip64) AppendZip64Extra(extra, {0, 0});  // the sizes, filled in once known
    if (w.encrypted) AppendAes(extra, w.aesVersion, w.actualMethod);

    FOut.EnsureRoom(kLocalHeaderSize + nameField.size() + extra.size());
    Mark();
    w.disk = FOut.Disk();
    w.offset = FOut.Pos();
    Bytes h;
    // CRC and sizes are patched, or follow in the descriptor
    AppendLocalHeader(h, {.VersionNeeded = w.versionNeeded,
                          .Flag = w.flag,
                          .Method = w.method,
                          .TimeStamp = m.dosTime ? m.dosTime : FOpt.dosTime,
                          .CSize = zip64 ? kZip64Marker32 : 0,
                          .USize = zip64 ? kZip64Marker32 : 0,
                          .NameLength = static_cast<uint16_t>(nameField.size()),
                          .ExtraLength = static_cast<uint16_t>(extra.size())});
    PutText(h, nameField);
    Append(h, extra);
    // A member prepared ahead whose data are complete: its header is written whole at once.
    EncodedSizes sizes;
    const bool known = pooled && FPool->Complete(index, sizes);
    if (known) {
      SetSizes(w, sizes);
      if (!descriptor) {
        const Bytes p = SizeFields(w, zip64);
        std::copy(p.begin(), p.end(), h.begin() + lfh::kCrc);
        if (zip64) {
          const Bytes z = Zip64Sizes(w);
          std::copy(z.begin(), z.end(), h.begin() + static_cast<ptrdiff_t>(zip64Field));
        }
      }
    }
    FOut.Write(h);
    Mark();

    if (pooled) {
      Bytes piece;
      while (FPool->NextPiece(index, piece)) FOut.Write(piece);
      sizes = FPool->Sizes(index);
    } else {
      sizes = FEncoder.Finish(w.encrypted ? FEnc.get() : nullptr, [&](uint8_t* p, size_t n, Piece kind) {
        if (w.encrypted && kind != Piece::aesHeader) FHooks.Ciphertext(index, p, n, kind == Piece::authCode);
        FOut.Write(p, n);
      });
      src.reset();
    }
    SetSizes(w, sizes);
    Mark();
    const uint32_t crcField = w.encrypted && w.aesVersion == 2 ? 0 : w.crc;

    if (descriptor) {
      Bytes d;
      AppendDataDescriptor(d, {.Crc = crcField, .CSize = w.csize, .USize = w.usize, .Zip64 = zip64});
      FOut.EnsureRoom(d.size());
      FOut.Write(d);
      Mark();
    } else if (!known) {
      // CRC and 32-bit sizes follow each other in the local header
      FOut.Patch(w.disk, w.offset + lfh::kCrc, SizeFields(w, zip64));
      // the ZIP64 field is the extra area's first
      if (zip64) FOut.Patch(w.disk, w.offset + zip64Field, Zip64Sizes(w));
    }
    if (!zip64 && (w.csize > 0xFFFFFFFFull || w.usize > 0xFFFFFFFFull)) {
      Fail("a member grew past 4 GiB without ZIP64 fields");
    }
    return w;
  }

  static void SetSizes(Written& w, const EncodedSizes& s) {
    w.crc = s.crc;
    w.csize = s.csize;
    w.usize = s.usize;
  }

  // The local header's CRC and (without ZIP64) its 32-bit sizes, which follow each other.
  static Bytes SizeFields(const Written& w, bool zip64) {
    Bytes p;
    Put32(p, w.encrypted && w.aesVersion == 2 ? 0 : w.crc);
    if (!zip64) {
      Put32(p, static_cast<uint32_t>(w.csize));
      Put32(p, static_cast<uint32_t>(w.usize));
    }
    return p;
  }

  static Bytes Zip64Sizes(const Written& w) {
    Bytes z;
    Put64(z, w.usize);
    Put64(z, w.csize);
    return z;
  }

  void AppendAes(Bytes& extra, int version, int method) {
    AppendAesExtra(extra, {.Version = static_cast<uint16_t>(version),
                           .Strength = static_cast<uint8_t>(FOpt.keyMode),
                           .Method = static_cast<uint16_t>(method)});
  }

  // Runs twice for each member, for the local and the central header, and calls the hook both
  // times; a hook must give the same answer twice if the headers are to match.
  std::string NameField(const Entry& m, size_t index) {
    std::string field;
    if (!FOpt.encryptNames) {
      field = m.name;
    } else if (!m.dummyName.empty()) {
      field = m.dummyName;
    } else {
      char buf[16];
      // Counts from 1: index 0 becomes 00000001.
      std::snprintf(buf, sizeof buf, "%08u", static_cast<unsigned>(index + 1));
      field = buf;
    }
    FHooks.NameField(index, field);
    // Checked after the hook, which may have lengthened the name; both headers store the length in
    // 16 bits.
    if (field.size() > 0xFFFF) Fail("name too long: " + field.substr(0, 100) + "...");
    return field;
  }

  // The 0x9909 payload: the name's length (2 bytes) and the name, as one encrypted stream.
  Bytes NameBlob(const Entry& m, size_t index) {
    // Needs FEnc, which the constructor guarantees whenever encryptNames is set.
    TMemoryStream plain, blob;
    plain.Data() = EncodeNamePlaintext(m.name);
    if (!FEnc->EncryptStream(plain, blob, false)) Fail("cannot encrypt a name");
    Bytes b = blob.Data();
    FHooks.NameBlob(index, b, static_cast<size_t>(FEnc->GetHeaderSize()));
    return b;
  }

  void WriteCentral(const std::vector<Entry>& entries, const std::vector<Written>& written) {
    uint64_t dirSize = 0;
    uint64_t onLastDisk = 0;
    bool started = false;
    uint32_t lastDisk = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
      const Entry& m = entries[i];
      const Written& w = written[i];
      const std::string nameField = NameField(m, i);
      const uint8_t fields = FOpt.zip64 ? 7 : m.zip64Fields;
      const bool bigU = (fields & 1) || w.usize >= 0xFFFFFFFFull;
      const bool bigC = (fields & 2) || w.csize >= 0xFFFFFFFFull;
      const bool bigO = (fields & 4) || w.offset >= 0xFFFFFFFFull;

      Bytes extra;
      if (bigU || bigC || bigO) {
        uint64_t values[3];
        size_t n = 0;
        if (bigU) values[n++] = w.usize;
        if (bigC) values[n++] = w.csize;
        if (bigO) values[n++] = w.offset;
        AppendZip64Extra(extra, values, n);
      }
      if (w.encrypted) AppendAes(extra, w.aesVersion, w.actualMethod);
      if (FOpt.encryptNames) {
        Bytes blob = FPool ? FPool->TakeNameBlob(i) : Bytes{};
        if (blob.empty()) blob = NameBlob(m, i);
        if (blob.size() > 0xFFFF - extra.size() - kExtraFieldHeaderSize)
          Fail("name too long for an encrypted-name field: " + m.name);
        AppendNameExtra(extra, blob.data(), blob.size());
      }
      FHooks.CentralExtra(i, extra);
      if (extra.size() > 0xFFFF) Fail("extra area too long");
      if (m.comment.size() > 0xFFFF) Fail("entry comment too long");

      const uint16_t version = static_cast<uint16_t>(std::max<int>(w.versionNeeded, (bigU || bigC || bigO) ? 45 : 0));
      Bytes h;
      AppendCentralHeader(h, {.MadeBy = kMadeBy,
                              .VersionNeeded = version,
                              .Flag = w.flag,
                              .Method = w.method,
                              .TimeStamp = m.dosTime ? m.dosTime : FOpt.dosTime,
                              .Crc = w.encrypted && w.aesVersion == 2 ? 0 : w.crc,
                              .CSize = bigC ? kZip64Marker32 : static_cast<uint32_t>(w.csize),
                              .USize = bigU ? kZip64Marker32 : static_cast<uint32_t>(w.usize),
                              .NameLength = static_cast<uint16_t>(nameField.size()),
                              .ExtraLength = static_cast<uint16_t>(extra.size()),
                              .CommentLength = static_cast<uint16_t>(m.comment.size()),
                              .Disk = static_cast<uint16_t>(std::min<uint32_t>(w.disk, 0xFFFF)),
                              .ExternalAttr = m.attributes,
                              .Offset = bigO ? kZip64Marker32 : static_cast<uint32_t>(w.offset)});
      PutText(h, nameField);
      Append(h, extra);
      PutText(h, m.comment);
      FHooks.CentralHeader(i, h);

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
    WriteEnd(entries.size(), dirSize, onLastDisk, lastDisk);
  }

  void WriteEnd(uint64_t count, uint64_t dirSize, uint64_t onLastDisk, uint32_t lastDirDisk) {
    uint64_t total = count;
    // A hook that returns true has its count used for the total and for the last disk, and it also
    // takes part in the ZIP64 decision.
    const bool overridden = FHooks.EndEntryCount(total);
    const uint64_t dirOffset = FLayout.centralOffset;
    if (FOpt.comment.size() > 0xFFFF) Fail("archive comment too long");
    const bool need64 = FOpt.zip64 || total >= 0xFFFF || dirOffset >= 0xFFFFFFFFull || dirSize >= 0xFFFFFFFFull ||
                        FOut.Disk() >= 0xFFFF;
    // Room is claimed for all end records together, so they share one disk, and the number read
    // next holds for each of them.
    FOut.EnsureRoom((need64 ? kZip64EndRecordSize + kZip64LocatorSize : 0) + kEndRecordSize + FOpt.comment.size());
    const uint32_t disk = FOut.Disk();
    // If the end records opened a new segment, no central header lies on it.
    if (disk != lastDirDisk) onLastDisk = 0;
    if (overridden) onLastDisk = total;
    FLayout.zip64End = need64;
    if (need64) {
      Mark();
      const uint64_t recordOffset = FOut.Pos();
      Bytes r;
      AppendZip64EndRecord(r, {.RecordSize = kZip64EndRecordSize - 12,  // after the signature and this size
                               .MadeBy = kMadeBy,
                               .VersionNeeded = 45,
                               .ThisDisk = disk,
                               .DirDisk = FLayout.centralDisk,
                               .EntriesHere = onLastDisk,
                               .Entries = total,
                               .DirSize = dirSize,
                               .DirOffset = dirOffset});
      FOut.Write(r);
      Mark();
      Bytes l;
      AppendZip64Locator(l, {.RecordDisk = disk, .RecordOffset = recordOffset, .TotalDisks = disk + 1});
      FHooks.Zip64Locator(l);
      FOut.Write(l);
    }
    Mark();
    Bytes e;
    // When ZIP64 is asked for, counts, sizes and offset all become markers; otherwise only those
    // that do not fit. The disk numbers keep their values up to 0xFFFF.
    const bool forced = FOpt.zip64;
    AppendEndRecord(e, {.ThisDisk = static_cast<uint16_t>(std::min<uint32_t>(disk, 0xFFFF)),
                        .DirDisk = static_cast<uint16_t>(std::min<uint32_t>(FLayout.centralDisk, 0xFFFF)),
                        .EntriesHere = forced || onLastDisk >= 0xFFFF ? kZip64Marker16 : static_cast<uint16_t>(onLastDisk),
                        .Entries = forced || (need64 && total >= 0xFFFF) ? kZip64Marker16 : static_cast<uint16_t>(total),
                        .DirSize = forced ? kZip64Marker32 : Clamp32(dirSize),
                        .DirOffset = forced ? kZip64Marker32 : Clamp32(dirOffset),
                        .CommentLength = static_cast<uint16_t>(FOpt.comment.size())});
    PutText(e, FOpt.comment);
    FOut.Write(e);
    Mark();
  }

  const WriterOptions& FOpt;
  WriterHooks& FHooks;
  DiskFiles FOut;
  std::unique_ptr<TEncryption> FEnc;
  Layout FLayout;
  // the data of one member at a time, in pieces: allocated once for all members
  MemberEncoder FEncoder{kChunk};
  // stopped before the files are removed (declared after FOut)
  std::unique_ptr<MemberPool> FPool;
};

}  // namespace

Layout WriteZip(const DiskTarget& target, const WriterOptions& options, const std::vector<Entry>& entries,
                WriterHooks* hooks) {
  WriterHooks none;
  Writer w(target, options, hooks ? *hooks : none);
  return w.Run(entries, hooks ? 1 : options.jobs);
}

std::filesystem::path SegmentPath(const std::filesystem::path& main, uint32_t n) {
  char ext[16];
  // Two digits at least, more when needed: n = 99 gives .z100.
  std::snprintf(ext, sizeof ext, ".z%02u", n + 1);
  std::filesystem::path p = main;
  p.replace_extension(ext);
  return p;
}

}  // namespace kv::zipw
