/*
 * Checks the names StoredBaseName derives from argument text and the lists CollectFiles builds
 * from real files in a temporary folder. A test lays out a tree with Make, collects it, and
 * compares the stored names, and where they matter the notes, paths, times and attributes. Names
 * keeps the order of the list, so these comparisons also fix the sorting. The tests of symbolic
 * links and of names that are not UTF-8 are built only outside Windows.
 */
#include "pack/file_tree.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fs/file_attrs.h"
#include "fs/file_times.h"
#include "pack/zip_output.h"
#include "fs/paths.h"
#include "testsupport/temp_dir.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace kv {
namespace {

namespace fsys = std::filesystem;
using test::FileSystemTest;

// The cases reach each way out of the function: "dir/sub/" loses its separator, "/" has no
// relative part, and "../.." still ends in ".." after normalising, which gives an empty name.
TEST(StoredBaseNameTest, TheLastPartOfThePath) {
  struct Case {
    String argument, base;
  } cases[] = {
      {u"x.txt", u"x.txt"},       {u"dir/sub", u"sub"},     {u"dir/sub/", u"sub"},
      {u"./dir/./sub/.", u"sub"}, {u"../x.txt", u"x.txt"},  {u"a/b/..", u"a"},
      {u".", u""},                {u"..", u""},             {u"../..", u""},
      {u"/", u""},                {u"/home/me/photos", u"photos"},
#ifdef _WIN32
      {u"C:\\", u""},             {u"C:", u""},             {u"C:\\data\\x.txt", u"x.txt"},
      {u"dir\\sub\\", u"sub"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(StringToUtf8(c.argument));
    EXPECT_EQ(StoredBaseName(c.argument), c.base);
  }
}

class FileTreeTest : public FileSystemTest {
 protected:
  void Make(const std::string& name, const std::string& content = "") {
    // The parent folders come first, since opening a file for writing does not create them;
    // folders that already exist are no error.
    fsys::create_directories(tmp.fs(name).parent_path());
    test::WriteFile(tmp.fs(name), content);
  }
  std::vector<std::string> Names(const std::vector<PackFile>& files) {
    std::vector<std::string> names;
    for (const auto& f : files) names.push_back(f.name);
    return names;
  }
};

TEST_F(FileTreeTest, FoldersGiveTheirFilesSortedWithTheirPaths) {
  Make("tree/b.txt", "b");
  Make("tree/a/z.txt", "z");
  Make("tree/a/deep/er/empty");
  // The literal is split because a hex escape takes every hex digit that follows: unsplit, the
  // "be" of "ber" would become part of \xBC.
  Make("tree/\xC3\xBC" "ber.txt", "u");
  Make("tree/C.txt", "c");
  fsys::create_directories(tmp.fs("tree/empty-folder"));
  Make("single/file.bin", "f");
  std::vector<String> notes;
  const auto files = CollectFiles({tmp.file("tree"), tmp.file("single/file.bin")}, {}, notes);
  // Byte order within a folder puts "C" (0x43) before "a" (0x61), "b" (0x62) and the first byte of
  // the umlaut (0xC3). Subfolder "a" is listed whole at its place, and file.bin comes last because
  // arguments keep their order.
  EXPECT_EQ(Names(files), (std::vector<std::string>{"tree/C.txt", "tree/a/deep/er/empty", "tree/a/z.txt",
                                                     "tree/b.txt", "tree/\xC3\xBC" "ber.txt", "file.bin"}));
  // The empty folder is passed over without a note.
  EXPECT_TRUE(notes.empty());
  EXPECT_EQ(files[2].path, MakeLongPath(tmp.file("tree/a/z.txt")));

  // a folder named "." gives its files their paths below it alone
  const fsys::path here = fsys::current_path();
  // The current folder belongs to the whole process, so it is put back before the result is
  // compared.
  fsys::current_path(tmp.fs("tree/a"));
  const auto inside = CollectFiles({u"."}, {}, notes);
  fsys::current_path(here);
  EXPECT_EQ(Names(inside), (std::vector<std::string>{"deep/er/empty", "z.txt"}));
}

TEST_F(FileTreeTest, TimesAndReadOnlyAttributes) {
  Make("t/rw.txt", "rw");
  Make("t/ro.txt", "ro");
  ASSERT_EQ(FileSetAttr(tmp.file("t/ro.txt"), kFileAttributeReadOnly | kFileAttributeArchive), 0u);
  // The high half 0x585D holds year 44 after 1980, month 2 and day 29; the low half 0x6DBD holds
  // hour 13, minute 45 and 29 steps of two seconds. An even second is needed for the value to come
  // back unchanged.
  const uint32_t dos = 0x585D6DBD;  // 2024-02-29 13:45:58 local
  ASSERT_EQ(FileSetDosDate(tmp.file("t/rw.txt"), dos, true), 0u);
  std::vector<String> notes;
  const auto files = CollectFiles({tmp.file("t")}, {}, notes);
  ASSERT_EQ(files.size(), 2u);
  // "ro.txt" sorts before "rw.txt", so index 0 is the read-only file in the checks below.
  EXPECT_EQ(files[0].name, "t/ro.txt");
  EXPECT_EQ(files[0].attributes & kFileAttributeReadOnly, kFileAttributeReadOnly);
  EXPECT_EQ(files[1].attributes & kFileAttributeReadOnly, 0u);
  EXPECT_EQ(files[1].dosTime, dos);
  // 0x27 is the sum of the four kept bits, 0x01, 0x02, 0x04 and 0x20; no other bit may get
  // through.
  EXPECT_EQ(files[1].attributes & ~0x27u, 0u);
}

TEST_F(FileTreeTest, ExcludedFilesAreLeftOut) {
  Make("d/keep.txt");
  Make("d/out.zip");
  Make("d/out.z01");
  std::vector<String> notes;
  // The second path is spelt with "/./" and differs as text from the one the walk finds, so only a
  // comparison by identity leaves the file out.
  const auto files = CollectFiles({tmp.file("d")}, {tmp.file("d/out.zip"), tmp.file("d/./out.z01")}, notes);
  EXPECT_EQ(Names(files), std::vector<std::string>{"d/keep.txt"});
}

TEST_F(FileTreeTest, TheArchiveIsKnownUnderAnyOfItsNames) {
  Make("d/keep.txt");
  Make("d/out.zip");
  std::error_code ec;
  // Both names now lead to one file, so excluding the archive must drop other-name.zip as well.
  fsys::create_hard_link(zipw::TextPath(tmp.file("d/out.zip")), zipw::TextPath(tmp.file("d/other-name.zip")), ec);
  ASSERT_FALSE(ec) << ec.message();
  std::vector<String> notes;
  // the archive named in another case (one file on Windows), and one of its hard links
  const String archive = tmp.file(
#ifdef _WIN32
      "d/OUT.ZIP"
#else
      "d/out.zip"
#endif
  );
  const auto files = CollectFiles({tmp.file("d")}, {archive}, notes);
  EXPECT_EQ(Names(files), std::vector<std::string>{"d/keep.txt"});
  // an archive that does not exist yet excludes nothing
  EXPECT_EQ(CollectFiles({tmp.file("d/keep.txt")}, {tmp.file("d/new.zip")}, notes).size(), 1u);
}

TEST_F(FileTreeTest, FaultsStopTheCollection) {
  Make("a/x.txt");
  Make("b/x.txt");
  std::vector<String> notes;
  struct Case {
    const char* name;
    std::vector<String> arguments;
    std::string message;
  } cases[] = {
      {"missing", {tmp.file("nothing")}, " not found"},
      {"two files under one name", {tmp.file("a/x.txt"), tmp.file("b/x.txt")}, "two files would be stored as x.txt"},
      {"one folder twice", {tmp.file("a"), tmp.file("a")}, "two files would be stored as a/x.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      CollectFiles(c.arguments, {}, notes);
      // Unlike FAIL, this does not return from the test, so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const PackError& e) {
      // Only a part of the message is looked for, because the full text also holds paths in the
      // temporary folder.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

#ifndef _WIN32
TEST_F(FileTreeTest, LinksToFilesAreFollowedOthersLeftOutWithANote) {
  Make("target/real.txt", "real");
  Make("t/file.txt", "f");
  fsys::create_symlink(tmp.fs("target/real.txt"), tmp.fs("t/link.txt"));
  fsys::create_directory_symlink(tmp.fs("target"), tmp.fs("t/folder-link"));
  // This link leads back to the folder that holds it; following it would make the walk go round
  // without end.
  fsys::create_directory_symlink(tmp.fs("t"), tmp.fs("t/loop"));
  fsys::create_symlink(tmp.fs("nowhere"), tmp.fs("t/dangling"));
  ASSERT_EQ(::mkfifo(tmp.fs("t/pipe").c_str(), 0600), 0);
  std::vector<String> notes;
  const auto files = CollectFiles({tmp.file("t")}, {}, notes);
  EXPECT_EQ(Names(files), (std::vector<std::string>{"t/file.txt", "t/link.txt"}));
  // The path is the target's while the stored name is the link's. Since canonical resolves links
  // in every part of a path, tmp.file must itself give a path free of links.
  EXPECT_EQ(files[1].path, tmp.file("target/real.txt"));
  // Notes come in the sorted order of the entries, not in the order they were created above.
  EXPECT_EQ(notes, (std::vector<String>{u"left out " + tmp.file("t/dangling") + u": a link to nothing",
                                        u"left out " + tmp.file("t/folder-link") + u": a link to a folder",
                                        u"left out " + tmp.file("t/loop") + u": a link to a folder",
                                        u"left out " + tmp.file("t/pipe") + u": not a file"}));
  // a link named as an argument is what the user chose: followed, folder or file
  notes.clear();
  EXPECT_EQ(Names(CollectFiles({tmp.file("t/folder-link")}, {}, notes)),
            std::vector<std::string>{"folder-link/real.txt"});
}

TEST_F(FileTreeTest, NamesThatAreNotUtf8CannotBeStored) {
  fsys::create_directories(tmp.fs("n"));
  // In UTF-8 the byte 0xE9 opens a three-byte sequence, but a "." follows it, so the name is not
  // valid.
  test::WriteFile(tmp.path() / "n" / std::string("caf\xE9.txt"), std::string("latin-1 name"));
  std::vector<String> notes;
  try {
    CollectFiles({tmp.file("n")}, {}, notes);
    FAIL() << "no error";
  } catch (const PackError& e) {
    EXPECT_NE(std::string(e.what()).find("not UTF-8"), std::string::npos) << e.what();
  }
}
#endif

}  // namespace
}  // namespace kv
