// The test archive writer (see mkzip.h): members and damage turned into the product writer's
// entries and hooks.
#include "tools/mkzip/mkzip.h"

#include <algorithm>
#include <cstdio>

#include "platform/bytes.h"
#include "platform/errors.h"
#include "platform/file_io.h"
#include "zipformat/codec.h"

namespace kv::mkzip {

namespace fsys = std::filesystem;

namespace {

// Makes its data while it is read, so a huge member needs no buffer of its size. A new object for
// the same member gives the same bytes again, since its generator starts afresh from the seed.
class GeneratedData : public zipw::EntryReader {
 public:
  GeneratedData(const Member& m) : FGen(MakeGenerator(m.genKind, m.genSeed)), FSize(m.genSize) {}
  uint64_t Size() const override { return FSize; }
  size_t Read(uint8_t* p, size_t n) override {
    // Cut to what is left, in 64 bits before the cast; at the end n becomes 0, and so does the
    // result.
    n = static_cast<size_t>(std::min<uint64_t>(n, FSize - FDone));
    FGen->Fill(p, n);
    FDone += n;
    return n;
  }

 private:
  std::unique_ptr<DataGen> FGen;
  uint64_t FSize;
  uint64_t FDone = 0;
};

std::unique_ptr<zipw::EntryReader> OpenSource(const Member& m) {
  // generated wins over file, and file over data; a member with none of them reads as its empty
  // data.
  if (m.generated) return std::make_unique<GeneratedData>(m);
  if (!m.file.empty()) return zipw::FileReader(zipw::PathText(m.file));
  return zipw::MemoryReader(m.data);
}

// The faults of Damage, the forced disk numbers and the end-record overrides.
class Faults : public zipw::WriterHooks {
 public:
  // Keeps references to the options and members, so both must outlive this object. The hooks look
  // a member up by index, so the entries must stand in the same order as the members.
  Faults(const Options& o, const std::vector<Member>& members)
      : FOpt(o), FMembers(members), FFlipped(members.size(), false) {}

  void NameField(size_t index, std::string& field) override {
    if (Is(index, Damage::EmptyNameField)) field.clear();
  }
  void Ciphertext(size_t index, uint8_t* p, size_t n, bool authCode) override {
    // the first ciphertext byte; an empty member has none, so its authentication code takes the flip
    if (Is(index, Damage::FlipCiphertext) && !FFlipped[index] && n > 0) {
      // FFlipped limits the change to one byte per member, even if the ciphertext arrives in
      // several pieces; an empty piece does not use the flip up.
      p[0] ^= 0x01;
      FFlipped[index] = true;
    }
  }
  void NameBlob(size_t index, std::vector<uint8_t>& blob, size_t headerSize) override {
    if (Is(index, Damage::FlipNameBlob)) blob[headerSize] ^= 0x01;
  }
  void CentralExtra(size_t index, std::vector<uint8_t>& extra) override {
    if (Is(index, Damage::NoNameField)) RemoveField(extra, kTagEncryptedName);
    if (Is(index, Damage::ExtraPastArea)) {
      const uint8_t filler[2] = {0, 0};
      // An empty area has no size field to raise, so a field is made first.
      if (extra.empty()) AppendExtraField(extra, 0x7777, filler, sizeof filler);
      // the last field: find its header by walking the fields
      size_t pos = 0, last = 0;
      while (pos + kExtraFieldHeaderSize <= extra.size()) {
        last = pos;
        pos += kExtraFieldHeaderSize + LoadLE16(&extra[pos + xf::kDataSize]);
      }
      uint8_t* size = &extra[last + xf::kDataSize];
      // The last field now claims 100 bytes more than it did: the 2-byte filler states 102, which
      // runs past the end of the area.
      StoreLE16(size, static_cast<uint16_t>(LoadLE16(size) + 100));
    }
    if (Is(index, Damage::ExtraStrayBytes)) {
      // Two bytes are too few for the 4-byte header of a field.
      extra.push_back(0x01);
      extra.push_back(0x00);
    }
  }
  void CentralHeader(size_t index, std::vector<uint8_t>& header) override {
    if (Is(index, Damage::CentralSignature)) header[cdh::kSignature] ^= 0x01;  // 0x02014b51
    if (Is(index, Damage::Method12)) StoreLE16(&header[cdh::kMethod], 12);
    // 0xFFFF means that no disk number is forced.
    if (FMembers[index].disk != 0xFFFF) StoreLE16(&header[cdh::kDisk], FMembers[index].disk);
  }
  bool EndEntryCount(uint64_t& count) override {
    // 0 is a valid forced count; a negative value leaves the writer's own count.
    if (FOpt.entryCountOverride < 0) return false;
    count = static_cast<uint64_t>(FOpt.entryCountOverride);
    return true;
  }
  void Zip64Locator(std::vector<uint8_t>& locator) override {
    if (FOpt.breakLocator) locator[z64loc::kSignature] ^= 0x01;  // 0x07064b51
  }

 private:
  bool Is(size_t index, Damage d) const { return FMembers[index].damage == d; }

  static void RemoveField(std::vector<uint8_t>& extra, uint16_t tag) {
    size_t pos = 0;
    while (pos + kExtraFieldHeaderSize <= extra.size()) {
      const size_t end =
          std::min(extra.size(), pos + kExtraFieldHeaderSize + LoadLE16(&extra[pos + xf::kDataSize]));
      if (LoadLE16(&extra[pos + xf::kTag]) == tag) {
        // pos stays put, as the next field slides into this place; repeated tags are removed too.
        // end is capped for a field that claims more than the area holds.
        extra.erase(extra.begin() + static_cast<std::ptrdiff_t>(pos), extra.begin() + static_cast<std::ptrdiff_t>(end));
      } else {
        pos = end;
      }
    }
  }

  const Options& FOpt;
  const std::vector<Member>& FMembers;
  std::vector<bool> FFlipped;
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

fsys::path SegmentPath(const fsys::path& out, uint32_t n) { return zipw::SegmentPath(out, n); }

uint32_t DosTime(int year, int month, int day, int hour, int minute, int second) {
  // Packs 7 bits of year since 1980, 4 of month and 5 of day, then 5 of hour, 6 of minute and 5 of
  // half seconds. 12:34:45 gives 12 << 11 | 34 << 5 | 22 = 0x6456, so an odd second is lost. The
  // year must lie in 1980 to 2107.
  const uint32_t date = static_cast<uint32_t>(((year - 1980) << 9) | (month << 5) | day);
  const uint32_t time = static_cast<uint32_t>((hour << 11) | (minute << 5) | (second / 2));
  return (date << 16) | time;
}

Layout WriteZip(const fsys::path& out, const Options& options, const std::vector<Member>& members) {
  std::vector<zipw::Entry> entries;
  entries.reserve(members.size());
  for (const Member& m : members) {
    entries.push_back(m);
    // Captures a reference to the element of members, not a copy, so members must live until the
    // writer is done. Each call of open makes a new reader.
    entries.back().open = [&m] { return OpenSource(m); };
  }
  // A split set is written as segments only; the last one becomes the main file at the end.
  const bool split = options.splitSize > 0;
  zipw::DiskTarget target;
  target.file = [&](uint32_t disk) { return split ? SegmentPath(out, disk) : out; };
  Faults faults(options, members);
  Layout layout = zipw::WriteZip(target, options, entries, &faults);
  if (split) {
    // Waits until the whole set is written, when the last segment is known.
    if (!MoveFileW_(zipw::PathText(layout.files.back()), zipw::PathText(out), true)) {
      // Read first, because the deletes below may overwrite the last error.
      const uint32_t error = GetLastOsError();
      for (const auto& f : layout.files) DeleteFileW_(zipw::PathText(f));
      zipw::FailWithCode("cannot rename the last segment to", zipw::PathText(out), error);
    }
    layout.files.back() = out;
  }
  return layout;
}

}  // namespace kv::mkzip
