/*
 * Exercises the shell operations on real files in a temporary directory. The parameterized tests
 * run the same expectations through ShellItemCopy and ShellFileCopy on each platform, while the
 * tests under the _WIN32 guard pin down what only the POSIX copy promises: permission bits, exact
 * HRESULTs, named streams and the piece size between two looks at the cancel check. Each test
 * starts from the source file that the fixture writes, and compares results with the fixture's
 * copy of its bytes and time.
 */
#include "fs/shell_copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "fs/os_test_support.h"
#include "platform/errors.h"
#include "testsupport/temp_dir.h"

namespace kv {
namespace {

namespace fsys = std::filesystem;
using test::ReadFile;
using test::WriteFile;

class ShellCopyTest : public test::FileSystemTest {
 protected:
  void SetUp() override {
    // Three full pieces of 1 MiB and 17 bytes more, so the POSIX copy needs several rounds and
    // ends on a partial one.
    data.resize(3 * 1024 * 1024 + 17);
    // Neighbouring bytes differ: the pattern starts 0, 16, 32, 49.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i * 131) >> 3);
    WriteFile(tmp.fs("src.bin"), data);
    // The time lies 400 days back, so a copy that merely carries the time of its own creation
    // cannot match it.
    stamp = fsys::last_write_time(tmp.fs("src.bin")) - std::chrono::hours(24 * 400);
    fsys::last_write_time(tmp.fs("src.bin"), stamp);
  }
  std::vector<uint8_t> data;
  fsys::file_time_type stamp;
};

// Both ways of the shell copy, as the copy worker chooses between them.
struct Way {
  const char* name;
  // The lambdas below capture nothing, which lets them convert to this plain function pointer.
  uint32_t (*copy)(const String& source, const String& dest, const TShellCancelCheck& cancel);
};
const Way kWays[] = {
    {"ShellItemCopy",
     [](const String& s, const String& d, const TShellCancelCheck& c) { return ShellItemCopy(0, s, d, true, c); }},
    {"ShellFileCopy", [](const String& s, const String& d, const TShellCancelCheck& c) {
       return ShellFileCopy(0, s, d, true, String(), c);
     }},
};

class ShellCopyWayTest : public ShellCopyTest, public ::testing::WithParamInterface<Way> {
};

TEST_P(ShellCopyWayTest, CopiesDataAndLastWriteTime) {
  // The destination exists beforehand, so the test also covers replacing a file, here a much
  // shorter one.
  WriteFile(tmp.fs("copy.bin"), std::string("to be replaced"));
  const uint32_t r = GetParam().copy(tmp.file("src.bin"), tmp.file("copy.bin"), {});
  if (r == kE_NOTIMPL && test::RunningUnderWine())
    GTEST_SKIP() << "Wine does not implement IFileOperation::SetOperationFlags (E_NOTIMPL)";
  ASSERT_EQ(r, 0u) << std::hex << r;
  EXPECT_EQ(ReadFile(tmp.fs("copy.bin")), data);
  EXPECT_EQ(fsys::last_write_time(tmp.fs("copy.bin")), stamp);
}

TEST_P(ShellCopyWayTest, MissingSourceFails) {
  const uint32_t r = GetParam().copy(tmp.file("missing.bin"), tmp.file("out.bin"), {});
  if (r == kE_NOTIMPL && test::RunningUnderWine())
    GTEST_SKIP() << "Wine does not implement IFileOperation::SetOperationFlags (E_NOTIMPL)";
  // Only "not zero" is expected, because on Windows SHFileOperationW has result codes of its own
  // while IFileOperation gives HRESULTs.
  EXPECT_NE(r, 0u);
  EXPECT_FALSE(fsys::exists(tmp.fs("out.bin")));
}

TEST_P(ShellCopyWayTest, CancelBeforeTheStartCopiesNothing) {
  int asked = 0;
  const uint32_t r = GetParam().copy(tmp.file("src.bin"), tmp.file("out.bin"), [&] {
    ++asked;
    return true;
  });
  // No exception for Wine is needed: both ways ask the check before they call the shell.
  EXPECT_EQ(r, kShellCancelled) << std::hex << r;
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(fsys::exists(tmp.fs("out.bin")));
}

// The check says stop once the operation runs: on POSIX at its second look, before the first
// piece; on Windows in the first progress notification of IFileOperation.
TEST_F(ShellCopyTest, CancelWhileTheCopyRuns) {
  int asked = 0;
  const uint32_t r = ShellItemCopy(0, tmp.file("src.bin"), tmp.file("out.bin"), true, [&] { return ++asked >= 2; });
  if (r == kE_NOTIMPL && test::RunningUnderWine())
    GTEST_SKIP() << "Wine does not implement IFileOperation::SetOperationFlags (E_NOTIMPL), so its progress sink "
                    "is never called";
  EXPECT_EQ(r, kShellCancelled) << std::hex << r;
  EXPECT_GE(asked, 2);
  std::error_code ec;
  // Both outcomes pass: on POSIX the file has already been created and is still empty, while
  // elsewhere it may not exist at all.
  EXPECT_TRUE(!fsys::exists(tmp.fs("out.bin")) || fsys::file_size(tmp.fs("out.bin"), ec) == 0)
      << "no data moved after the check said stop";
}

// The name function makes the way readable in test names, as in
// Ways/ShellCopyWayTest.MissingSourceFails/ShellFileCopy.
INSTANTIATE_TEST_SUITE_P(Ways, ShellCopyWayTest, ::testing::ValuesIn(kWays),
                         [](const ::testing::TestParamInfo<Way>& info) { return std::string(info.param.name); });

#ifndef _WIN32
TEST_F(ShellCopyTest, KernelCopyKeepsPermissionBitsAndGivesHResults) {
  // 0640 differs from the 0600 the destination is created with, so the expectation holds only if
  // the mode is set afterwards.
  ASSERT_EQ(test::SetPermissionBits(tmp.file("src.bin"), 0640), 0u);
  EXPECT_EQ(ShellItemCopy(0, tmp.file("src.bin"), tmp.file("out.bin"), false), 0u);
  EXPECT_EQ(test::AccessText(tmp.file("out.bin")), "mode=0640 acl=none");

  fsys::create_directory(tmp.fs("dir"));
  struct Case {
    const char* name;
    String source, dest;
    uint32_t hr;
  } const cases[] = {
      {"missing source", tmp.file("missing"), tmp.file("o1"), HResultFromWin32(kErrorFileNotFound)},
      {"missing destination folder", tmp.file("src.bin"), tmp.file("nodir/o2"), HResultFromWin32(kErrorPathNotFound)},
      {"source is a directory", tmp.file("dir"), tmp.file("o3"), HResultFromWin32(kErrorAccessDenied)},
      {"onto itself", tmp.file("src.bin"), tmp.file("./src.bin"), HResultFromWin32(kErrorSharingViolation)},
  };
  // Each case stops at a different step: opening the source, opening the destination, the
  // directory test, and the identity test. "./src.bin" is another spelling of the same inode, so
  // sharing violation 32 comes back as 0x80070020.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ShellItemCopy(0, c.source, c.dest, true), c.hr);
  }
  EXPECT_EQ(ReadFile(tmp.fs("src.bin")), data) << "a copy onto itself leaves the source whole";
}

// The copy carries the source's named streams and none of the replaced file's.
TEST_F(ShellCopyTest, KernelCopyReplacesTheNamedStreams) {
  if (const std::string why = test::NamedStreamsUnavailable(tmp.str()); !why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(test::WriteNamedStream(tmp.file("src.bin"), u"kept", "from the source"), 0u);
  WriteFile(tmp.fs("out.bin"), "there before");
  // The stale stream must really be there before the copy, or its absence afterwards would prove
  // nothing.
  ASSERT_EQ(test::WriteNamedStream(tmp.file("out.bin"), u"stale", "left over"), 0u);
  EXPECT_EQ(ShellItemCopy(0, tmp.file("src.bin"), tmp.file("out.bin"), true), 0u);
  std::string value;
  EXPECT_NE(test::ReadNamedStream(tmp.file("out.bin"), u"stale", value), 0u) << value;
  ASSERT_EQ(test::ReadNamedStream(tmp.file("out.bin"), u"kept", value), 0u);
  EXPECT_EQ(value, "from the source");
  EXPECT_EQ(ReadFile(tmp.fs("out.bin")), data);
}

// The kernel copy moves at most 1 MiB between two looks at the check, and nothing after the look
// that says stop.
TEST_F(ShellCopyTest, KernelCopyStopsWithinOnePieceOfACancel) {
  // Look 1 comes before the destination exists and look 2 before the first piece, so both record
  // 0. Looks 3 and 4 follow one piece each, and look 4 says stop with at most 2 MiB written.
  std::vector<uintmax_t> sizes;  // the destination's size at each look
  const uint32_t r = ShellItemCopy(0, tmp.file("src.bin"), tmp.file("out.bin"), true, [&] {
    std::error_code ec;
    const uintmax_t size = fsys::file_size(tmp.fs("out.bin"), ec);
    sizes.push_back(ec ? 0 : size);
    return sizes.size() >= 4;
  });
  EXPECT_EQ(r, kShellCancelled) << std::hex << r;
  ASSERT_EQ(sizes.size(), 4u);
  // The subtraction is unsigned, so a file that shrank between two looks would give a huge value
  // and fail too.
  for (size_t i = 1; i < sizes.size(); ++i) EXPECT_LE(sizes[i] - sizes[i - 1], 1u << 20) << "look " << i;
  const auto copied = ReadFile(tmp.fs("out.bin"));
  EXPECT_LE(copied.size() - sizes.back(), 1u << 20) << "written after the stop";
  EXPECT_LT(copied.size(), data.size());
  EXPECT_TRUE(std::equal(copied.begin(), copied.end(), data.begin())) << "what was written is the source's start";

  // a cancelled move leaves the source where it was
  EXPECT_EQ(ShellItemOperation(0, tmp.file("src.bin"), tmp.file("moved.bin"), 0, kShellOpMove, [] { return true; }),
            kShellCancelled);
  EXPECT_TRUE(fsys::exists(tmp.fs("src.bin")));
  EXPECT_FALSE(fsys::exists(tmp.fs("moved.bin")));
}

TEST_F(ShellCopyTest, MoveAndDelete) {
  // Both names lie in the same temporary directory, so this normally takes the plain rename.
  EXPECT_EQ(ShellItemOperation(0, tmp.file("src.bin"), tmp.file("moved.bin"), 0, kShellOpMove), 0u);
  EXPECT_FALSE(fsys::exists(tmp.fs("src.bin")));
  EXPECT_EQ(ReadFile(tmp.fs("moved.bin")), data);
  // A delete neither uses nor checks dest, so an empty one is accepted.
  EXPECT_EQ(ShellFileOperation(0, tmp.file("moved.bin"), String(), String(), kShellOpDelete, 0), 0u);
  EXPECT_FALSE(fsys::exists(tmp.fs("moved.bin")));
}
#endif

}  // namespace
}  // namespace kv
