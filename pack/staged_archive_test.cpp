/*
 * Checks how an archive gets from its staging names to its final names, using small text files in
 * place of real ZIP data. Stage asks the archive's Target for the file names and writes the files,
 * then Commit moves them. Since each file holds its disk number, its content afterwards shows
 * which disk landed under which name.
 */
#include "pack/staged_archive.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "pack/file_tree.h"
#include "pack/zip_writer.h"
#include "testsupport/temp_dir.h"

namespace kv {
namespace {

namespace fsys = std::filesystem;
using test::FileSystemTest;

class StagedArchiveTest : public FileSystemTest {
 protected:
  std::vector<std::string> Listing() {
    std::vector<std::string> names;
    for (const auto& e : fsys::directory_iterator(tmp.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Writes count staging files the way the writer would, each holding its disk number.
  std::vector<fsys::path> Stage(const StagedArchive& a, uint32_t count) {
    const zipw::DiskTarget t = a.Target();
    EXPECT_TRUE(t.createNew);
    std::vector<fsys::path> files;
    for (uint32_t d = 0; d < count; ++d) {
      files.push_back(t.file(d));
      // Staging files belong in the archive's own folder, so that Commit only has to rename within
      // it.
      EXPECT_EQ(files.back().parent_path(), tmp.path());
      test::WriteFile(files.back(), "disk " + std::to_string(d));
    }
    return files;
  }
  std::string Read(const std::string& name) {
    const auto b = test::ReadFile(tmp.fs(name));
    return std::string(b.begin(), b.end());
  }
};

TEST_F(StagedArchiveTest, ArchiveComesUnderItsNameOnlyAtTheEnd) {
  StagedArchive a(tmp.file("out.zip"), false);
  a.Check(0);
  const auto files = Stage(a, 1);
  EXPECT_FALSE(fsys::exists(tmp.fs("out.zip")));
  a.Commit(files);
  EXPECT_EQ(Listing(), std::vector<std::string>{"out.zip"});
  EXPECT_EQ(Read("out.zip"), "disk 0");
}

TEST_F(StagedArchiveTest, SplitSetGetsItsSegmentNames) {
  StagedArchive a(tmp.file("set.zip"), false);
  // With three files, disks 0 and 1 become .z01 and .z02, and the last one, disk 2, takes the
  // archive's name.
  a.Commit(Stage(a, 3));
  EXPECT_EQ(Listing(), (std::vector<std::string>{"set.z01", "set.z02", "set.zip"}));
  EXPECT_EQ(Read("set.z02"), "disk 1");
  EXPECT_EQ(Read("set.zip"), "disk 2");
}

TEST_F(StagedArchiveTest, TakenNamesAreRefusedUnlessReplacing) {
  test::WriteFile(tmp.fs("out.zip"), std::string("old"));
  test::WriteFile(tmp.fs("set.z01"), std::string("old segment"));
  EXPECT_THROW(StagedArchive(tmp.file("out.zip"), false).Check(0), PackError);
  // Only a split size above 0 makes Check look at set.z01, so the same name passes with 0 below.
  EXPECT_THROW(StagedArchive(tmp.file("set.zip"), false).Check(65536), PackError);
  EXPECT_NO_THROW(StagedArchive(tmp.file("set.zip"), false).Check(0));
  EXPECT_NO_THROW(StagedArchive(tmp.file("out.zip"), true).Check(0));
  fsys::create_directory(tmp.fs("dir.zip"));
  // Replacing covers files only: a folder at the name is refused even with replace set.
  EXPECT_THROW(StagedArchive(tmp.file("dir.zip"), true).Check(0), PackError);
  EXPECT_THROW(StagedArchive(tmp.file("no/such/folder/x.zip"), true).Check(0), PackError);

  // A name taken while the archive was written: the move refuses it, and nothing new is left.
  fsys::remove(tmp.fs("set.z01"));
  StagedArchive late(tmp.file("set.zip"), false);
  const auto files = Stage(late, 3);
  test::WriteFile(tmp.fs("set.z02"), std::string("appeared meanwhile"));
  // Disk 0 has already become set.z01 when the move of disk 1 meets set.z02. Commit then removes
  // set.z01 and the staging files of disks 1 and 2, but not the file that was in the way.
  EXPECT_THROW(late.Commit(files), PackError);
  EXPECT_EQ(Listing(), (std::vector<std::string>{"dir.zip", "out.zip", "set.z02"}));
  EXPECT_EQ(Read("set.z02"), "appeared meanwhile");
}

TEST_F(StagedArchiveTest, ReplacingASetRemovesItsSegmentsBeyondTheNewOnes) {
  for (const char* name : {"set.z01", "set.z02", "set.z03", "set.zip", "set.z05"})
    test::WriteFile(tmp.fs(name), std::string("old"));
  StagedArchive a(tmp.file("set.zip"), true);
  a.Check(65536);
  EXPECT_EQ(a.ExistingFiles().size(), 4u);  // the archive and its consecutive segments
  // The two new files take set.z01 and set.zip. The cleanup starts at set.z02, removes it and
  // set.z03, and stops at the missing set.z04.
  a.Commit(Stage(a, 2));
  // .z05 follows a gap: not a segment of that set
  EXPECT_EQ(Listing(), (std::vector<std::string>{"set.z01", "set.z05", "set.zip"}));
  EXPECT_EQ(Read("set.z01"), "disk 0");
  EXPECT_EQ(Read("set.zip"), "disk 1");
}

}  // namespace
}  // namespace kv
