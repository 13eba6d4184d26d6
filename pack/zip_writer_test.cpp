#include "pack/zip_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>

#include "pack/member_encoder.h"
#include "platform/bytes.h"
#include "testsupport/temp_dir.h"

namespace kv::zipw {
namespace {

namespace fsys = std::filesystem;
using test::FileSystemTest;
using test::FromPath;
using test::WriteFile;

// Delivers size bytes of a pattern, then fails: a source that breaks in the middle of a member.
class FailingReader : public EntryReader {
 public:
  // failAt is an offset in the data; a read that would go past it throws, one that ends exactly
  // there succeeds.
  FailingReader(uint64_t size, uint64_t failAt) : FSize(size), FFailAt(failAt) {}
  uint64_t Size() const override { return FSize; }
  size_t Read(uint8_t* p, size_t n) override {
    // Cut to what is left, so a finished source returns 0, which the writer takes as the end.
    n = static_cast<size_t>(std::min<uint64_t>(n, FSize - FDone));
    // Tested before anything is copied: with size 5000 and failAt 100, a request for the whole
    // member throws and delivers none of it.
    if (FDone + n > FFailAt) throw ZipWriteError("source failed");
    // The pattern depends on the position alone, not on how the reads are divided: byte 37 is 259
    // mod 256 = 3.
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>((FDone + i) * 7);
    FDone += n;
    return n;
  }

 private:
  uint64_t FSize, FFailAt, FDone = 0;
};

// The default failAt lies beyond every size, so such a source does not fail. Each call of open
// makes a fresh reader, so copies of an entry share no state.
Entry Sized(const std::string& name, uint64_t size, uint64_t failAt = UINT64_MAX) {
  Entry e;
  e.name = name;
  e.open = [size, failAt] { return std::make_unique<FailingReader>(size, failAt); };
  return e;
}

std::vector<fsys::path> Listing(const fsys::path& dir) {
  std::vector<fsys::path> files;
  // The iterator's order is unspecified, hence the sort before lists are compared.
  for (const auto& e : fsys::directory_iterator(dir)) files.push_back(e.path().filename());
  std::sort(files.begin(), files.end());
  return files;
}

class ZipWriterTest : public FileSystemTest {
 protected:
  DiskTarget Target(bool createNew = false) {
    DiskTarget t;
    const fsys::path dir = tmp.path();
    // The lambda holds its own copy of the directory, as the target outlives this function.
    t.file = [dir](uint32_t disk) { return dir / ("disk" + std::to_string(disk)); };
    t.createNew = createNew;
    return t;
  }
};

std::string ReadAll(EntryReader& r, size_t piece) {
  std::string out;
  std::vector<uint8_t> buf(piece);
  for (size_t n; (n = r.Read(buf.data(), buf.size())) != 0;) out.append(buf.begin(), buf.begin() + n);
  return out;
}

#ifdef __linux__
// Files in /proc report the size 0 and have content: they are read to their end.
TEST(FileReaderTest, ProcFileReportingSizeZeroIsReadToItsEnd) {
  std::error_code ec;
  if (fsys::file_size("/proc/version", ec) != 0 || ec) GTEST_SKIP() << "no /proc/version reporting 0 bytes";
  auto r = FileReader(u"/proc/version");
  EXPECT_EQ(r->Size(), 0u);
  EXPECT_FALSE(r->SizeIsExact());
  // Pieces of 7 bytes take several reads, so the reader has to go on although the announced size
  // is 0.
  const std::string text = ReadAll(*r, 7);
  EXPECT_NE(text.find("Linux"), std::string::npos) << text;
}
#endif

TEST_F(ZipWriterTest, FileThatChangesWhilePackedIsRefusedWithItsName) {
  const fsys::path name = tmp.path() / "growing.txt";
  WriteFile(name, std::string(100, 'a'));
  auto r = FileReader(FromPath(name));
  std::vector<uint8_t> buf(40);
  // Leaves 60 of the 100 bytes unread, so the change happens in the middle of the file.
  ASSERT_EQ(r->Read(buf.data(), buf.size()), 40u);
  WriteFile(name, std::string(300, 'b'));  // rewritten in place: same file, new size and time
  try {
    ReadAll(*r, 40);
    FAIL() << "no exception";
  } catch (const ZipWriteError& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("growing.txt"), std::string::npos) << what;
    EXPECT_NE(what.find("changed while it was packed"), std::string::npos) << what;
  }
  // unchanged, it is read whole, also past a size announced too small
  const fsys::path fixed = tmp.path() / "fixed.txt";
  WriteFile(fixed, std::string(5000, 'c'));
  auto whole = FileReader(FromPath(fixed));
  // 5000 is no multiple of 333: 15 full pieces and a last one of 5 bytes.
  EXPECT_EQ(ReadAll(*whole, 333), std::string(5000, 'c'));
}

TEST_F(ZipWriterTest, AFailedWriteRemovesEveryFileItMade) {
  struct Case {
    const char* name;
    uint64_t split;
    std::vector<Entry> entries;
  } cases[] = {
      {"the first member fails", 0, {Sized("a", 5000, 100)}},
      {"the second member's data source cannot be opened", 0,
       {Sized("a", 10), Entry{"b", [] { return std::unique_ptr<EntryReader>(FileReader(u"/no/such/file")); }}}},
      {"a split set fails on its fourth segment", 65536,
       {Sized("a", 150000), Sized("b", 100000, 60000)}},
      {"a member ends sooner than announced", 0, {Sized("a", 100), Entry{"b", [] {
          // Announces 10 bytes and ends at once, which only the writer's comparison of the sizes
          // can notice.
          struct Short : EntryReader {
            uint64_t Size() const override { return 10; }
            size_t Read(uint8_t*, size_t) override { return 0; }
          };
          return std::unique_ptr<EntryReader>(std::make_unique<Short>());
        }}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriterOptions o;
    // With a password and encrypted names, the failures happen while the cipher is in use too.
    o.password = "pw";
    o.encryptNames = true;
    o.splitSize = c.split;
    EXPECT_THROW(WriteZip(Target(), o, c.entries), ZipWriteError);
    // The directory must be empty again after each case, which also gives the next one a clean
    // start.
    EXPECT_EQ(Listing(tmp.path()), std::vector<fsys::path>{});
  }
}

TEST_F(ZipWriterTest, ErrorsNameTheFileAndTheSystemReason) {
  WriterOptions o;
  try {
    WriteZip(Target(), o, {Entry{"x", [] { return FileReader(u"/no/such/file"); }}});
    FAIL() << "no exception";
  } catch (const ZipWriteError& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("/no/such/file"), std::string::npos) << what;
    EXPECT_NE(what.find("(0x00000003)"), std::string::npos) << what;  // path not found
  }
}

TEST_F(ZipWriterTest, ExclusiveTargetsNeverReplaceAFile) {
  test::WriteFile(tmp.fs("disk0"), std::string("someone's file"));
  WriterOptions o;
  EXPECT_THROW(WriteZip(Target(true), o, {Sized("a", 10)}), ZipWriteError);
  // The old content also shows that the cleanup spares a file the writer did not create.
  EXPECT_EQ(test::ReadFile(tmp.fs("disk0")), test::Bytes("someone's file"));
  // an ordinary target replaces it
  EXPECT_EQ(WriteZip(Target(false), o, {Sized("a", 10)}).files, std::vector<fsys::path>{tmp.fs("disk0")});
}

TEST_F(ZipWriterTest, SplitSetGoesToTheTargetsFiles) {
  WriterOptions o;
  o.splitSize = 65536;
  const Layout l = WriteZip(Target(), o, {Sized("a", 100000), Sized("b", 100000)});
  // The stored data alone are 200000 bytes and three segments hold 196608, so a fourth is needed.
  ASSERT_EQ(l.files.size(), 4u);
  for (uint32_t d = 0; d < 4; ++d) {
    EXPECT_EQ(l.files[d], tmp.path() / ("disk" + std::to_string(d)));
    EXPECT_LE(fsys::file_size(l.files[d]), 65536u);
  }
  EXPECT_EQ(Listing(tmp.path()).size(), 4u);
}

TEST_F(ZipWriterTest, Zip64EndRecordsOnlyWhenTheEntryCountNeedsThem) {
  // 0xFFFF entries do not fit the classic end record's count, which keeps 0xFFFF for "see ZIP64".
  for (uint64_t count : {0xFFFEull, 0xFFFFull}) {
    SCOPED_TRACE(count);
    // Empty members keep this many entries cheap. They all share one name, which the writer does
    // not object to.
    std::vector<Entry> entries(count, Sized("e", 0));
    WriterOptions o;
    const Layout l = WriteZip(Target(), o, entries);
    EXPECT_EQ(l.zip64End, count == 0xFFFF);
    const auto bytes = test::ReadFile(l.files.back());
    ASSERT_GE(bytes.size(), 22u);
    // Without an archive comment the classic end record is the last 22 bytes of the file.
    const uint8_t* end = bytes.data() + bytes.size() - 22;
    EXPECT_EQ(LoadLE32(end), 0x06054b50u);
    // One comparison serves both cases: for 0xFFFF entries the marker equals the count.
    EXPECT_EQ(LoadLE16(end + 10), static_cast<uint16_t>(count));
  }
}

// The method of the member whose local header is at h: the header's, or the AES field's.
int MethodAt(const uint8_t* h) {
  const int method = LoadLE16(h + 8);
  if (method != 99) return method;
  const uint8_t* extra = h + 30 + LoadLE16(h + 26);
  const uint8_t* end = extra + LoadLE16(h + 28);
  for (const uint8_t* p = extra; p + 4 <= end; p += 4 + LoadLE16(p + 2)) {
    if (LoadLE16(p) == 0x9901) return LoadLE16(p + 4 + 5);
  }
  return -1;
}

TEST_F(ZipWriterTest, DeflateIsKeptOnlyWhereItShrinksTheMember) {
  std::mt19937 random(7);
  auto noise = [&](size_t n) {
    std::vector<uint8_t> b(n);
    for (uint8_t& c : b) c = static_cast<uint8_t>(random());
    return b;
  };
  auto text = [](size_t n) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>("the quick brown fox "[i % 20]);
    return b;
  };
  auto join = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const struct Data {
    const char* name;
    std::vector<uint8_t> bytes;
    int method;  // with storeUnshrunk
  } data[] = {
      {"random", noise(40000), 0},
      {"text", text(40000), 8},
      {"empty", {}, 0},
      {"one byte", {'x'}, 0},
      {"random, exactly the sample", noise(kMethodSample), 0},
      {"random, larger than the sample", noise(kMethodSample * 2 + 12345), 0},
      // a member larger than the sample is judged by its first kMethodSample bytes
      {"text, then random", join(text(kMethodSample), noise(kMethodSample)), 8},
      {"random, then text", join(noise(kMethodSample), text(kMethodSample)), 0},
  };
  std::vector<Entry> entries;
  for (const Data& d : data) {
    Entry e;
    e.name = d.name;
    e.open = [&d] { return MemoryReader(d.bytes); };
    e.sizeHint = d.bytes.size();
    entries.push_back(std::move(e));
  }
  for (const bool encrypted : {false, true}) {
    for (const int jobs : {1, 4}) {
      for (const bool storeUnshrunk : {false, true}) {
        SCOPED_TRACE(std::string(encrypted ? "AES" : "plain") + ", jobs " + std::to_string(jobs) +
                     (storeUnshrunk ? ", stored where deflate does not shrink" : ", deflate always"));
        WriterOptions o;
        o.method = 8;
        o.storeUnshrunk = storeUnshrunk;
        o.jobs = jobs;
        if (encrypted) o.password = "pw";
        const Layout l = WriteZip(Target(), o, entries);
        const auto bytes = test::ReadFile(l.files.back());
        ASSERT_EQ(l.entries.size(), std::size(data));
        for (size_t i = 0; i < std::size(data); ++i) {
          SCOPED_TRACE(data[i].name);
          const Layout::Entry& e = l.entries[i];
          const int method = storeUnshrunk ? data[i].method : 8;
          EXPECT_EQ(MethodAt(bytes.data() + e.localOffset), method);
          EXPECT_EQ(LoadLE16(bytes.data() + e.centralOffset + 10), encrypted ? 99 : method);
          EXPECT_EQ(e.usize, data[i].bytes.size());
          const uint64_t payload = e.csize - (encrypted ? 28 : 0);  // salt, verifier and code (AES-256)
          if (method == 0) {
            EXPECT_EQ(payload, e.usize);
          } else if (storeUnshrunk) {
            EXPECT_LT(payload, e.usize);
          }
        }
      }
    }
  }
}

TEST(SegmentPathTest, ExtensionBecomesTheSegmentNumber) {
  EXPECT_EQ(SegmentPath("dir/set.zip", 0), fsys::path("dir/set.z01"));
  EXPECT_EQ(SegmentPath("dir/set.zip", 11), fsys::path("dir/set.z12"));
  // A name without an extension gets the segment's appended.
  EXPECT_EQ(SegmentPath("set", 0), fsys::path("set.z01"));
}

}  // namespace
}  // namespace kv::zipw
