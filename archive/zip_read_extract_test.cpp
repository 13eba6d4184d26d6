#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "archive/zip_read.h"
#include "archive/zip_read_test_util.h"
#include "fs/file_attrs.h"
#include "fs/file_data.h"
#include "fs/file_times.h"
#include "testsupport/temp_dir.h"
#include "tools/mkzip/mkzip.h"

namespace kv {
namespace {

using namespace kv::test;
namespace mk = kv::mkzip;
namespace fsys = std::filesystem;

constexpr int32_t kNone = 0;
constexpr int32_t kErrRead = 0x4104;
constexpr int32_t kErrCreateDest = 0x4201;
constexpr int32_t kErrPassword = 0x410B;
constexpr int32_t kErrSize = 0x4115;
constexpr int32_t kErrContent = 0x411E;
constexpr int32_t kErrRefMissing = 0x420E;
constexpr int32_t kErrTimestamps = 0x420F;
constexpr int32_t kErrSegment = 0x4124;
constexpr int32_t kErrCancelled = 0x4180;

std::vector<uint8_t> Generated(uint64_t size, mk::GenKind kind, uint64_t seed = 1) {
  std::vector<uint8_t> d(size);
  mk::MakeGenerator(kind, seed)->Fill(d.data(), d.size());
  return d;
}

// The EZipError code of f(), 0 when it returned.
template <class F>
int32_t CodeOf(F&& f, String* message = nullptr, String* sysMsg = nullptr) {
  try {
    f();
  } catch (const EZipError& e) {
    if (message) *message = e.Message();
    if (sysMsg) *sysMsg = e.SysErrorMsg;
    return e.ZipError;
  }
  return kNone;
}

// The archive's temporary folder can be chosen from outside, and its prepared keys looked at.
class TestReader : public TZipRead {
 public:
  using TZipRead::TZipRead;
  using TZip::SetZipTempDir;
  // Whether a key for this salt under key mode 3 is prepared.
  bool KeyPrepared(const std::vector<uint8_t>& salt) const { return FKeys->Has(salt.data(), 3); }
  int32_t DecryptorKeyMode() const { return FEncryption->KeyMode(); }
};

// The first 16 stored bytes of every member (the salt of an encrypted one), read from the
// archive's files as if they were one (a salt may run on into the next segment file). Read before
// a reader opens the archive: on Windows its handle does not share the main file.
std::vector<std::vector<uint8_t>> SaltsOf(const mk::Layout& layout) {
  std::vector<uint8_t> joined;
  std::vector<uint64_t> fileStart;
  for (const auto& file : layout.files) {
    fileStart.push_back(joined.size());
    const auto bytes = ReadFile(file);
    joined.insert(joined.end(), bytes.begin(), bytes.end());
  }
  std::vector<std::vector<uint8_t>> salts;
  for (const auto& e : layout.entries) {
    const uint64_t at = fileStart.at(e.disk) + e.localOffset;
    if (at + 30 > joined.size()) ADD_FAILURE() << "no local header at " << at;
    if (at + 30 > joined.size()) return salts;
    const uint64_t start = at + 30 + (joined[at + 26] | joined[at + 27] << 8) + (joined[at + 28] | joined[at + 29] << 8);
    if (start + 16 > joined.size()) ADD_FAILURE() << "no salt at " << start;
    if (start + 16 > joined.size()) return salts;
    salts.emplace_back(joined.begin() + static_cast<ptrdiff_t>(start), joined.begin() + static_cast<ptrdiff_t>(start + 16));
  }
  return salts;
}

class ZipExtractTest : public FileSystemTest {
 protected:
  fsys::path Write(const std::string& name, const mk::Options& o, const std::vector<mk::Member>& m,
                   mk::Layout* layout = nullptr) {
    const auto p = tmp.fs(name);
    const mk::Layout l = mk::WriteZip(p, o, m);
    if (layout) *layout = l;
    return p;
  }
  static mk::Options Aes(int keyMode = 3, int ae = 2, int method = 8) {
    mk::Options o;
    o.password = "secret";
    o.keyMode = keyMode;
    o.aesVersion = ae;
    o.method = method;
    o.encryptNames = true;
    return o;
  }
  static mk::Options Plain(int method = 8) {
    mk::Options o;
    o.encryptData = false;
    o.method = method;
    return o;
  }
  std::unique_ptr<TestReader> Open(const fsys::path& zip, const RawByteString& password, int keyMode = 3,
                                 int32_t bufSize = 0) {
    auto r = std::make_unique<TestReader>(FromPath(zip), password, keyMode, bufSize);
    r->ReadDirectory(nullptr);
    return r;
  }
  // Extracts member i to out/<name> and gives the code.
  int32_t Extract(TZipRead& r, int32_t i, const std::string& name, bool resetArchiveBit = false) {
    fsys::create_directories(tmp.fs("out"));
    return CodeOf([&] { r.ExtractToFile(i, tmp.file("out/" + name), resetArchiveBit); });
  }
  // Extracts member i to out/<name> through the folder road of the command line, which derives the
  // data keys of the members ahead.
  int32_t ExtractIn(TZipRead& r, int32_t i, const std::string& name) {
    fsys::create_directories(tmp.fs("out"));
    TDestFolder folder;
    EXPECT_EQ(folder.Open(tmp.file("out")), 0u);
    return CodeOf([&] { r.ExtractToFolder(i, folder, Utf8ToString(name), tmp.file("out/" + name), false); });
  }
  struct Outcome {
    int32_t code = 0;
    String message, sys;
    bool written = false;
    std::vector<uint8_t> data;
    bool operator==(const Outcome&) const = default;
  };
  // Extracts members [0, count) in order into a fresh folder: through the folder road (keys
  // derived ahead in batches), or with ExtractToFile (each key derived by its worker).
  std::vector<Outcome> ExtractAll(TZipRead& r, int32_t count, bool folderRoad) {
    const std::string dir = folderRoad ? "out" : "ref";
    fsys::remove_all(tmp.fs(dir));
    fsys::create_directories(tmp.fs(dir));
    TDestFolder folder;
    EXPECT_EQ(folder.Open(tmp.file(dir)), 0u);
    std::vector<Outcome> all;
    for (int32_t i = 0; i < count; ++i) {
      const std::string name = "m" + std::to_string(i);
      const String file = tmp.file(dir + "/" + name);
      Outcome o;
      o.code = CodeOf(
          [&] {
            if (folderRoad) {
              r.ExtractToFolder(i, folder, Utf8ToString(name), file, false);
            } else {
              r.ExtractToFile(i, file, false);
            }
          },
          &o.message, &o.sys);
      o.written = fsys::exists(tmp.fs(dir + "/" + name));
      if (o.written) o.data = ReadFile(tmp.fs(dir + "/" + name));
      all.push_back(std::move(o));
    }
    return all;
  }
  std::vector<uint8_t> Out(const std::string& name) { return ReadFile(tmp.fs("out/" + name)); }
  bool TempLeftIn(const fsys::path& dir, const std::string& prefix) {
    for (const auto& e : fsys::directory_iterator(dir))
      if (e.path().filename().string().rfind(prefix, 0) == 0) return true;
    return false;
  }
};

// Every member of every kind of archive comes out byte for byte.
TEST_F(ZipExtractTest, EveryKeyModeVersionAndMethod) {
  const std::vector<std::vector<uint8_t>> data{Bytes("alpha"), Generated(70000, mk::GenKind::Random),
                                               Generated(200000, mk::GenKind::Text), {}};
  for (int keyMode : {1, 2, 3})
    for (int ae : {1, 2})
      for (int method : {0, 8})
        for (bool descriptor : {false, true}) {
          SCOPED_TRACE(testing::Message() << "key mode " << keyMode << " AE-" << ae << " method " << method
                                          << (descriptor ? " descriptor" : ""));
          mk::Options o = Aes(keyMode, ae, method);
          o.descriptors = descriptor;
          // Plain names leave the reader's key mode free: each member's own AES field decides.
          o.encryptNames = !descriptor;
          std::vector<mk::Member> m;
          for (size_t i = 0; i < data.size(); ++i) m.push_back(mk::Member::Bytes("m" + std::to_string(i), data[i]));
          const auto zip = Write("k.zip", o, m);
          auto r = Open(zip, "secret", o.encryptNames ? keyMode : keyMode % 3 + 1);
          for (int32_t i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(Extract(*r, i, "m"), kNone);
            EXPECT_EQ(Out("m"), data[i]);
          }
        }
}

TEST_F(ZipExtractTest, PlainMembersAreCheckedAgainstTheirCrc) {
  const auto text = Generated(100000, mk::GenKind::Text);
  for (int method : {0, 8}) {
    SCOPED_TRACE(method);
    const auto zip = Write("p.zip", Plain(method), {mk::Member::Bytes("t", text)});
    auto r = Open(zip, "");
    ASSERT_EQ(Extract(*r, 0, "t"), kNone);
    EXPECT_EQ(Out("t"), text);
  }
}

// A member that starts in the first segment file and ends in the main file is read through the
// files as they come: nothing is copied aside into the temporary folder.
TEST_F(ZipExtractTest, MemberSpanningThreeFiles) {
  const auto data = Generated(150000, mk::GenKind::Random);
  mk::Options o = Aes(3, 2, 0);
  o.splitSize = 65536;
  mk::Layout layout;
  const auto zip =
      Write("s.zip", o, {mk::Member::Text("first", "before"), mk::Member::Bytes("big", data),
                         mk::Member::Text("last", "after")},
            &layout);
  ASSERT_EQ(layout.files.size(), 3u);
  ASSERT_EQ(layout.entries[1].disk, 0u);  // starts in .z01, ends in the main file
  const auto tmpDir = tmp.fs("ziptmp");
  fsys::create_directories(tmpDir);
  auto r = Open(zip, "secret");
  r->SetZipTempDir(FromPath(tmpDir));
  ASSERT_EQ(Extract(*r, 1, "big"), kNone);
  EXPECT_EQ(Out("big"), data);
  ASSERT_EQ(Extract(*r, 0, "first"), kNone);
  EXPECT_EQ(Out("first"), Bytes("before"));
  ASSERT_EQ(Extract(*r, 2, "last"), kNone);
  EXPECT_EQ(Out("last"), Bytes("after"));
  EXPECT_TRUE(fsys::is_empty(tmpDir));
}

// A large member spanning segment files needs no temporary storage: with the temporary folder
// gone it comes out all the same. Cancelling while it is read stops it and releases nothing.
TEST_F(ZipExtractTest, LargeSpanningMemberIsReadThroughTheFiles) {
  const auto data = Generated(3 << 20, mk::GenKind::Random);
  mk::Options o = Aes(3, 2, 0);
  o.encryptNames = false;
  o.splitSize = 1 << 20;
  mk::Layout layout;
  const auto zip = Write("z.zip", o, {mk::Member::Bytes("big", data)}, &layout);
  ASSERT_GE(layout.files.size(), 4u);
  const auto tmpDir = tmp.fs("ziptmp");
  fsys::create_directories(tmpDir);
  auto r = Open(zip, "secret", 3, 65536);
  r->SetZipTempDir(FromPath(tmpDir));
  fsys::remove_all(tmpDir);
  ASSERT_EQ(Extract(*r, 0, "big"), kNone);
  EXPECT_TRUE(Out("big") == data);
  fsys::remove_all(tmp.fs("out"));
  r->SetOnProgress([&](TFileAction, int64_t count, bool) {
    if (count > (3 << 19)) r->Cancel();  // past the first segment file
  });
  EXPECT_EQ(Extract(*r, 0, "big"), kErrCancelled);
  EXPECT_TRUE(fsys::is_empty(tmp.fs("out")));
}

// The bytes a member's worker is given end with its stored bytes: a stored member that declares
// more than it stores is cut short there (a read error), and neither its reading nor its
// read-ahead reaches into the next segment file, which here is missing.
TEST_F(ZipExtractTest, ReadingStopsAtTheStoredBytes) {
  const auto small = Generated(1000, mk::GenKind::Random);
  const auto big = Generated(150000, mk::GenKind::Random);
  mk::Options o = Plain(0);
  o.splitSize = 65536;
  mk::Layout layout;
  const auto zip = Write("s.zip", o, {mk::Member::Bytes("a", small), mk::Member::Bytes("b", big)}, &layout);
  ASSERT_EQ(layout.files.size(), 3u);
  ASSERT_EQ(layout.entries[0].disk, 0u);
  ASSERT_EQ(layout.entries[1].disk, 0u);
  fsys::remove(layout.files[1]);
  {
    auto r = Open(zip, "");
    ASSERT_EQ(Extract(*r, 0, "a"), kNone);
    EXPECT_EQ(Out("a"), small);
    EXPECT_EQ(Extract(*r, 1, "b"), kErrSegment);
  }
  const auto& e = layout.entries[0];
  for (const auto& [file, at] : {std::pair{layout.files[e.centralDisk], e.centralOffset + 24},
                                 std::pair{layout.files[e.disk], e.localOffset + 22}}) {
    auto bytes = ReadFile(file);
    for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<uint8_t>(71000 >> (8 * k));
    WriteFile(file, bytes);
  }
  auto r = Open(zip, "");
  EXPECT_EQ(Extract(*r, 0, "a"), kErrRead);
}

// Stored bytes that end exactly at a segment's end must not be looked for in the next file.
TEST_F(ZipExtractTest, MemberEndingExactlyAtASegmentsEnd) {
  const auto data = Generated(5000, mk::GenKind::Random);
  mk::Options o = Aes(3, 2, 0);
  mk::Layout single;
  Write("one.zip", o, {mk::Member::Bytes("m", data)}, &single);
  o.splitSize = 4 + single.centralOffset;  // split marker, local header, stored bytes
  mk::Layout layout;
  const auto zip = Write("e.zip", o, {mk::Member::Bytes("m", data)}, &layout);
  ASSERT_EQ(layout.files.size(), 2u);
  ASSERT_EQ(fsys::file_size(layout.files[0]), o.splitSize);
  ASSERT_EQ(layout.centralDisk, 1u);
  auto r = Open(zip, "secret");
  ASSERT_EQ(Extract(*r, 0, "m"), kNone);
  EXPECT_EQ(Out("m"), data);
}

// Segment files that go missing or shrink after the directory was read give archive errors.
TEST_F(ZipExtractTest, SegmentFilesChangedAfterTheDirectoryRead) {
  const auto data = Generated(150000, mk::GenKind::Random);
  struct Case {
    const char* what;
    int file;         // which segment file
    int64_t keep;     // -1: delete it, else truncate it to this many bytes
    int32_t code;
    const char* missing;  // the segment file named
  };
  const Case cases[] = {
      {"first segment deleted", 0, -1, kErrSegment, "s.z01"},
      {"second segment deleted", 1, -1, kErrSegment, "s.z02"},
      {"first segment cut inside the local header", 0, 10, kErrRead, ""},
      // the member's bytes run on past the main file's end: a file after it is missing
      {"first segment cut inside the data", 0, 30000, kErrSegment, "s.z04"},
      {"second segment emptied", 1, 0, kErrSegment, "s.z04"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mk::Options o = Aes(3, 2, 0);
    o.encryptNames = false;
    o.splitSize = 65536;
    mk::Layout layout;
    const auto zip = Write("s.zip", o, {mk::Member::Bytes("big", data)}, &layout);
    ASSERT_EQ(layout.files.size(), 3u);
    auto r = Open(zip, "secret");
    if (c.keep < 0) {
      fsys::remove(layout.files[c.file]);
    } else {
      fsys::resize_file(layout.files[c.file], static_cast<uintmax_t>(c.keep));
    }
    String message, missing;
    EXPECT_EQ(CodeOf(
                  [&] {
                    try {
                      r->ExtractToFile(0, tmp.file("big"), false);
                    } catch (const EZipError& e) {
                      missing = e.CausePath;
                      throw;
                    }
                  },
                  &message),
              c.code);
    EXPECT_EQ(message, u"Error reading from \"" + FromPath(zip) + u"\"");
    EXPECT_EQ(missing, *c.missing ? tmp.file(c.missing) : String());
    fsys::remove(tmp.fs("big"));
  }
}

TEST_F(ZipExtractTest, RefusedCalls) {
  const auto zip = Write("a.zip", Aes(), {mk::Member::Text("a", "alpha")});
  {
    SCOPED_TRACE("wrong password");
    mk::Options o = Aes();
    o.encryptNames = false;
    const auto z = Write("w.zip", o, {mk::Member::Text("a", "alpha")});
    auto r = Open(z, "wrong");
    String message;
    EXPECT_EQ(CodeOf([&] { r->ExtractToFile(0, tmp.file("w"), false); }, &message), kErrPassword);
    EXPECT_EQ(message, u"Error reading from \"" + FromPath(z) + u"\"");
    EXPECT_FALSE(fsys::exists(tmp.fs("w")));  // nothing unauthentic appears under the name
  }
  {
    SCOPED_TRACE("no password");
    mk::Options o = Aes();
    o.encryptNames = false;
    const auto z = Write("n.zip", o, {mk::Member::Text("a", "alpha")});
    auto r = Open(z, "");
    EXPECT_EQ(CodeOf([&] { r->ExtractToFile(0, tmp.file("n"), false); }), kErrPassword);
    EXPECT_FALSE(fsys::exists(tmp.fs("n")));
    EXPECT_EQ(CodeOf([&] { r->CompareToFile(0, tmp.file("n")); }), kErrPassword);
  }
  auto r = Open(zip, "secret");
  for (int32_t index : {-1, 1}) {
    SCOPED_TRACE(index);
    String message, sys = u"unset";
    EXPECT_EQ(CodeOf([&] { r->ExtractToFile(index, tmp.file("x"), false); }, &message, &sys), kErrRead);
    EXPECT_EQ(message, u"Error reading from \"" + FromPath(zip) + u"\"");
    EXPECT_EQ(sys, u"");
    EXPECT_EQ(CodeOf([&] { r->CompareToFile(index, tmp.file("x")); }), kNone);
    EXPECT_FALSE(fsys::exists(tmp.fs("x")));
  }
  r->Cancel();  // nothing runs: nothing happens
  ASSERT_EQ(Extract(*r, 0, "a"), kNone);
  EXPECT_EQ(Out("a"), Bytes("alpha"));
}

TEST_F(ZipExtractTest, TimeAndAttributesAreSet) {
  auto m = mk::Member::Text("ro", "read only");
  m.attributes = 0x21;
  m.dosTime = mk::DosTime(2019, 7, 8, 9, 10, 12);
  const auto zip = Write("t.zip", Aes(), {m, mk::Member::Text("rw", "writable")});
  auto r = Open(zip, "secret");
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset);
    ASSERT_EQ(Extract(*r, 0, "ro", reset), kNone);
    const String path = tmp.file("out/ro");
    EXPECT_EQ(FileGetAttr(path) & kFileAttributeReadOnly, 1u);
    TFileTime local = 0, utc = 0;
    ASSERT_TRUE(DecodeDosDateTime(m.dosTime, local));
    ASSERT_TRUE(LocalFileTimeToUtc(local, utc));
    TFileData fd;
    ASSERT_TRUE(GetFileData(path, fd));
    EXPECT_EQ(fd.TimeStamps.LastWriteTime, utc);
    // extracting again replaces the read-only file
  }
  EXPECT_EQ(Out("ro"), Bytes("read only"));
  ASSERT_EQ(Extract(*r, 1, "rw"), kNone);
  EXPECT_EQ(FileGetAttr(tmp.file("out/rw")) & kFileAttributeReadOnly, 0u);
}

TEST_F(ZipExtractTest, ResetArchiveBit) {
  // Only a file system that keeps the archive bit can show it gone (POSIX reads every regular file
  // as 0x20, and so does Wine on a Unix folder).
  WriteFile(tmp.fs("probe"), "p");
  if (!FileSetAttrXL(tmp.file("probe"), 0x80, false) || (FileGetAttr(tmp.file("probe")) & kFileAttributeArchive))
    GTEST_SKIP() << "the file system here does not keep the archive bit";
  auto m = mk::Member::Text("a", "archived");
  m.attributes = 0x21;
  const auto zip = Write("t.zip", Aes(), {m});
  auto r = Open(zip, "secret");
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset);
    ASSERT_EQ(Extract(*r, 0, "a", reset), kNone);
    EXPECT_EQ(FileGetAttr(tmp.file("out/a")) & 0x21u, reset ? 0x01u : 0x21u);
  }
}

// A DOS date of 0 is no date: the data are written, then setting the time fails and the stored
// attributes are never applied.
TEST_F(ZipExtractTest, InvalidDosDateFailsAfterTheData) {
  mk::Options o = Aes();
  o.dosTime = 0;
  auto m = mk::Member::Text("d", "dated nowhere");
  m.attributes = 0x21;
  const auto zip = Write("d.zip", o, {m});
  auto r = Open(zip, "secret");
  String message;
  fsys::create_directories(tmp.fs("out"));
  EXPECT_EQ(CodeOf([&] { r->ExtractToFile(0, tmp.file("out/d"), false); }, &message), kErrTimestamps);
  EXPECT_EQ(message, u"Error setting timestamps of \"" + tmp.file("out/d") + u"\"");
  EXPECT_EQ(Out("d"), Bytes("dated nowhere"));
  EXPECT_EQ(FileGetAttr(tmp.file("out/d")) & kFileAttributeReadOnly, 0u);
}

TEST_F(ZipExtractTest, DestinationThatCannotBeCreated) {
  const auto zip = Write("a.zip", Aes(), {mk::Member::Text("a", "alpha")});
  auto r = Open(zip, "secret");
  WriteFile(tmp.fs("file"), "in the way");
  String sys;
  EXPECT_EQ(CodeOf([&] { r->ExtractToFile(0, tmp.file("file/a"), false); }, nullptr, &sys), kErrCreateDest);
  EXPECT_FALSE(sys.empty());
  EXPECT_EQ(ReadFile(tmp.fs("file")), Bytes("in the way"));
  // A name with a NUL inside is refused whole, never cut short at the NUL.
  String withNul = tmp.file("cut");
  withNul += u'\0';
  withNul += u"here";
  EXPECT_EQ(CodeOf([&] { r->ExtractToFile(0, withNul, false); }, nullptr, &sys), kErrCreateDest);
  EXPECT_NE(sys.find(u"(0x0000007B)"), String::npos) << StringToUtf8(sys);
  EXPECT_FALSE(fsys::exists(tmp.fs("cut")));
}

// ErrorFlag tells write failures from read failures; a full disk destroys nothing that was there.
TEST_F(ZipExtractTest, FullDiskSetsTheErrorFlag) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a small file system to fill";
#else
  const auto small = tmp.fs("small");
  fsys::create_directories(small);
  const std::string mount = "mount -t tmpfs -o size=64k tmpfs '" + small.string() + "' >/dev/null 2>&1";
  if (geteuid() != 0 || std::system(mount.c_str()) != 0) GTEST_SKIP() << "cannot mount a small file system here";
  struct Unmount {
    std::string path;
    ~Unmount() { (void)std::system(("umount '" + path + "'").c_str()); }
  } unmount{small.string()};
  mk::Options o = Aes(3, 2, 0);
  const auto zip = Write("f.zip", o, {mk::Member::Generated("m", 100000, mk::GenKind::Random)});
  auto r = Open(zip, "secret");
  WriteFile(small / "m", "there before");
  String sys;
  EXPECT_EQ(CodeOf([&] { r->ExtractToFile(0, FromPath(small / "m"), false); }, nullptr, &sys), 0x4107);
  EXPECT_TRUE(r->ErrorFlag());
  EXPECT_NE(sys.find(u"(0x00000070)"), String::npos) << StringToUtf8(sys);
  EXPECT_EQ(ReadFile(small / "m"), Bytes("there before"));
  EXPECT_EQ(std::distance(fsys::directory_iterator(small), fsys::directory_iterator()), 1);
  // a read failure clears it again
  mk::Options bad = Aes();
  bad.encryptNames = false;
  const auto wrong = Write("w.zip", bad, {mk::Member::Text("a", "alpha")});
  auto w = Open(wrong, "not it");
  w->SetErrorFlag(true);
  EXPECT_EQ(CodeOf([&] { w->ExtractToFile(0, tmp.file("w"), false); }), kErrPassword);
  EXPECT_FALSE(w->ErrorFlag());
#endif
}

// A local header that disagrees with its directory entry about encryption or the compressed size
// is refused like an unauthentic member, by every way of reading a member: nothing unauthenticated
// reaches a destination because its local header claims to be plain.
TEST_F(ZipExtractTest, LocalHeaderMustAgreeWithTheDirectory) {
  struct Case {
    const char* what;
    bool plainData;      // the member's data are not encrypted (its local header says so)
    int flagCentral;     // value or-ed into the central flags
    int64_t csizeDelta;  // added to the local compressed size
  } cases[] = {
      {"plain stored data behind an encrypted entry", true, 1, 0},
      {"compressed size smaller in the local header", false, 0, -1},
      {"compressed size larger in the local header", false, 0, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mk::Options o = Aes(3, 2, 0);
    o.encryptNames = false;
    auto m = mk::Member::Text("a", "not what the owner stored");
    if (c.plainData) m.encrypt = 0;
    mk::Layout layout;
    const auto zip = Write("x.zip", o, {m, mk::Member::Text("b", "fine")}, &layout);
    auto bytes = ReadFile(zip);
    const auto& e = layout.entries[0];
    bytes[e.centralOffset + 8] |= static_cast<uint8_t>(c.flagCentral);
    const uint32_t local = static_cast<uint32_t>(e.csize + static_cast<uint64_t>(c.csizeDelta));
    for (int k = 0; k < 4; ++k) bytes[e.localOffset + 18 + k] = static_cast<uint8_t>(local >> (8 * k));
    WriteFile(zip, bytes);
    auto r = Open(zip, "secret");
    fsys::create_directories(tmp.fs("out"));
    WriteFile(tmp.fs("out/a"), "precious");
    String sys = u"unset";
    EXPECT_EQ(CodeOf([&] { r->ExtractToFile(0, tmp.file("out/a"), false); }, nullptr, &sys), kErrPassword);
    EXPECT_EQ(sys, u"");
    EXPECT_EQ(Out("a"), Bytes("precious"));
    WriteFile(tmp.fs("ref"), "not what the owner stored");
    EXPECT_EQ(CodeOf([&] { r->CompareToFile(0, tmp.file("ref")); }), kErrPassword);
    TMemoryStream sink;
    EXPECT_EQ(CodeOf([&] { r->ExtractToStream(u"a", &sink); }), 0x410B);
    // the member beside it is untouched by all this
    ASSERT_EQ(Extract(*r, 1, "b"), kNone);
    EXPECT_EQ(Out("b"), Bytes("fine"));
  }
}

// No member produces more than its declared size, and with overlaps refused no member's data are
// written twice by directory entries that point into them.
TEST_F(ZipExtractTest, DeclaredSizesAndOverlapsBoundTheWork) {
  mk::Options o = Aes(3, 2, 8);
  o.encryptNames = false;
  mk::Layout layout;
  const auto zip = Write("z.zip", o, {mk::Member::Generated("zeros", 1 << 20, mk::GenKind::Zeros)}, &layout);
  auto bytes = ReadFile(zip);
  const auto& e = layout.entries[0];
  for (uint64_t at : {e.centralOffset + 24, e.localOffset + 22}) {
    for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<uint8_t>(1000 >> (8 * k));
  }
  WriteFile(tmp.fs("lying.zip"), bytes);
  auto lying = Open(tmp.fs("lying.zip"), "secret");
  EXPECT_EQ(Extract(*lying, 0, "zeros"), kErrPassword);
  EXPECT_FALSE(fsys::exists(tmp.fs("out/zeros")));

  auto r = Open(zip, "secret");
  ASSERT_EQ(Extract(*r, 0, "zeros"), kNone);
  ASSERT_EQ(Extract(*r, 0, "again"), kNone);  // by default a caller may extract a member twice
  r->SetRefuseOverlaps(true);
  ASSERT_EQ(Extract(*r, 0, "first"), kNone);
  EXPECT_EQ(Extract(*r, 0, "second"), kErrPassword);
  EXPECT_FALSE(fsys::exists(tmp.fs("out/second")));
}

// The archive and its segment files are never a destination, whatever the name says.
TEST_F(ZipExtractTest, TheArchiveIsNeverADestination) {
  const auto data = Generated(150000, mk::GenKind::Random);
  mk::Options o = Aes(3, 2, 0);
  o.encryptNames = false;
  o.splitSize = 65536;
  mk::Layout layout;
  const auto zip = Write("s.zip", o, {mk::Member::Bytes("big", data), mk::Member::Text("t", "x")}, &layout);
  ASSERT_EQ(layout.files.size(), 3u);
  auto r = Open(zip, "secret");
  for (const auto& file : layout.files) {
    SCOPED_TRACE(file.string());
    const auto before = ReadFile(file);
    String sys;
    EXPECT_EQ(CodeOf([&] { r->ExtractToFile(1, FromPath(file), false); }, nullptr, &sys), kErrCreateDest);
    EXPECT_NE(sys.find(u"(0x00000020)"), String::npos) << StringToUtf8(sys);
    EXPECT_TRUE(ReadFile(file) == before);
  }
#ifndef _WIN32
  // also under another name for the same file
  fsys::create_hard_link(layout.files[0], tmp.fs("alias"));
  EXPECT_EQ(CodeOf([&] { r->ExtractToFile(1, tmp.file("alias"), false); }), kErrCreateDest);
#endif
  ASSERT_EQ(Extract(*r, 0, "big"), kNone);
  EXPECT_TRUE(Out("big") == data);
}

TEST_F(ZipExtractTest, ExtractToStream) {
  const auto text = Generated(90000, mk::GenKind::Random);
  mk::Options o = Plain(8);
  o.splitSize = 40000;
  auto described = mk::Member::Bytes("described", Bytes("sizes after the data"));
  described.descriptor = true;
  auto locked = mk::Member::Text("locked", "secret text");
  locked.encrypt = 1;
  o.password = "pw";
  mk::Layout layout;
  const auto zip = Write("s.zip", o,
                         {mk::Member::Bytes("spans", text), described, locked, mk::Member::Text("Last", "in main")},
                         &layout);
  ASSERT_EQ(layout.entries[0].disk, 0u);
  ASSERT_GT(layout.files.size(), 2u);
  auto r = Open(zip, "pw");
  TMemoryStream s;
  EXPECT_FALSE(r->ExtractToStream(u"nothing", &s));
  struct Case {
    const char16_t* name;
    std::vector<uint8_t> data;
  };
  const Case cases[] = {{u"spans", text}, {u"DESCRIBED", Bytes("sizes after the data")}, {u"last", Bytes("in main")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(StringToUtf8(c.name));
    TMemoryStream out;
    ASSERT_TRUE(r->ExtractToStream(c.name, &out));
    EXPECT_EQ(out.Position(), 0);
    EXPECT_EQ(out.Data(), c.data);
  }
  TMemoryStream out;
  String message;
  EXPECT_EQ(CodeOf([&] { r->ExtractToStream(u"locked", &out); }, &message), kErrPassword);
  EXPECT_EQ(message, u"Error extracting from \"" + FromPath(zip) + u"\"");
  EXPECT_EQ(out.Position(), 0);
}

TEST_F(ZipExtractTest, CompareToFile) {
  const auto data = Generated(30000, mk::GenKind::Random);
  const auto zip = Write("c.zip", Aes(), {mk::Member::Bytes("m", data)});
  auto r = Open(zip, "secret");
  auto other = data;
  other[12345] ^= 1;
  auto shorter = data;
  shorter.pop_back();
  struct Case {
    const char* what;
    const std::vector<uint8_t>* content;  // none: no file
    int32_t code;
  };
  const Case cases[] = {{"equal", &data, kNone},
                        {"one byte differs", &other, kErrContent},
                        {"one byte shorter", &shorter, kErrSize},
                        {"missing", nullptr, kErrRefMissing}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fsys::remove(tmp.fs("ref"));
    if (c.content) WriteFile(tmp.fs("ref"), *c.content);
    String message;
    EXPECT_EQ(CodeOf([&] { r->CompareToFile(0, tmp.file("ref")); }, &message), c.code);
    if (c.code != kNone) {
      EXPECT_EQ(message, u"Error comparing file from \"" + FromPath(zip) + u"\" to \"ref\"");
    }
  }
}

TEST_F(ZipExtractTest, CancelFromTheProgressHandler) {
  const auto zip = Write("c.zip", Aes(3, 2, 0), {mk::Member::Generated("m", 4 << 20, mk::GenKind::Random)});
  auto r = Open(zip, "secret", 3, 16384);
  int reports = 0;
  r->SetOnProgress([&](TFileAction, int64_t count, bool) {
    ++reports;
    if (count > 0) r->Cancel();
  });
  EXPECT_EQ(Extract(*r, 0, "m"), kErrCancelled);
  EXPECT_GT(reports, 0);
  EXPECT_TRUE(fsys::is_empty(tmp.fs("out")));  // the member in hand is not released
}

// Small members are extracted and tested on the calling thread, larger ones on a worker thread; on
// both sides of that line the member comes out byte for byte (the test read counts them), a
// damaged one is refused with nothing left, and Cancel from the progress handler stops the member
// in hand.
TEST_F(ZipExtractTest, SmallAndLargeMembersAlike) {
  auto tested = [](TZipRead& r) { return CodeOf([&] { r.TestMember(0); }); };
  for (int method : {0, 8}) {
    for (uint64_t size : {uint64_t{0}, uint64_t{3000}, uint64_t{60000}, uint64_t{70000}, uint64_t{300000}}) {
      SCOPED_TRACE(testing::Message() << "method " << method << ", " << size << " bytes");
      const auto data = Generated(size, mk::GenKind::Random, size);
      mk::Layout layout;
      const auto zip = Write("s.zip", Aes(3, 2, method), {mk::Member::Bytes("m", data)}, &layout);
      {
        auto r = Open(zip, "secret");
        ASSERT_EQ(Extract(*r, 0, "m"), kNone);
        EXPECT_EQ(Out("m"), data);
        fsys::remove_all(tmp.fs("out"));
        EXPECT_EQ(r->TestMember(0), static_cast<int64_t>(size));

        int reports = 0;
        r->SetOnProgress([&](TFileAction, int64_t count, bool) {
          ++reports;
          if (count > 0) r->Cancel();
        });
        const int32_t code = Extract(*r, 0, "m");
        if (size > 0) {
          EXPECT_GT(reports, 0);
          EXPECT_EQ(code, kErrCancelled);
          EXPECT_TRUE(fsys::is_empty(tmp.fs("out")));
          EXPECT_EQ(tested(*r), kErrCancelled);
        }
        fsys::remove_all(tmp.fs("out"));
      }
      auto bytes = ReadFile(zip);
      const uint64_t at = layout.entries[0].localOffset;
      const uint64_t dataStart = at + 30 + (bytes[at + 26] | bytes[at + 27] << 8) + (bytes[at + 28] | bytes[at + 29] << 8);
      bytes[dataStart + 16 + 2] ^= 0x01;  // past salt and verifier: the first ciphertext byte, or the code
      WriteFile(zip, bytes);
      auto r = Open(zip, "secret");
      EXPECT_EQ(Extract(*r, 0, "m"), kErrPassword);
      EXPECT_TRUE(fsys::is_empty(tmp.fs("out")));
      EXPECT_EQ(tested(*r), kErrPassword);
    }
  }
}

// Extracted in order, the members' data keys are derived ahead, eight for each worker in one batch:
// a batch starts at the first member no batch has covered, passes over plain members, and each key
// serves only the member whose salt it was made for, once. While a batch is in use the next one is
// derived (on the helper threads), so the keys of both are there.
TEST_F(ZipExtractTest, DataKeysAreDerivedInBatchesAhead) {
  constexpr int kCount = 19;
  auto isPlain = [](int i) { return i == 5 || i == 12; };
  std::vector<mk::Member> m;
  for (int i = 0; i < kCount; ++i) {
    m.push_back(mk::Member::Bytes("m" + std::to_string(i), Generated(100 + 37 * i, mk::GenKind::Text, i + 1)));
    if (isPlain(i)) m.back().encrypt = 0;
  }
  mk::Layout layout;
  const auto zip = Write("b.zip", Aes(), m, &layout);
  const auto salts = SaltsOf(layout);
  ASSERT_EQ(salts.size(), static_cast<size_t>(kCount));
  // the members of each batch, by the number of workers
  const std::vector<std::pair<int32_t, std::vector<std::vector<int>>>> runs{
      {1, {{0, 1, 2, 3, 4, 6, 7, 8}, {9, 10, 11, 13, 14, 15, 16, 17}, {18}}},
      {2, {{0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 13, 14, 15, 16, 17}, {18}}},
      {3, {{0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 13, 14, 15, 16, 17, 18}}},
  };
  for (const auto& [workers, batches] : runs) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    auto r = Open(zip, "secret");
    r->SetWorkers(workers);
    auto batchOf = [&](int i) {
      for (size_t b = 0; b < batches.size(); ++b)
        if (std::find(batches[b].begin(), batches[b].end(), i) != batches[b].end()) return static_cast<int>(b);
      return -1;
    };
    int current = -1;  // the batch of the last encrypted member extracted
    for (int i = 0; i < kCount; ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(ExtractIn(*r, i, "m"), kNone);
      EXPECT_TRUE(Out("m") == m[i].data);
      if (!isPlain(i)) current = batchOf(i);
      for (int j = 0; j < kCount; ++j) {
        if (isPlain(j)) continue;
        const bool inUseOrNext = batchOf(j) == current || batchOf(j) == current + 1;
        EXPECT_EQ(r->KeyPrepared(salts[j]), j > i && inUseOrNext) << "member " << j;
      }
    }
  }
}

// Each member is decrypted in the key mode of its local AES field, handed to its own stage: a
// member whose local field claims another mode is decrypted in that mode (and fails here), and
// neither it, the others nor reading the salts ahead move the decryptor from the mode it was
// created with, the one the names are read in.
TEST_F(ZipExtractTest, EachMemberIsReadInItsOwnKeyMode) {
  constexpr int kCount = 8;
  constexpr int kOtherMode = 5;  // its local field says mode 1
  std::vector<mk::Member> m;
  for (int i = 0; i < kCount; ++i) m.push_back(mk::Member::Generated("m" + std::to_string(i), 500, mk::GenKind::Text, i));
  mk::Options o = Aes(2, 2, 8);
  o.encryptNames = false;
  mk::Layout layout;
  const auto zip = Write("modes.zip", o, m, &layout);
  auto bytes = ReadFile(zip);
  const uint64_t at = layout.entries[kOtherMode].localOffset;
  const uint64_t data = at + 30 + (bytes[at + 26] | bytes[at + 27] << 8) + (bytes[at + 28] | bytes[at + 29] << 8);
  ASSERT_EQ(bytes[data - 11] | bytes[data - 10] << 8, 0x9901);
  bytes[data - 11 + 8] = 1;
  WriteFile(zip, bytes);
  for (bool folderRoad : {true, false}) {
    SCOPED_TRACE(folderRoad ? "keys ahead" : "each key by its worker");
    auto r = Open(zip, "secret", 3);
    EXPECT_EQ(r->DecryptorKeyMode(), 3);
    for (int i = 0; i < kCount; ++i) {
      SCOPED_TRACE(i);
      const int32_t code = folderRoad ? ExtractIn(*r, i, "m") : Extract(*r, i, "m");
      EXPECT_EQ(code, i == kOtherMode ? kErrPassword : kNone);
      EXPECT_EQ(r->DecryptorKeyMode(), 3);
    }
  }
}

// Which check failed reaches the error: the password verifier or the authentication code, for a
// small member and for one long enough to be read ahead on a thread of its own, with its key
// prepared ahead or derived by its worker.
TEST_F(ZipExtractTest, FailedCheckIsTheErrorsCause) {
  const std::vector<mk::Member> m{mk::Member::Generated("small", 3000, mk::GenKind::Text, 1),
                                  mk::Member::Generated("long", 5 << 20, mk::GenKind::Random, 2)};
  struct Case {
    const char* what;
    int64_t at;  // from the start of the stored data; negative: from their end
    TZipCause cause;
  } cases[] = {{"verifier", 17, TZipCause::zcWrongPassword},
               {"ciphertext", 400, TZipCause::zcNotAuthentic},
               {"code", -1, TZipCause::zcNotAuthentic}};
  mk::Options o = Aes(3, 2, 0);
  o.encryptNames = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mk::Layout layout;
    const auto zip = Write("c.zip", o, m, &layout);
    auto bytes = ReadFile(zip);
    for (const auto& e : layout.entries) {
      const uint64_t at = e.localOffset;
      const uint64_t data = at + 30 + (bytes[at + 26] | bytes[at + 27] << 8) + (bytes[at + 28] | bytes[at + 29] << 8);
      const uint64_t size = bytes[at + 18] | bytes[at + 19] << 8 | bytes[at + 20] << 16 | uint64_t{bytes[at + 21]} << 24;
      bytes[c.at >= 0 ? data + c.at : data + size + c.at] ^= 0x01;
    }
    WriteFile(zip, bytes);
    for (int road = 0; road < 2; ++road) {
      SCOPED_TRACE(road);
      auto r = Open(zip, "secret");
      for (int32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        fsys::create_directories(tmp.fs("out"));
        TDestFolder folder;
        ASSERT_EQ(folder.Open(tmp.file("out")), 0u);
        try {
          if (road == 0) r->ExtractToFolder(i, folder, u"m", tmp.file("out/m"), false);
          if (road == 1) r->ExtractToFile(i, tmp.file("out/m"), false);
          ADD_FAILURE() << "no error";
        } catch (const EZipError& e) {
          EXPECT_EQ(e.ZipError, kErrPassword);
          EXPECT_EQ(e.Cause, c.cause);
        }
        EXPECT_FALSE(fsys::exists(tmp.fs("out/m")));
      }
    }
  }
}

// Damaged members among those a batch reads ahead (one inside the first batch, one where the next
// batch starts) change nothing: every member gives the code, texts and output it gives when its
// worker derives its key alone, and the members around them come out.
TEST_F(ZipExtractTest, DamagedMembersInAKeyBatch) {
  struct Case {
    const char* what;
    void (*damage)(std::vector<uint8_t>& bytes, const mk::Layout::Entry& e, uint64_t dataStart);
    int32_t code;
  };
  const Case cases[] = {
      {"local header signature", [](auto& b, const auto& e, uint64_t) { b[e.localOffset] ^= 0xFF; }, kErrRead},
      {"directory offset past the end",
       [](auto& b, const auto& e, uint64_t) {
         const uint32_t past = static_cast<uint32_t>(b.size() + 100);
         for (int k = 0; k < 4; ++k) b[e.centralOffset + 42 + k] = static_cast<uint8_t>(past >> (8 * k));
       },
       kErrRead},
      {"local header says plain", [](auto& b, const auto& e, uint64_t) { b[e.localOffset + 6] &= 0xFE; }, kErrPassword},
      {"salt flipped", [](auto& b, const auto&, uint64_t data) { b[data] ^= 0x01; }, kErrPassword},
      {"ciphertext flipped", [](auto& b, const auto&, uint64_t data) { b[data + 18] ^= 0x01; }, kErrPassword},
      {"local key mode 1",
       [](auto& b, const auto& e, uint64_t data) {
         // the local 0x9901 field is the only extra field: its strength byte is the fifth data byte
         ASSERT_EQ(b[data - 11] | b[data - 10] << 8, 0x9901);
         b[data - 11 + 8] = 1;
       },
       kErrPassword},
      {"stored data too short for a salt",
       [](auto& b, const auto& e, uint64_t) {
         for (uint64_t at : {e.localOffset + 18, e.centralOffset + 20}) {
           b[at] = 12;
           b[at + 1] = b[at + 2] = b[at + 3] = 0;
         }
       },
       kErrPassword},
  };
  constexpr int kCount = 12;
  const std::vector<int> damaged{3, 8};
  std::vector<mk::Member> m;
  for (int i = 0; i < kCount; ++i) m.push_back(mk::Member::Generated("m" + std::to_string(i), 3000, mk::GenKind::Text, i));
  mk::Options o = Aes(3, 2, 8);
  o.encryptNames = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mk::Layout layout;
    const auto zip = Write("d.zip", o, m, &layout);
    auto bytes = ReadFile(zip);
    for (int k : damaged) {
      const auto& e = layout.entries[k];
      const uint64_t at = e.localOffset;
      const uint64_t data = at + 30 + (bytes[at + 26] | bytes[at + 27] << 8) + (bytes[at + 28] | bytes[at + 29] << 8);
      c.damage(bytes, e, data);
    }
    WriteFile(zip, bytes);
    // one reader at a time: on Windows a reader does not share the archive
    auto reader = Open(zip, "secret");
    const auto got = ExtractAll(*reader, kCount, true);
    reader.reset();
    reader = Open(zip, "secret");
    const auto want = ExtractAll(*reader, kCount, false);
    for (int i = 0; i < kCount; ++i) {
      SCOPED_TRACE(i);
      const bool isDamaged = std::find(damaged.begin(), damaged.end(), i) != damaged.end();
      EXPECT_EQ(got[i].code, isDamaged ? c.code : kNone);
      EXPECT_TRUE(got[i] == want[i]) << std::hex << got[i].code << " " << want[i].code << " "
                                     << StringToUtf8(got[i].sys) << " / " << StringToUtf8(want[i].sys);
      EXPECT_EQ(got[i].written, !isDamaged);
    }
  }
}

// A member whose stored data begin at or just before a segment file's end has its salt, all or in
// part, in the next file: the batch reads it there. A segment file that has gone since the
// directory was read leaves the key unprepared, and the member fails as it would without batches.
TEST_F(ZipExtractTest, DataKeysWhoseSaltIsInTheNextSegmentFile) {
  const std::vector<mk::Member> m{mk::Member::Bytes("a", Generated(2000, mk::GenKind::Random, 1)),
                                  mk::Member::Bytes("b", Generated(3000, mk::GenKind::Random, 2)),
                                  mk::Member::Bytes("c", Generated(100, mk::GenKind::Random, 3))};
  for (uint64_t inFirst : {0u, 5u}) {
    SCOPED_TRACE(inFirst);
    mk::Options o = Aes(3, 2, 0);
    o.encryptNames = false;
    mk::Layout single;
    const auto one = Write("one.zip", o, m, &single);
    const auto oneBytes = ReadFile(one);
    const uint64_t at = single.entries[1].localOffset;
    const uint64_t dataStart = at + 30 + (oneBytes[at + 26] | oneBytes[at + 27] << 8) +
                               (oneBytes[at + 28] | oneBytes[at + 29] << 8);
    o.splitSize = 4 + dataStart + inFirst;  // the split marker comes first
    mk::Layout layout;
    const auto zip = Write("s.zip", o, m, &layout);
    ASSERT_GE(layout.files.size(), 3u);
    ASSERT_EQ(layout.entries[1].disk, 0u);
    ASSERT_EQ(layout.entries[1].localOffset, 4 + at);
    const auto salts = SaltsOf(layout);
    ASSERT_EQ(salts.size(), 3u);

    auto r = Open(zip, "secret");
    ASSERT_EQ(ExtractIn(*r, 0, "a"), kNone);
    EXPECT_TRUE(r->KeyPrepared(salts[1]));
    EXPECT_TRUE(r->KeyPrepared(salts[2]));
    for (int32_t i : {1, 2}) {
      ASSERT_EQ(ExtractIn(*r, i, "m"), kNone);
      EXPECT_TRUE(Out("m") == m[i].data);
    }

    r.reset();
    const auto second = ReadFile(layout.files[1]);
    std::vector<std::vector<Outcome>> roads;
    for (bool folderRoad : {true, false}) {
      WriteFile(layout.files[1], second);
      auto reader = Open(zip, "secret");
      fsys::remove(layout.files[1]);
      roads.push_back(ExtractAll(*reader, 3, folderRoad));
    }
    EXPECT_EQ(roads[0][0].code, kNone);
    EXPECT_EQ(roads[0][1].code, kErrSegment);
    EXPECT_TRUE(roads[0] == roads[1]);
    WriteFile(layout.files[1], second);
  }
}

// An OnTimeout handler that gives up at once still gets the whole run: the result recorded at that
// moment, and the call returns only after the worker has finished.
TEST_F(ZipExtractTest, TimeoutAnsweringAtOnce) {
  const auto data = Generated(3 << 20, mk::GenKind::Text);
  const auto zip = Write("t.zip", Aes(), {mk::Member::Bytes("m", data)});
  auto r = Open(zip, "secret", 3, 16384);
  int calls = 0;
  r->SetOnTimeout([&] {
    ++calls;
    return true;
  });
  EXPECT_EQ(Extract(*r, 0, "m"), kNone);
  EXPECT_LE(calls, 1);
  EXPECT_EQ(Out("m"), data);
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// Members started ahead of their turn: nothing is at their names until each is finished, one
// dropped unfinished leaves neither its name nor its staging file, and the claims of their stored
// bytes are made at their turns (the later of two over the same bytes is refused).
TEST_F(ZipExtractTest, MembersStartedAheadAppearOnlyAtTheirTurn) {
  const auto big = Generated(6 << 20, mk::GenKind::Random, 3);
  const auto zip = Write("a.zip", Aes(), {mk::Member::Text("m0", "first"), mk::Member::Bytes("m1", big),
                                          mk::Member::Text("m2", "dropped"), mk::Member::Text("m3", "last")});
  auto r = Open(zip, "secret");
  r->SetRefuseOverlaps(true);
  fsys::create_directories(tmp.fs("out"));
  TDestFolder folder;
  ASSERT_EQ(folder.Open(tmp.file("out")), 0u);
  std::vector<std::unique_ptr<TZipRead::TMemberAhead>> ahead;
  for (int32_t i = 0; i < 4; ++i) {
    ahead.push_back(r->StartAhead(i, folder, Utf8ToString("m" + std::to_string(i))));
    ASSERT_TRUE(ahead.back());
  }
  // the same stored bytes once more, under another name: refused at its turn
  ahead.push_back(r->StartAhead(0, folder, u"again"));
  ASSERT_TRUE(ahead.back());
  for (int32_t i = 0; i < 4; ++i) EXPECT_FALSE(fsys::exists(tmp.fs("out/m" + std::to_string(i))));
  EXPECT_EQ(r->FinishAhead(*ahead[0], u"m0", tmp.file("out/m0"), false), TZipRead::TReleaseOutcome::roReleased);
  EXPECT_EQ(Out("m0"), std::vector<uint8_t>({'f', 'i', 'r', 's', 't'}));
  EXPECT_FALSE(fsys::exists(tmp.fs("out/m1")));
  EXPECT_EQ(r->FinishAhead(*ahead[1], u"m1", tmp.file("out/m1"), false), TZipRead::TReleaseOutcome::roReleased);
  EXPECT_EQ(Out("m1"), big);
  ahead[2].reset();  // dropped: cancelled, its staging file removed
  EXPECT_EQ(r->FinishAhead(*ahead[3], u"m3", tmp.file("out/m3"), false), TZipRead::TReleaseOutcome::roReleased);
  EXPECT_NE(CodeOf([&] { r->FinishAhead(*ahead[4], u"again", tmp.file("out/again"), false); }), kNone);
  ahead.clear();
  std::vector<std::string> left;
  for (const auto& e : fsys::directory_iterator(tmp.fs("out"))) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"m0", "m1", "m3"}));
}

// Dropped while its worker still runs (a long member): the worker is stopped and waited for.
TEST_F(ZipExtractTest, MemberDroppedWhileItsWorkerRuns) {
  const auto big = Generated(24 << 20, mk::GenKind::Text, 5);
  const auto zip = Write("l.zip", Aes(), {mk::Member::Bytes("long", big)});
  auto r = Open(zip, "secret");
  fsys::create_directories(tmp.fs("out"));
  TDestFolder folder;
  ASSERT_EQ(folder.Open(tmp.file("out")), 0u);
  auto ahead = r->StartAhead(0, folder, u"long");
  ASSERT_TRUE(ahead);
  ahead.reset();
  EXPECT_TRUE(fsys::is_empty(tmp.fs("out")));
  // the reader goes on as before
  EXPECT_EQ(ExtractIn(*r, 0, "long"), kNone);
  EXPECT_EQ(Out("long"), big);
}

}  // namespace
}  // namespace kv
