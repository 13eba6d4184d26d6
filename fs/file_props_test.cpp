/*
 * Covers reading and writing file summaries, copying property values and loading libraries.
 * Results for missing files and empty summaries are the same on both systems; beyond that, POSIX
 * is expected to leave files untouched, while Windows has to carry a title from one storage file
 * to another.
 */
#include "fs/file_props.h"

#include <gtest/gtest.h>

#include "fs/os_test_support.h"
#include "platform/errors.h"
#include "testsupport/temp_dir.h"

namespace kv {
namespace {

class FilePropsTest : public test::FileSystemTest {};

TEST_F(FilePropsTest, MissingFileIsNotFound) {
  // Starts with two sets, so that an empty result proves the call cleared them.
  TFileSummary summary(2);
  EXPECT_EQ(GetFileSummary(tmp.file("missing.doc"), summary), kSTG_E_FILENOTFOUND);
  EXPECT_TRUE(summary.empty()) << "the summary is emptied first";
}

TEST_F(FilePropsTest, EmptySummaryIsWrittenWithoutOpeningTheFile) {
  EXPECT_EQ(SetFileSummary(tmp.file("missing.doc"), TFileSummary()), 0u);
  TFileSummary one(1);
  EXPECT_NE(SetFileSummary(tmp.file("missing.doc"), one), 0u) << "a summary with a set opens the file";
}

#ifndef _WIN32
TEST_F(FilePropsTest, PosixFilesHaveNoPropertySets) {
  test::WriteFile(tmp.fs("plain.txt"), std::string("text"));
  TFileSummary summary(3);
  EXPECT_EQ(GetFileSummary(tmp.file("plain.txt"), summary), 0u);
  EXPECT_TRUE(summary.empty());
  // A set that cannot be created is passed over, so the call succeeds and the file's bytes must
  // stay as they were.
  EXPECT_EQ(SetFileSummary(tmp.file("plain.txt"), TFileSummary(1)), 0u);
  EXPECT_EQ(test::ReadFile(tmp.fs("plain.txt")), test::Bytes("text"));
}
#else
TEST_F(FilePropsTest, SummaryInformationTravelsToAnotherStorage) {
  ASSERT_EQ(test::CreateStorageWithTitle(tmp.file("src.stg"), "Source title"), 0u);
  ASSERT_EQ(test::CreateStorageWithTitle(tmp.file("dst.stg"), "Other title"), 0u);
  TFileSummary summary;
  const uint32_t read = GetFileSummary(tmp.file("src.stg"), summary);
  // Only Wine earns the skip; on Windows itself a failed read goes on to the assertion below.
  if (read != 0 && test::RunningUnderWine())
    GTEST_SKIP() << "Wine's StgOpenStorageEx hands back its IStorage when asked for IPropertySetStorage, so "
                    "IPropertySetStorage::Enum fails (HRESULT 0x"
                 << std::hex << read << ")";
  ASSERT_EQ(read, 0u);
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_FALSE(summary[0].PropArray.empty());
  EXPECT_EQ(SetFileSummary(tmp.file("dst.stg"), summary), 0u);
  std::string title;
  // The destination began with a different title, so finding the source's shows that an existing
  // set was overwritten.
  EXPECT_EQ(test::ReadStorageTitle(tmp.file("dst.stg"), title), 0u);
  EXPECT_EQ(title, "Source title");
}
#endif

TEST(PropVariantTest, ValuesCopyAndMoveAsEmpty) {
  TPropVariant a;
  EXPECT_EQ(a.VarType(), 0);
  TPropVariant b(a);
  TPropVariant c(std::move(b));
  // Assigns over a value that was itself built by a move, so construction and assignment are both
  // exercised.
  c = a;
  EXPECT_EQ(c.VarType(), 0);
}

TEST(LoadLibraryQuietTest, LoadsPresentLibrariesOnly) {
#ifdef _WIN32
  EXPECT_NE(LoadLibraryQuiet(u"kernel32.dll", 0x8000), 0u);
#else
  EXPECT_NE(LoadLibraryQuiet(u"libc.so.6", 0x8000), 0u);
#endif
  // A library that does not exist gives 0 and no exception.
  EXPECT_EQ(LoadLibraryQuiet(u"kv-no-such-library-4711.dll", 0x8000), 0u);
}

}  // namespace
}  // namespace kv
