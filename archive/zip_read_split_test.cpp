// Split sets read as written: members placed in their own files, whatever lies next to a place
// where two files meet, and a missing file costing only the members that touch it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/zip_read.h"
#include "testsupport/temp_dir.h"
#include "tools/mkzip/mkzip.h"

namespace kv {
namespace {

using namespace kv::test;
namespace mk = kv::mkzip;
namespace fsys = std::filesystem;

constexpr int32_t kNone = 0;
constexpr int32_t kErrRead = 0x4104;
constexpr int32_t kErrSegment = 0x4124;
constexpr uint8_t kSpanMarker[4] = {0x50, 0x4B, 0x07, 0x08};

void Put16(std::vector<uint8_t>& b, uint64_t at, uint64_t v) {
  b.at(at) = static_cast<uint8_t>(v);
  b.at(at + 1) = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& b, uint64_t at, uint64_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}
uint64_t Get16(const std::vector<uint8_t>& b, uint64_t at) { return b.at(at) | b.at(at + 1) << 8; }

// A single-file archive and where its records lie: each member's local header (with name and
// extra field) and its whole extent to the end of its stored bytes, and each directory header.
struct Archive {
  std::vector<uint8_t> bytes;
  struct Range {
    uint64_t start, end;
    bool Inside(uint64_t p) const { return p > start && p < end; }  // strictly: the range is cut
  };
  std::vector<Range> localHeaders, members, centralHeaders;
  uint64_t centralStart = 0;
  std::vector<std::vector<uint8_t>> data;  // each member's content
};

Archive Describe(const std::vector<uint8_t>& bytes, const mk::Layout& layout) {
  Archive a;
  a.bytes = bytes;
  a.centralStart = layout.centralOffset;
  for (const auto& e : layout.entries) {
    const uint64_t o = e.localOffset;
    const uint64_t header = 30 + Get16(bytes, o + 26) + Get16(bytes, o + 28);
    a.localHeaders.push_back({o, o + header});
    a.members.push_back({o, o + header + e.csize});
    const uint64_t c = e.centralOffset;
    a.centralHeaders.push_back({c, c + 46 + Get16(bytes, c + 28) + Get16(bytes, c + 30) + Get16(bytes, c + 32)});
  }
  return a;
}

// The archive cut into files at the given positions (ascending, each below the end record), as a
// splitter makes a set of it: the first file opens with the spanning marker, each directory entry
// and the end record name the file and offset of what they point to. The bytes themselves stay.
std::vector<std::vector<uint8_t>> Cut(const Archive& a, const std::vector<uint64_t>& cuts) {
  std::vector<uint8_t> b = a.bytes;
  // (file, offset in it) of a position of the single file
  auto place = [&](uint64_t p, uint16_t& file, uint64_t& offset) {
    file = 0;
    while (file < cuts.size() && p >= cuts[file]) ++file;
    offset = file == 0 ? p + 4 : p - cuts[file - 1];
  };
  for (size_t i = 0; i < a.localHeaders.size(); ++i) {
    uint16_t file;
    uint64_t offset;
    place(a.localHeaders[i].start, file, offset);
    Put16(b, a.centralHeaders[i].start + 34, file);
    Put32(b, a.centralHeaders[i].start + 42, offset);
  }
  const uint64_t end = b.size() - 22;
  uint16_t file;
  uint64_t offset;
  place(a.centralStart, file, offset);
  Put16(b, end + 4, cuts.size());
  Put16(b, end + 6, file);
  Put32(b, end + 16, offset);
  std::vector<std::vector<uint8_t>> files;
  uint64_t from = 0;
  for (size_t n = 0; n <= cuts.size(); ++n) {
    const uint64_t to = n < cuts.size() ? cuts[n] : b.size();
    std::vector<uint8_t> f;
    if (n == 0) f.assign(std::begin(kSpanMarker), std::end(kSpanMarker));
    f.insert(f.end(), b.begin() + static_cast<ptrdiff_t>(from), b.begin() + static_cast<ptrdiff_t>(to));
    files.push_back(std::move(f));
    from = to;
  }
  return files;
}

class SplitSetTest : public FileSystemTest {
 protected:
  // A small archive with encrypted names: an AE-2 deflated member, an AE-1 stored one (30,000
  // bytes in the e2e report; here a few hundred do) and a tiny AE-2 one, so a cut passes through
  // every kind of record, salt, verifier, data and authentication code.
  Archive Small() {
    mk::Options o;
    o.password = "secret";
    o.keyMode = 1;  // the cheapest key: the sweep opens the set at every byte
    o.encryptNames = true;
    std::vector<mk::Member> members;
    std::vector<uint8_t> text(300), noise(150);
    mk::MakeGenerator(mk::GenKind::Text, 3)->Fill(text.data(), text.size());
    mk::MakeGenerator(mk::GenKind::Random, 4)->Fill(noise.data(), noise.size());
    members.push_back(mk::Member::Bytes("a/deflated.txt", text));
    members.back().method = 8;
    members.push_back(mk::Member::Bytes("stored-ae1.bin", noise));
    members.back().method = 0;
    members.back().aesVersion = 1;
    members.push_back(mk::Member::Bytes("t", {'x', 'y'}));
    const mk::Layout layout = mk::WriteZip(tmp.fs("one.zip"), o, members);
    Archive a = Describe(ReadFile(tmp.fs("one.zip")), layout);
    a.data = {text, noise, {'x', 'y'}};
    fsys::remove(tmp.fs("one.zip"));
    return a;
  }
  // Writes the files as set.z01, ... and set.zip; file number missing (if any) is left out.
  fsys::path WriteSet(const std::vector<std::vector<uint8_t>>& files, int missing = -1) {
    for (size_t n = 0; n < files.size(); ++n) {
      const fsys::path p = n + 1 == files.size() ? tmp.fs("set.zip") : mk::SegmentPath(tmp.fs("set.zip"), n);
      fsys::remove(p);
      if (static_cast<int>(n) != missing) WriteFile(p, files[n]);
    }
    return tmp.fs("set.zip");
  }
  struct Run {
    int32_t directoryCode = 0;
    std::vector<int32_t> codes;
    std::vector<String> missing;  // the segment file each failure names
    std::vector<std::vector<uint8_t>> data;
  };
  // Reads the directory, then extracts every member in order through one reader, as the unpacking
  // run does (overlaps refused, data keys derived ahead).
  Run ExtractAll(const fsys::path& zip, size_t count) {
    Run run;
    fsys::remove_all(tmp.fs("out"));
    fsys::create_directories(tmp.fs("out"));
    TZipRead r(FromPath(zip), "secret", 1, 0);
    try {
      r.ReadDirectory(nullptr);
    } catch (const EZipError& e) {
      run.directoryCode = e.ZipError;
      return run;
    }
    EXPECT_EQ(static_cast<size_t>(r.Directory().Count()), count);
    r.SetRefuseOverlaps(true);
    TDestFolder folder;
    EXPECT_EQ(folder.Open(tmp.file("out")), 0u);
    for (int32_t i = 0; i < r.Directory().Count(); ++i) {
      const std::string name = "m" + std::to_string(i);
      int32_t code = kNone;
      String missing;
      try {
        r.ExtractToFolder(i, folder, Utf8ToString(name), tmp.file("out/" + name), false);
      } catch (const EZipError& e) {
        code = e.ZipError;
        missing = e.CausePath;
      }
      run.codes.push_back(code);
      run.missing.push_back(missing);
      run.data.push_back(code == kNone ? ReadFile(tmp.fs("out/" + name)) : std::vector<uint8_t>());
    }
    return run;
  }
};

// One place where two files meet, swept through the set at every byte: members read in order come
// out byte for byte wherever the cut falls (also when the member before ends exactly at the end of
// a file and the next one's header opens the next file), except that a header is read in its own
// file: a cut inside a local header makes that member unreadable, and one inside a directory
// header fails the directory read.
TEST_F(SplitSetTest, OneBoundaryAtEveryPosition) {
  const Archive a = Small();
  const size_t count = a.members.size();
  const uint64_t last = a.bytes.size() - 22;  // the end record stays whole in the main file
  for (uint64_t cut = 1; cut <= last; ++cut) {
    SCOPED_TRACE(testing::Message() << "files meet at byte " << cut << " of " << a.bytes.size());
    const Run run = ExtractAll(WriteSet(Cut(a, {cut})), count);
    bool directoryCut = false;
    for (const auto& h : a.centralHeaders) directoryCut = directoryCut || h.Inside(cut);
    if (directoryCut) {
      EXPECT_EQ(run.directoryCode, kErrRead);
      continue;
    }
    ASSERT_EQ(run.directoryCode, kNone);
    ASSERT_EQ(run.codes.size(), count);
    for (size_t i = 0; i < count; ++i) {
      SCOPED_TRACE(testing::Message() << "member " << i);
      if (a.localHeaders[i].Inside(cut)) {
        EXPECT_EQ(run.codes[i], kErrRead);
      } else {
        EXPECT_EQ(run.codes[i], kNone);
        EXPECT_EQ(run.data[i], a.data[i]);
      }
    }
    if (HasFailure()) break;  // one position tells the fault; the rest would repeat it
  }
}

// A missing file costs only the members that touch it: each member wholly in the files present
// comes out as from the whole set, also after one that ran into the missing file, and every other
// member fails naming that file.
TEST_F(SplitSetTest, MissingSegmentCostsOnlyTheMembersTouchingIt) {
  const Archive a = Small();
  const size_t count = a.members.size();
  // four files: the first member from the first into the second, the second member wholly in the
  // third, the last member and the directory in the main file
  const std::vector<uint64_t> cuts = {a.members[0].start + 60, a.members[1].start, a.members[2].start};
  const auto files = Cut(a, cuts);
  ASSERT_EQ(files.size(), 4u);
  for (int missing : {0, 1, 2}) {
    SCOPED_TRACE(testing::Message() << "set.z0" << missing + 1 << " missing");
    const uint64_t gone0 = missing == 0 ? 0 : cuts[missing - 1], gone1 = cuts[missing];
    const Run run = ExtractAll(WriteSet(files, missing), count);
    ASSERT_EQ(run.directoryCode, kNone);
    ASSERT_EQ(run.codes.size(), count);
    for (size_t i = 0; i < count; ++i) {
      SCOPED_TRACE(testing::Message() << "member " << i);
      if (a.members[i].start < gone1 && a.members[i].end > gone0) {
        EXPECT_EQ(run.codes[i], kErrSegment);
        EXPECT_EQ(run.missing[i], FromPath(mk::SegmentPath(tmp.fs("set.zip"), static_cast<uint32_t>(missing))));
      } else {
        EXPECT_EQ(run.codes[i], kNone);
        EXPECT_EQ(run.data[i], a.data[i]);
      }
    }
  }
}

}  // namespace
}  // namespace kv
