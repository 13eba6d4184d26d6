#include "fs/safe_dest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "fs/os_test_support.h"
#include "fs/paths.h"
#include "platform/errors.h"
#include "platform/exceptions.h"
#include "testsupport/temp_dir.h"

namespace kv {
namespace {

namespace fsys = std::filesystem;

// A relative name written with '/', in this system's delimiter.
String Rel(const std::string& s) {
  String out = Utf8ToString(s);
  for (auto& c : out)
    if (c == u'/') c = PathDelim;
  return out;
}

std::vector<std::string> Entries(const fsys::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fsys::directory_iterator(dir)) names.push_back(StringToUtf8(e.path().filename().u16string()));
  std::sort(names.begin(), names.end());
  return names;
}

std::string Text(const fsys::path& p) {
  const auto bytes = test::ReadFile(p);
  return std::string(bytes.begin(), bytes.end());
}

// Why a symbolic link could not be made, for GTEST_SKIP.
std::string NoLinks(uint32_t code) {
  return test::RunningUnderWine() ? "Wine does not create symbolic links (CreateSymbolicLinkW), code " + std::to_string(code)
                                  : "symbolic links cannot be created here, code " + std::to_string(code);
}

TEST(SafeDestNames, WindowsComponentRule) {
  struct Case {
    const char* name;
    String component;
    bool valid;
  } cases[] = {
      {"console", u"CON", false},
      {"console with an extension", u"con.txt", false},
      {"mixed case", u"Aux", false},
      {"printer port with an extension", u"lpt9.x", false},
      {"two extensions", u"NUL.tar.gz", false},
      {"serial port", u"com1", false},
      {"printer", u"prn", false},
      {"superscript one", u"COM\u00B9", false},
      {"superscript three with an extension", u"lpt\u00B3.log", false},
      {"spaces before the extension", u"nul .txt", false},
      {"COM0 is a name", u"COM0", true},
      {"CONX is a name", u"CONX", true},
      {"superscript four is a name", u"COM\u2074", true},
      {"device name as extension", u"x.con", true},
      {"named stream", u"a:b", false},
      {"drive relative", u"C:x", false},
      {"trailing dot", u"name.", false},
      {"trailing space", u"name ", false},
      {"dot", u".", false},
      {"dot dot", u"..", false},
      {"empty", u"", false},
      {"control character", u"a\u0001b", false},
      {"wildcards", u"a*b", false},
      {"question mark", u"a?", false},
      {"pipe", u"a|b", false},
      {"quote", u"a\"b", false},
      {"angle brackets", u"<a>", false},
      {"backslash", u"a\\b", false},
      {"slash", u"a/b", false},
      {"plain", u"ok.txt", true},
      {"leading dot", u".profile", true},
      {"leading space", u" a", true},
      {"non-ASCII", u"Gr\u00FC\u00DFe", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsValidWindowsComponent(c.component), c.valid);
  }
}

TEST(SafeDestNames, PlainMemberNames) {
  struct Case {
    const char* name;
    String relative;
    bool plainOnWindows;
  } cases[] = {
      {"nested", u"dir\\sub\\file.txt", true},
      {"doubled delimiter", u"dir\\\\file.txt", true},
      {"device in a folder", u"dir\\con.txt\\x", false},
      {"device after a slash", u"dir/aux", false},
      {"named stream", u"file.txt:stream", false},
      {"folder with a trailing dot", u"dir.\\x", false},
      {"dot component", u"a\\.\\b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
#ifdef _WIN32
    EXPECT_EQ(IsPlainMemberName(c.relative), c.plainOnWindows);
#else
    EXPECT_TRUE(IsPlainMemberName(c.relative));  // ordinary names on POSIX
#endif
  }
}

TEST(SafeDestNames, FullPathTooLong) {
  struct Case {
    const char* name;
    String path;
    bool tooLong;
  } cases[] = {
#ifdef _WIN32
      // the extended-length form adds 4 units to a drive path: 32,767 is the most
      {"longest drive path", u"C:\\" + String(32760, u'a'), false},
      {"one more", u"C:\\" + String(32761, u'a'), true},
      {"network path", u"\\\\srv\\share\\" + String(32750, u'a'), true},
#else
      // PATH_MAX counts the bytes of the UTF-8 form and the terminating NUL
      {"4,095 bytes", u"/" + String(4094, u'a'), false},
      {"4,096 bytes", u"/" + String(4095, u'a'), true},
      {"two-byte characters", u"/" + String(2047, u'\u00E9'), false},
      {"one more two-byte character", u"/" + String(2048, u'\u00E9'), true},
      {"three-byte characters", u"/" + String(1365, u'\u20AC'), true},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FullPathTooLong(c.path), c.tooLong);
  }
}

class DestFolderTest : public test::FileSystemTest {
 protected:
  void SetUp() override { ASSERT_EQ(dest.Open(tmp.str()), 0u); }
  TDestFolder dest;
};

TEST_F(DestFolderTest, WalkCreatesNestedFoldersAndFindsThemAgain) {
  TDestFolder out;
  ASSERT_EQ(dest.OpenPath(Rel("a/b/c"), true, out), 0u);
  EXPECT_TRUE(fsys::is_directory(tmp.fs("a/b/c")));
  EXPECT_EQ(out.Path(), tmp.file("a/b/c") + PathDelim);
  EXPECT_EQ(dest.Path(), tmp.str() + PathDelim);

  TDestFolder again;
  ASSERT_EQ(dest.OpenPath(Rel("a/./b//c/"), false, again), 0u);
  EXPECT_EQ(again.Path(), out.Path());
  EXPECT_EQ(dest.OpenPath(Rel("a/missing/x"), false, again), 3u);
  EXPECT_FALSE(fsys::exists(tmp.fs("a/missing")));

  // empty: the folder itself again; out may be the folder walked from
  TDestFolder self;
  ASSERT_EQ(dest.OpenPath(u"", false, self), 0u);
  EXPECT_EQ(self.Path(), dest.Path());
  ASSERT_EQ(out.OpenPath(u"d", true, out), 0u);
  EXPECT_EQ(out.Path(), tmp.file("a/b/c/d") + PathDelim);
  EXPECT_TRUE(fsys::is_directory(tmp.fs("a/b/c/d")));
}

TEST_F(DestFolderTest, OpenNeedsAnExistingFolder) {
  test::WriteFile(tmp.fs("file"), std::string("x"));
  TDestFolder other;
  EXPECT_EQ(other.Open(tmp.file("nope")), 3u);
  EXPECT_FALSE(other.IsOpen());
  EXPECT_EQ(other.Open(tmp.file("file")), 267u);
  EXPECT_EQ(other.Open(u""), 3u);
  EXPECT_EQ(other.OpenPath(u"a", true, other), 6u);
  EXPECT_THROW(TStagingFile s(other), EWriteFileStreamError);
}

TEST_F(DestFolderTest, NamesThatCouldClimbAreRefusedBeforeAnythingIsCreated) {
  const char* names[] = {"..", "a/../b", "x/y/..", "new/../../escape"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    TDestFolder out;
    EXPECT_EQ(dest.OpenPath(Rel(name), true, out), 123u);
    EXPECT_FALSE(out.IsOpen());
  }
#ifdef _WIN32
  for (const char* name : {"ok/con/x", "a:b/c", "dir./x"}) {
    SCOPED_TRACE(name);
    TDestFolder out;
    EXPECT_EQ(dest.OpenPath(Rel(name), true, out), 123u);
  }
#endif
  EXPECT_TRUE(Entries(tmp.path()).empty());
}

TEST_F(DestFolderTest, FileInTheWayIsNotAFolder) {
  test::WriteFile(tmp.fs("f"), std::string("x"));
  TDestFolder out;
  EXPECT_EQ(dest.OpenPath(u"f", true, out), 267u);
  EXPECT_EQ(dest.OpenPath(Rel("f/sub"), true, out), 267u);
  EXPECT_EQ(Entries(tmp.path()), std::vector<std::string>{"f"});
  EXPECT_EQ(Text(tmp.fs("f")), "x");
}

TEST_F(DestFolderTest, LinkAsAFolderComponentIsRefused) {
  fsys::create_directories(tmp.fs("outside"));
  test::WriteFile(tmp.fs("outside/file"), std::string("x"));
  fsys::create_directories(tmp.fs("inside"));
  const uint32_t made = test::MakeSymbolicLink(tmp.file("inside/link"), tmp.file("outside"), true);
  if (made != 0) GTEST_SKIP() << NoLinks(made);
  ASSERT_EQ(test::MakeSymbolicLink(tmp.file("inside/to-file"), tmp.file("outside/file"), false), 0u);
  ASSERT_EQ(test::MakeSymbolicLink(tmp.file("inside/dangling"), tmp.file("outside/gone"), true), 0u);

  TDestFolder inside;
  ASSERT_EQ(dest.OpenPath(u"inside", false, inside), 0u);
  const char* names[] = {"link", "link/sub", "link/sub/deeper", "to-file/sub", "dangling/x"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    TDestFolder out;
    EXPECT_EQ(inside.OpenPath(Rel(name), true, out), 1921u);
  }
  // the link's target is untouched, nothing was created through the dangling one
  EXPECT_EQ(Entries(tmp.path() / "outside"), std::vector<std::string>{"file"});
  EXPECT_EQ(Entries(tmp.path() / "inside"), (std::vector<std::string>{"dangling", "link", "to-file"}));
}

TEST(DestFolderDepth, DeepNameIsWalkedOneLevelAtATime) {
#ifdef _WIN32
  // Each level is opened below its parent's handle. Wine still resolves the whole Unix path of
  // every folder it opens (within PATH_MAX), so a walk there costs more than linear time: enough
  // levels to need the extended-length form, and to make a walk that asks for more than the
  // attributes of each level (a name query walks the whole path again) take a minute there.
  const int levels = test::RunningUnderWine() ? 400 : 2000;
#else
  const int levels = 32500;  // 65,000 characters
#endif
  test::TempDir tmp(test::ManyFoldersBase());
  String relative;
  relative.reserve(2 * levels);
  for (int i = 0; i < levels; ++i) relative += String(u"a") + PathDelim;
  {
    TDestFolder dest;
    ASSERT_EQ(dest.Open(tmp.str()), 0u);
    TDestFolder deep;
    ASSERT_EQ(dest.OpenPath(relative, true, deep), 0u);
    EXPECT_EQ(deep.Path(), dest.Path() + relative);
    TDestFolder again;
    EXPECT_EQ(dest.OpenPath(relative, false, again), 0u);
    TStagingFile leaf(deep);
    leaf.WriteBuffer("xyz", 3);
    EXPECT_EQ(leaf.Release(u"leaf"), 0u);
    EXPECT_EQ(leaf.FileName(), deep.Path() + u"leaf");
    TFileIdentity id;
    EXPECT_TRUE(deep.EntryIdentity(u"leaf", id));
    // read back by its whole path where the system's calls take one that long
    if (!FullPathTooLong(leaf.FileName())) {
      EXPECT_EQ(test::ReadFile(test::ToPath(MakeLongPath(leaf.FileName()))), test::Bytes("xyz"));
    }
  }
  // with no folder of the chain held open (an open one keeps the kernel's entries of every level
  // above it alive, and each removal would walk them all)
  EXPECT_TRUE(test::RemoveFolderChain(tmp.str(), levels, {u"leaf"}));
  EXPECT_TRUE(Entries(tmp.path()).empty());
}

TEST_F(DestFolderTest, IdentityTellsFilesApartAndHardLinksAlike) {
  test::WriteFile(tmp.fs("one"), std::string("1"));
  test::WriteFile(tmp.fs("two"), std::string("1"));
  fsys::create_hard_link(tmp.fs("one"), tmp.fs("one-again"));
  TFileIdentity one, oneAgain, two, entry, handle;
  ASSERT_TRUE(GetFileIdentity(tmp.file("one"), true, one));
  ASSERT_TRUE(GetFileIdentity(tmp.file("one-again"), false, oneAgain));
  ASSERT_TRUE(GetFileIdentity(tmp.file("two"), true, two));
  ASSERT_TRUE(dest.EntryIdentity(u"one-again", entry));
  EXPECT_EQ(one, oneAgain);
  EXPECT_EQ(one, entry);
  EXPECT_NE(one, two);
  const THandle h = FileOpenMode(tmp.file("one"), fmOpenRead | fmShareDenyNone);
  ASSERT_NE(h, kInvalidHandle);
  EXPECT_TRUE(GetHandleIdentity(h, handle));
  FileCloseH(h);
  EXPECT_EQ(handle, one);

  EXPECT_FALSE(GetFileIdentity(tmp.file("none"), true, entry));
  EXPECT_EQ(GetLastOsError(), 2u);
  EXPECT_FALSE(GetFileIdentity(tmp.file("no/file"), false, entry));
  EXPECT_EQ(GetLastOsError(), 3u);
  EXPECT_FALSE(dest.EntryIdentity(u"none", entry));
  EXPECT_EQ(GetLastOsError(), 2u);
}

TEST_F(DestFolderTest, IdentityOfALinkItselfOrOfItsTarget) {
  test::WriteFile(tmp.fs("target"), std::string("t"));
  const uint32_t made = test::MakeSymbolicLink(tmp.file("link"), tmp.file("target"), false);
  if (made != 0) GTEST_SKIP() << NoLinks(made);
  TFileIdentity target, followed, itself, entry;
  ASSERT_TRUE(GetFileIdentity(tmp.file("target"), true, target));
  ASSERT_TRUE(GetFileIdentity(tmp.file("link"), true, followed));
  ASSERT_TRUE(GetFileIdentity(tmp.file("link"), false, itself));
  ASSERT_TRUE(dest.EntryIdentity(u"link", entry));
  EXPECT_EQ(followed, target);
  EXPECT_NE(itself, target);
  EXPECT_EQ(entry, itself);
}

class StagingFileTest : public DestFolderTest {};

TEST_F(StagingFileTest, DataAppearUnderTheNameOnlyOnRelease) {
  TStagingFile s(dest);
  const String staging = s.FileName();
  EXPECT_EQ(ExtractFilePath(staging), dest.Path());
  EXPECT_EQ(ExtractFileName(staging).rfind(u".kvstage-", 0), 0u);
  s.WriteBuffer("hello", 5);
  char buffer[8];
  EXPECT_EQ(s.Read(buffer, 5), 0);
  EXPECT_FALSE(fsys::exists(tmp.fs("out.txt")));
#ifndef _WIN32
  EXPECT_EQ(fsys::status(test::ToPath(staging)).permissions(), fsys::perms::owner_read | fsys::perms::owner_write);
#endif
  ASSERT_EQ(s.Release(u"out.txt"), 0u);
  EXPECT_EQ(s.FileName(), tmp.file("out.txt"));
  EXPECT_EQ(Text(tmp.fs("out.txt")), "hello");
  EXPECT_EQ(Entries(tmp.path()), std::vector<std::string>{"out.txt"});
  EXPECT_EQ(s.Release(u"again"), 6u);
  s.Discard();
  EXPECT_EQ(Text(tmp.fs("out.txt")), "hello");

  // the permissions of any new file: 0666 less the umask on POSIX, not read-only on Windows
  test::WriteFile(tmp.fs("reference"), std::string("r"));
  EXPECT_EQ(fsys::status(tmp.fs("out.txt")).permissions(), fsys::status(tmp.fs("reference")).permissions());
}

TEST_F(StagingFileTest, ExistingFileStaysAsItWasWhenTheStagingFileIsNotReleased) {
  for (const bool discard : {true, false}) {
    SCOPED_TRACE(discard ? "discarded" : "destroyed");
    test::WriteFile(tmp.fs("keep"), std::string("old data"));
    const auto time = fsys::last_write_time(tmp.fs("keep")) - std::chrono::hours(300);
    fsys::last_write_time(tmp.fs("keep"), time);
    fsys::permissions(tmp.fs("keep"), fsys::perms::owner_write | fsys::perms::group_write | fsys::perms::others_write,
                      fsys::perm_options::remove);
    const auto perms = fsys::status(tmp.fs("keep")).permissions();
    {
      TStagingFile s(dest);
      s.WriteBuffer("new data, longer", 16);
      if (discard) {
        s.Discard();
        s.Discard();
        EXPECT_EQ(s.Release(u"keep"), 6u);
      }
    }
    EXPECT_EQ(Text(tmp.fs("keep")), "old data");
    EXPECT_EQ(fsys::status(tmp.fs("keep")).permissions(), perms);
    EXPECT_EQ(fsys::last_write_time(tmp.fs("keep")), time);
    EXPECT_EQ(Entries(tmp.path()), std::vector<std::string>{"keep"});
    fsys::permissions(tmp.fs("keep"), fsys::perms::owner_write, fsys::perm_options::add);
  }
}

TEST_F(StagingFileTest, ReleaseReplacesAReadOnlyFile) {
  test::WriteFile(tmp.fs("ro"), std::string("old"));
  fsys::permissions(tmp.fs("ro"), fsys::perms::owner_write | fsys::perms::group_write | fsys::perms::others_write,
                    fsys::perm_options::remove);
  TStagingFile s(dest);
  s.WriteBuffer("new", 3);
  ASSERT_EQ(s.Release(u"ro"), 0u);
  EXPECT_EQ(Text(tmp.fs("ro")), "new");
  EXPECT_NE(fsys::status(tmp.fs("ro")).permissions() & fsys::perms::owner_write, fsys::perms::none);
  EXPECT_EQ(Entries(tmp.path()), std::vector<std::string>{"ro"});
}

TEST_F(StagingFileTest, ReleaseReplacesALinkNotItsTarget) {
  test::WriteFile(tmp.fs("target"), std::string("target data"));
  const uint32_t made = test::MakeSymbolicLink(tmp.file("link"), tmp.file("target"), false);
  if (made != 0) GTEST_SKIP() << NoLinks(made);
  TStagingFile s(dest);
  s.WriteBuffer("new", 3);
  ASSERT_EQ(s.Release(u"link"), 0u);
  EXPECT_FALSE(fsys::is_symlink(tmp.fs("link")));
  EXPECT_EQ(Text(tmp.fs("link")), "new");
  EXPECT_EQ(Text(tmp.fs("target")), "target data");
}

TEST_F(StagingFileTest, FailedReleaseRemovesTheStagingFileAndKeepsWhatWasThere) {
  fsys::create_directories(tmp.fs("dir"));
  test::WriteFile(tmp.fs("dir/inside"), std::string("x"));
  struct Case {
    const char* name;
    String target;
    uint32_t code;  // 0: any failure
  } cases[] = {
      {"a folder of that name", u"dir", 0},
      {"a name with a delimiter", Rel("dir/inside"), 123},
      {"dot dot", u"..", 123},
      {"empty", u"", 123},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TStagingFile s(dest);
    s.WriteBuffer("new", 3);
    const uint32_t code = s.Release(c.target);
    if (c.code != 0) {
      EXPECT_EQ(code, c.code);
    } else {
      EXPECT_NE(code, 0u);
    }
    EXPECT_EQ(Entries(tmp.path()), std::vector<std::string>{"dir"});
    EXPECT_EQ(Text(tmp.fs("dir/inside")), "x");
  }
}

TEST_F(StagingFileTest, NeverReplacesOrFollowsWhatIsPlantedAtItsName) {
  // the names the next staging files would take, planted with a file and a link
  SeedStagingNames(20240611);
  String first, second;
  {
    TStagingFile a(dest), b(dest);
    first = ExtractFileName(a.FileName());
    second = ExtractFileName(b.FileName());
  }
  test::WriteFile(tmp.fs(StringToUtf8(first)), std::string("planted"));
  test::WriteFile(tmp.fs("victim"), std::string("victim data"));
  const bool link = test::MakeSymbolicLink(tmp.file(StringToUtf8(second)), tmp.file("victim"), false) == 0;
  if (!link) test::WriteFile(tmp.fs(StringToUtf8(second)), std::string("planted"));

  SeedStagingNames(20240611);
  {
    TStagingFile s(dest);
    const String name = ExtractFileName(s.FileName());
    EXPECT_NE(name, first);
    EXPECT_NE(name, second);
    s.WriteBuffer("mine", 4);
  }
  EXPECT_EQ(Text(tmp.fs(StringToUtf8(first))), "planted");
  EXPECT_EQ(Text(tmp.fs("victim")), "victim data");
  EXPECT_EQ(fsys::is_symlink(tmp.fs(StringToUtf8(second))), link);
  EXPECT_EQ(Entries(tmp.path()).size(), 3u);
}

TEST_F(StagingFileTest, WriteFailureRaisesTheSystemCode) {
  int32_t code = 0;
  {
    TStagingFile s(dest);
    const std::vector<uint8_t> block(64 * 1024, 0x5A);
    test::TFileSizeLimit limit(100000);
    if (!limit.Active()) GTEST_SKIP() << "no per-process file size limit on this system to make a write fail";
    try {
      for (int i = 0; i < 4; ++i) s.Write(block.data(), static_cast<int32_t>(block.size()));
    } catch (const EWriteFileStreamError& e) {
      code = e.ErrorCode();
    }
  }
  EXPECT_EQ(code, 112);
  EXPECT_TRUE(Entries(tmp.path()).empty());
}

TEST_F(StagingFileTest, DiscardAllRemovesOpenStagingFilesOfEveryThread) {
  TDestFolder sub;
  ASSERT_EQ(dest.OpenPath(u"sub", true, sub), 0u);
  TStagingFile a(dest);
  a.WriteBuffer("a", 1);
  std::unique_ptr<TStagingFile> b;
  std::thread worker([&] {
    b = std::make_unique<TStagingFile>(sub);
    b->WriteBuffer("b", 1);
  });
  worker.join();
  DiscardAllStagingFiles();
#ifndef _WIN32
  // the names go at once; on Windows a file marked for deletion goes when its handle is closed
  EXPECT_EQ(Entries(tmp.path()), std::vector<std::string>{"sub"});
  EXPECT_TRUE(Entries(tmp.path() / "sub").empty());
#endif
  // writes go on into the removed file; it is never released
  a.WriteBuffer("more", 4);
  EXPECT_EQ(a.Release(u"a.txt"), 995u);
  b.reset();
  EXPECT_EQ(Entries(tmp.path()), std::vector<std::string>{"sub"});
  EXPECT_TRUE(Entries(tmp.path() / "sub").empty());
  // staging files made afterwards are looked after as before
  TStagingFile c(dest);
  c.WriteBuffer("c", 1);
  EXPECT_EQ(c.Release(u"c.txt"), 0u);
  EXPECT_EQ(Entries(tmp.path()), (std::vector<std::string>{"c.txt", "sub"}));
}

TEST_F(StagingFileTest, DiscardAllWhileWorkersCreateAndReleaseLeavesNoStagingFile) {
  constexpr int kThreads = 4, kFiles = 40;
  std::atomic<int> released{0}, aborted{0}, other{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < kFiles; ++i) {
        TStagingFile s(dest);
        s.WriteBuffer("data", 4);
        const uint32_t code = s.Release(Utf8ToString("f" + std::to_string(t) + "-" + std::to_string(i)));
        (code == 0 ? released : code == 995 ? aborted : other)++;
      }
    });
  }
  for (int i = 0; i < 20; ++i) {
    DiscardAllStagingFiles();
    std::this_thread::yield();
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(other.load(), 0);
  EXPECT_EQ(released + aborted, kThreads * kFiles);
  const auto names = Entries(tmp.path());
  EXPECT_EQ(static_cast<int>(names.size()), released.load());
  for (const auto& name : names) {
    EXPECT_EQ(name[0], 'f') << name;
    EXPECT_EQ(Text(tmp.path() / name), "data");
  }
}

}  // namespace
}  // namespace kv
