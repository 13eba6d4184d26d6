/*
 * Checks the path functions as pure text, then the directory functions against real folders below
 * a temporary directory. Cases that hold on both systems are written once, with N or PathDelim
 * supplying the delimiter; where the systems differ, a case carries both results or is compiled
 * for one system only. The folder tests cover names with a trailing delimiter, without a parent,
 * with a file in the way, and thousands of levels deep.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "fs/os_test_support.h"
#include "fs/paths.h"
#include "platform/errors.h"
#include "platform/exceptions.h"
#include "platform/file_io.h"
#include "testsupport/temp_dir.h"

namespace kv {
namespace {

// Converts a Windows-style literal to this system's delimiter.
String N(String s) {
  // Works on its own copy of the literal; on Windows the loop changes nothing.
  for (auto& c : s)
    if (c == u'\\') c = PathDelim;
  return s;
}

// Lengths on both sides of the 248 limit, and forms that must pass through unchanged. "out\" plus
// 296 letters has 300 characters and still gets no prefix, because its second character is not
// ':'.
TEST(PathsTest, MakeLongPathWindowsRule) {
  // "C:\" is 3 characters, so 244 more make 247, the longest drive path left as it is; one more
  // letter reaches 248.
  const String d247 = u"C:\\" + String(244, u'a');
  const String d248 = d247 + u"b";
  struct Case {
    const char* name;
    String in, out;
  } cases[] = {
      {"empty", u"", u""},
      {"one char", u"C", u"C"},
      {"drive only", u"C:", u"C:"},
      {"247 stays", d247, d247},
      {"248 prefixed", d248, u"\\\\?\\" + d248},
      {"already long", u"\\\\?\\C:\\x", u"\\\\?\\C:\\x"},
      {"already UNC", u"\\\\?\\UNC\\srv\\s\\x", u"\\\\?\\UNC\\srv\\s\\x"},
      {"network", u"\\\\srv\\s\\x", u"\\\\?\\UNC\\srv\\s\\x"},
      {"relative long", u"out\\" + String(296, u'r'), u"out\\" + String(296, u'r')},
      {"drive relative", u"C:dir\\" + String(250, u'x'), u"\\\\?\\C:dir\\" + String(250, u'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MakeLongPathWindows(c.in), c.out);
  }
  // 248 characters plus the 4 of the "\\?\" prefix.
  EXPECT_EQ(MakeLongPathWindows(d248).size(), 252u);
#ifndef _WIN32
  // The same 248 characters that the Windows rule prefixes come back untouched here.
  EXPECT_EQ(MakeLongPath(d248), d248);
#endif
}

TEST(PathsTest, JoinAndExtensionOperations) {
  EXPECT_EQ(JoinPath(u"", u"a.txt"), u"a.txt");
  EXPECT_EQ(JoinPath(N(u"D:\\out"), u""), N(u"D:\\out"));
  EXPECT_EQ(JoinPath(N(u"D:\\out"), u"a.txt"), N(u"D:\\out\\a.txt"));
  EXPECT_EQ(JoinPath(N(u"D:\\out\\"), u"a.txt"), N(u"D:\\out\\a.txt"));
  // A delimiter at the start of the name is not stripped, so the joined text holds two in a row.
  EXPECT_EQ(JoinPath(N(u"D:\\out"), N(u"\\a\\b.txt")), N(u"D:\\out\\\\a\\b.txt"));
  EXPECT_EQ(AddPathDelimiter(u""), u"");
  // The search for a dot runs from the end and stops at a delimiter, so the dot in the folder
  // "a.b" is not taken for an extension.
  EXPECT_EQ(RemoveFileExt(N(u"D:\\a.b\\file")), N(u"D:\\a.b\\file"));
  EXPECT_EQ(RemoveFileExt(u"file."), u"file");
  EXPECT_EQ(RemoveFileExt(u"a.tar.gz"), u"a.tar");
  EXPECT_EQ(RemoveFileExt(u"C:x.txt"), u"C:x");
  // A name that is only a dot and letters counts as all extension, which leaves just the folder.
  EXPECT_EQ(RemoveFileExt(N(u"D:\\dir\\.cfg")), N(u"D:\\dir\\"));
  EXPECT_EQ(ReplaceFileExt(N(u"D:\\a\\backup.zip"), u"z01"), N(u"D:\\a\\backup.z01"));
  EXPECT_EQ(ReplaceFileExt(N(u"D:\\a\\backup.zip"), u".z01"), N(u"D:\\a\\backup.z01"));
  EXPECT_EQ(ReplaceFileExt(N(u"D:\\a\\backup"), u"z01"), N(u"D:\\a\\backup.z01"));
  EXPECT_EQ(ReplaceFileExt(u"x.zip", u""), u"x");
  // Just one leading dot is taken off the extension: "..z" becomes ".z", and "x" + "." + ".z"
  // gives two dots.
  EXPECT_EQ(ReplaceFileExt(u"x.zip", u"..z"), u"x..z");
  EXPECT_EQ(ExtractFileName(N(u"a\\b\\c.txt")), u"c.txt");
  EXPECT_EQ(ExtractFilePath(N(u"a\\b\\c.txt")), N(u"a\\b\\"));
  EXPECT_EQ(ExtractFilePath(u"out"), u"");
}

// Paths typed with '/' split at it on Windows; on POSIX '\\' stays an ordinary character.
TEST(PathsTest, SlashTypedPaths) {
  // The results are computed while the table is built; the loop below only picks the expectation
  // for this system. "v1.2\backup" shows the difference: on POSIX the backslash does not stop the
  // search for a dot, so the extension starts at the one in "v1.2" and "v1.z01" comes out.
  struct Case {
    const char* name;
    String result, onWindows, onPosix;
  } cases[] = {
      {"path of a relative name", ExtractFilePath(u"./deep/er/out"), u"./deep/er/", u"./deep/er/"},
      {"name of a relative name", ExtractFileName(u"./deep/er/out"), u"out", u"out"},
      {"extension after a dotted folder", ReplaceFileExt(u"v1.2/backup", u".z01"), u"v1.2/backup.z01",
       u"v1.2/backup.z01"},
      {"no extension after a dotted folder", RemoveFileExt(u"v1.2/backup"), u"v1.2/backup", u"v1.2/backup"},
      {"backslash after a dotted folder", ReplaceFileExt(u"v1.2\\backup", u"z01"), u"v1.2\\backup.z01", u"v1.z01"},
      {"path with a backslash", ExtractFilePath(u"a\\b/c"), u"a\\b/", u"a\\b/"},
      {"name after a backslash", ExtractFileName(u"a/b\\c"), u"c", u"b\\c"},
      {"drive with slashes", ExtractFilePath(u"C:/x/y.txt"), u"C:/x/", u"C:/x/"},
      {"trailing slash kept", IncludeTrailingPathDelimiter(u"out/"), u"out/", u"out/"},
      {"trailing backslash kept", IncludeTrailingPathDelimiter(u"out\\"), u"out\\", u"out\\/"},
      {"trailing slash removed", ExcludeTrailingPathDelimiter(u"out/"), u"out", u"out"},
      {"trailing backslash removed", ExcludeTrailingPathDelimiter(u"out\\"), u"out", u"out\\"},
      {"add to a slash", AddPathDelimiter(u"./deep/er/"), u"./deep/er/", u"./deep/er/"},
      {"join after a slash", JoinPath(u"./deep/er/", u"out"), u"./deep/er/out", u"./deep/er/out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.result, kHasDrives ? c.onWindows : c.onPosix);
  }
  // Position 2 counts from 1 and so means s[1], the character between the letters.
  EXPECT_TRUE(IsPathDelimiter(u"a/b", 2));
  EXPECT_EQ(IsPathDelimiter(u"a\\b", 2), kHasDrives);
}

TEST(PathsTest, ConvertSlashesMakesSeparatorsNative) {
  // Doubled separators are converted one by one, not merged.
  EXPECT_EQ(ConvertSlashes(u"a/b//c"), kHasDrives ? String(u"a\\b\\\\c") : String(u"a/b//c"));
  EXPECT_EQ(ConvertSlashes(u"a\\b\\\\c"), kHasDrives ? String(u"a\\b\\\\c") : String(u"a/b//c"));
}

TEST(PathsTest, PathStartsWithComparesAsTheSystemDoes) {
  EXPECT_TRUE(PathStartsWith(u"/out/a", u"/out/"));
  // A path shorter than the prefix does not match, even when it is the same folder without its
  // delimiter.
  EXPECT_FALSE(PathStartsWith(u"/out", u"/out/"));
  EXPECT_FALSE(PathStartsWith(u"/other/a", u"/out/"));
  EXPECT_EQ(PathStartsWith(u"/OUT/a", u"/out/"), kHasDrives);  // case counts on POSIX only
}

TEST(PathsTest, TempDirEndsInDelimiter) {
  const String t = GetTempDir();
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t.back(), PathDelim);
  EXPECT_TRUE(DirectoryExists(t));
}

TEST(PathsTest, ExpandFileNameResolvesDotsAsText) {
  const String cwd = GetCurrentDir();
  // "." is skipped and ".." drops "b", leaving "a" and "c". The current directory may be a root
  // that already ends in a delimiter, hence IncludeTrailingPathDelimiter rather than a plain
  // append.
  EXPECT_EQ(ExpandFileName(N(u"a\\.\\b\\..\\c")), IncludeTrailingPathDelimiter(cwd) + N(u"a\\c"));
#ifndef _WIN32
  // The first ".." removes "x"; the second finds no component left and is ignored, so the result
  // cannot climb above the root.
  EXPECT_EQ(ExpandFileName(u"/x/../../y/./z"), u"/y/z");
  EXPECT_EQ(ExpandFileName(u"/out/"), u"/out/");
#else
  EXPECT_EQ(ExpandFileName(u"C:\\x\\..\\..\\y"), u"C:\\y");
  EXPECT_EQ(ExpandFileName(u"C:/a/b"), u"C:\\a\\b");
#endif
}

// The folders made, as noted by walks: every one comes back with its path, chains share their text,
// and "inside" holds only for folders below, never for a sibling whose name shares the first letters.
TEST(MadeFoldersTest, PathsAndWhatLiesInside) {
  const String d(1, PathDelim);
  // The order decides the chains. The first three paths share one; "bc" is not inside "c" and
  // opens a second; "x" and "x/y" form a third; the last path lies inside the first chain's
  // folder, yet opens a fourth, since Add looks only at the latest chain. Inside must therefore
  // work within a chain and across chains.
  const std::vector<String> made = {u"r" + d + u"a", u"r" + d + u"a" + d + u"b", u"r" + d + u"a" + d + u"b" + d + u"c",
                                    u"r" + d + u"a" + d + u"bc", u"r" + d + u"x", u"r" + d + u"x" + d + u"y",
                                    u"r" + d + u"a" + d + u"b" + d + u"c" + d + u"e"};
  TMadeFolders folders;
  for (const String& path : made) folders.Add(path);
  ASSERT_EQ(folders.size(), made.size());
  for (size_t i = 0; i < made.size(); ++i) {
    EXPECT_EQ(folders[i], made[i]);
    for (size_t j = 0; j < made.size(); ++j) {
      // The expected answer comes from the full texts, without the chains. "r/a/b" is a prefix of
      // "r/a/bc", but the next character is "c" and not a delimiter, so it is not inside. A folder
      // paired with itself fails on the length test.
      const bool inside = made[i].size() > made[j].size() && made[i].compare(0, made[j].size(), made[j]) == 0 &&
                          IsPathDelimChar(made[i][made[j].size()]);
      EXPECT_EQ(folders.Inside(i, j), inside) << i << " in " << j;
    }
  }
  folders.clear();
  EXPECT_TRUE(folders.empty());
}

class ForceDirectoriesTest : public test::FileSystemTest {};

TEST_F(ForceDirectoriesTest, CreatesMissingParents) {
  const String deep = tmp.file("a/b/c");
  EXPECT_TRUE(ForceDirectories(deep));
  EXPECT_TRUE(DirectoryExists(deep));
  // The trailing delimiter is cut off before the first look, so the folder is found at once and
  // nothing is created.
  EXPECT_TRUE(ForceDirectories(deep + PathDelim));  // existing, with trailing delimiter
}

TEST_F(ForceDirectoriesTest, NameWithoutParentIsCreatedInTheCurrentDirectory) {
  // The current directory belongs to the whole process, so it is put back before the results are
  // checked.
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(tmp.path());
  const bool ok = ForceDirectories(u"out");
  std::filesystem::current_path(old);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(std::filesystem::is_directory(tmp.fs("out")));
}

TEST_F(ForceDirectoriesTest, EmptyNameRaisesAndAFileInTheWayFails) {
  try {
    ForceDirectories(u"");
    FAIL();
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.Message(), u"Unable to create directory");
    EXPECT_EQ(e.ErrorCode, 3);
  }
  test::WriteFile(tmp.fs("file"), std::string("x"));
  // "file" exists but is no directory, so it counts as a missing level, and creating it fails
  // before "sub" is tried.
  EXPECT_FALSE(ForceDirectories(tmp.file("file/sub")));
}

TEST_F(ForceDirectoriesTest, SlashTypedPath) {
  // '/' is a delimiter on both systems' typed paths (on Windows besides '\\')
  const String typed = tmp.str() + u"/deep/er/out";
  EXPECT_TRUE(ForceDirectories(typed));
  EXPECT_TRUE(std::filesystem::is_directory(tmp.fs("deep/er/out")));
  EXPECT_TRUE(ForceDirectories(typed + u"/"));
}

// Thousands of levels: the parent chain is followed without recursion, and each level costs one
// look and one creation.
TEST(ForceDirectoriesDepth, DeepPathIsCreatedLevelByLevel) {
  test::TempDir tmp(test::ManyFoldersBase());
  // Within PATH_MAX on Linux. Wine resolves each whole path component by component, so there a
  // deep chain costs quadratic time: enough levels to need the extended-length form.
  const int levels = test::RunningUnderWine() ? 150 : static_cast<int>((3600 - tmp.str().size()) / 2);
  // Each level adds two characters, a delimiter and "a". With a 40-character temporary path, (3600
  // - 40) / 2 gives 1780 levels and a path of 3600 characters.
  String deep = tmp.str();
  for (int i = 0; i < levels; ++i) deep += String(1, PathDelim) + u"a";
  EXPECT_TRUE(ForceDirectories(deep));
  EXPECT_TRUE(DirectoryExists(deep));
  EXPECT_TRUE(ForceDirectories(deep));
  // a file in the way half-way down: false with the system's code of the failed creation
  String half = tmp.str();
  for (int i = 0; i < levels / 2; ++i) half += String(1, PathDelim) + u"a";
  test::WriteFile(test::ToPath(MakeLongPath(half + PathDelim + u"f")), std::string("x"));
  // Cleared so that a nonzero code afterwards must come from the failed call.
  SetLastOsError(0);
  // The search goes up past "h", "g" and the file "f" to the existing folder; creating "f" is then
  // the first step and fails.
  EXPECT_FALSE(ForceDirectories(half + PathDelim + u"f" + PathDelim + u"g" + PathDelim + u"h"));
  EXPECT_NE(GetLastOsError(), 0u);
  // The file goes first, as a folder that still holds something is not empty and would stay.
  EXPECT_TRUE(DeleteFileW_(MakeLongPath(half + PathDelim + u"f")));
  EXPECT_TRUE(test::RemoveFolderChain(tmp.str(), levels, {}));
}

TEST_F(ForceDirectoriesTest, ExistsChecks) {
  test::WriteFile(tmp.fs("f"), std::string("x"));
  EXPECT_TRUE(FileExists(tmp.file("f")));
  EXPECT_FALSE(FileExists(tmp.str()));
  EXPECT_TRUE(DirectoryExists(tmp.str()));
  EXPECT_FALSE(FileExists(tmp.file("nope")));
#ifndef _WIN32
  std::filesystem::create_symlink(tmp.fs("f"), tmp.fs("link"));
  std::filesystem::create_symlink(tmp.fs("gone"), tmp.fs("dangling"));
  EXPECT_TRUE(FileExists(tmp.file("link")));
  EXPECT_FALSE(FileExists(tmp.file("dangling")));
  // Looked at as a link, it exists and is not a directory, so it counts as a file though its
  // target was never made.
  EXPECT_TRUE(FileExists(tmp.file("dangling"), false));
#endif
}

}  // namespace
}  // namespace kv
