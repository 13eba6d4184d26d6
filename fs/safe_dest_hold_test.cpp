// A file's time and attributes set before it takes its name, and the folders of a walk held
// until then.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fs/file_attrs.h"
#include "fs/file_data.h"
#include "fs/file_times.h"
#include "fs/os_test_support.h"
#include "fs/paths.h"
#include "fs/safe_dest.h"
#include "testsupport/temp_dir.h"

namespace kv {
namespace {

namespace fsys = std::filesystem;

[[maybe_unused]] String Rel(const std::string& s) {
  String out = Utf8ToString(s);
  for (auto& c : out)
    if (c == u'/') c = PathDelim;
  return out;
}

std::string Text(const fsys::path& p) {
  const auto bytes = test::ReadFile(p);
  return std::string(bytes.begin(), bytes.end());
}

[[maybe_unused]] bool IsEmptyFolder(const fsys::path& dir) { return fsys::directory_iterator(dir) == fsys::directory_iterator(); }

class HeldDestTest : public test::FileSystemTest {
 protected:
  void SetUp() override { ASSERT_EQ(dest.Open(tmp.str()), 0u); }
  TDestFolder dest;
};

// The time and the attributes are the staging file's before it takes its name: nothing is set by
// name afterwards, where a folder swapped meanwhile could lead somewhere else.
TEST_F(HeldDestTest, TimeAndAttributesAreSetThroughTheOpenFile) {
  constexpr uint32_t kDos = (44u << 25) | (6u << 21) | (15u << 16) | (13u << 11) | (30u << 5) | 10u;  // 2024-06-15
  TFileTime local = 0, utc = 0;
  ASSERT_TRUE(DecodeDosDateTime(kDos, local));
  ASSERT_TRUE(LocalFileTimeToUtc(local, utc));
  TStagingFile s(dest);
  s.WriteBuffer("dated", 5);
  EXPECT_EQ(s.SetDosDateTime(kDos), 0u);
  uint32_t attributesError = 1;
  ASSERT_EQ(s.Release(u"ro.txt", kFileAttributeReadOnly | kFileAttributeArchive, attributesError), 0u);
  EXPECT_EQ(attributesError, 0u);
  TFileData data;
  ASSERT_TRUE(GetFileData(tmp.file("ro.txt"), data));
  EXPECT_EQ(data.TimeStamps.LastWriteTime, utc);
  EXPECT_TRUE(data.FileAttr & kFileAttributeReadOnly);
  EXPECT_EQ(Text(tmp.fs("ro.txt")), "dated");

  // an invalid date-time is refused before the file is touched; it is released all the same
  TStagingFile t(dest);
  t.WriteBuffer("undated", 7);
  EXPECT_EQ(t.SetDosDateTime(0), 87u);
  EXPECT_EQ(t.Release(u"plain.txt"), 0u);
  EXPECT_EQ(FileGetAttr(tmp.file("plain.txt")) & kFileAttributeReadOnly, 0u);
  EXPECT_EQ(Text(tmp.fs("plain.txt")), "undated");
  // a read-only file is replaced by the next release of that name
  TStagingFile u(dest);
  u.WriteBuffer("again", 5);
  EXPECT_EQ(u.Release(u"ro.txt"), 0u);
  EXPECT_EQ(Text(tmp.fs("ro.txt")), "again");
}

// Between the walk and the release no folder of the walk can be moved or removed by anyone:
// the file is released in the folder the walk found. Once nothing holds them they can.
TEST_F(HeldDestTest, WalkedFoldersAreHeldUntilReleased) {
#ifndef _WIN32
  GTEST_SKIP() << "POSIX names each level by its descriptor; a folder moved meanwhile takes the file along";
#else
  TDestFolder out;
  ASSERT_EQ(dest.OpenPath(Rel("a/b/c"), true, out), 0u);
  TStagingFile s(out);
  s.WriteBuffer("held", 4);
  const char* held[] = {"a", "a/b", "a/b/c"};
  for (const char* folder : held) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(test::TryMoveFolder(tmp.file(folder), tmp.file("moved")), 32u);
  }
  EXPECT_EQ(test::TryMoveFolder(tmp.str(), tmp.str() + u"-moved"), 32u) << "the destination itself";
  TDestFolder empty;
  ASSERT_EQ(dest.OpenPath(Rel("a/empty"), true, empty), 0u);
  EXPECT_EQ(test::TryRemoveFolder(tmp.file("a/empty")), 32u);
  EXPECT_EQ(s.Release(u"f.txt"), 0u);
  EXPECT_EQ(Text(tmp.fs("a/b/c/f.txt")), "held");
  // a later walk into the same folders takes the held chain and holds it still
  TDestFolder again;
  ASSERT_EQ(dest.OpenPath(Rel("a/b/c"), true, again), 0u);
  EXPECT_EQ(again.Path(), out.Path());
  EXPECT_EQ(test::TryMoveFolder(tmp.file("a/b"), tmp.file("moved")), 32u);
  // let go by every holder: the destination keeps only the last walk
  out = TDestFolder();
  again = TDestFolder();
  empty = TDestFolder();
  dest = TDestFolder();
  s.Discard();
  EXPECT_EQ(test::TryRemoveFolder(tmp.file("a/empty")), 0u);
  EXPECT_EQ(test::TryMoveFolder(tmp.file("a/b"), tmp.file("moved")), 0u);
#endif
}

// A junction is a link too: the walk refuses it as a component, whatever its target.
TEST_F(HeldDestTest, JunctionAsAFolderComponentIsRefused) {
#ifndef _WIN32
  GTEST_SKIP() << "junctions are a Windows kind of link";
#else
  fsys::create_directories(tmp.fs("outside"));
  fsys::create_directories(tmp.fs("inside"));
  if (const uint32_t made = test::MakeJunction(tmp.file("inside/junction"), tmp.file("outside")))
    GTEST_SKIP() << "no junction can be made here, code " << made;
  TDestFolder inside;
  ASSERT_EQ(dest.OpenPath(u"inside", false, inside), 0u);
  for (const char* name : {"junction", "junction/sub", "junction/sub/deeper"}) {
    SCOPED_TRACE(name);
    TDestFolder out;
    EXPECT_EQ(inside.OpenPath(Rel(name), true, out), 1921u);
    EXPECT_EQ(dest.OpenPath(Rel(std::string("inside/") + name), true, out), 1921u);
  }
  EXPECT_TRUE(IsEmptyFolder(tmp.fs("outside")));
#endif
}

}  // namespace
}  // namespace kv
