/*
 * Checks how the two write streams create files and how a failed write surfaces. The fixture's
 * tests work on files in a temporary folder and end the stream's scope before comparing what was
 * written, so the file is closed by then. The full-disk test writes to the device /dev/full and
 * puts both classes through one shared check. Failures are judged by Windows error codes, on POSIX
 * too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/errors.h"
#include "platform/file_io.h"
#include "testsupport/temp_dir.h"
#include "zipformat/write_streams.h"

namespace kv {
namespace {

using namespace kv::test;

bool EndsWith(const String& s, const String& tail) {
  // The size test must come first: with a longer tail the unsigned subtraction would wrap and
  // compare would throw.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

class WriteFileStreamTest : public FileSystemTest {};

TEST_F(WriteFileStreamTest, ExistingFileIsKeptWithoutOverwriteAndTruncatedWithIt) {
  const String name = tmp.file("out.bin");
  WriteFile(tmp.fs("out.bin"), std::string("previous content"));

  try {
    TWriteFileStream s(name, false, kFileFlagSequentialScan, 0);
    FAIL() << "an existing file was opened without Overwrite";
  } catch (const EWriteFileStreamError& e) {
    EXPECT_EQ(e.ErrorCode(), 80);
    EXPECT_EQ(e.Message(), SystemErrorText(80));
    // The text ends with the code in eight hex digits: 80 is 0x50.
    EXPECT_TRUE(EndsWith(e.Message(), u"(0x00000050)"));
  }
  EXPECT_EQ(ReadFile(tmp.fs("out.bin")), Bytes("previous content"));

  {
    TWriteFileStream s(name, true, kFileFlagSequentialScan, 0);
    EXPECT_EQ(ReadFile(tmp.fs("out.bin")).size(), 0u);
    EXPECT_EQ(s.Write("abc", 3), 3);
    char c;
    EXPECT_EQ(s.Read(&c, 1), 0);  // opened for writing only
  }
  EXPECT_EQ(ReadFile(tmp.fs("out.bin")), Bytes("abc"));
}

TEST_F(WriteFileStreamTest, NewFileIsCreatedWithoutOverwrite) {
  {
    TWriteFileStream s(tmp.file("new.bin"), false, kFileFlagSequentialScan | kFileFlagWriteThrough, 0);
    EXPECT_EQ(s.Write("0123456789", 10), 10);
    // An empty write returns 0 and must not be taken for a failure.
    EXPECT_EQ(s.Write("", 0), 0);
  }
  EXPECT_EQ(ReadFile(tmp.fs("new.bin")), Bytes("0123456789"));
}

TEST_F(WriteFileStreamTest, FileInMissingFolderRaisesTheSystemCode) {
  try {
    TWriteFileStream s(tmp.file("missing/new.bin"), true, kFileFlagSequentialScan, 0);
    FAIL() << "created a file in a missing folder";
  } catch (const EWriteFileStreamError& e) {
    // Windows says "path not found", POSIX cannot tell it from "file not found"
    EXPECT_TRUE(e.ErrorCode() == 2 || e.ErrorCode() == 3) << e.ErrorCode();
  }
}

// Both write streams must raise on a full disk instead of returning a short count.
TEST(WriteStreamFullDiskTest, WriteToFullDeviceRaises112) {
#ifdef _WIN32
  GTEST_SKIP() << "no full device on Windows";
#else
  const String full = u"/dev/full";
  // kOpenExisting creates nothing, so a system without the device skips the test.
  const THandle probe = FileCreateW(full, kGenericWrite, 0, kOpenExisting, 0);
  if (probe == kInvalidHandle) GTEST_SKIP() << "/dev/full is not available";
  FileCloseH(probe);
  std::vector<uint8_t> block(4096, 0x5A);
  // Taking the base class makes Write dispatch to the override of whichever stream is passed.
  auto check = [&](TStream& s) {
    try {
      s.Write(block.data(), static_cast<int32_t>(block.size()));
      ADD_FAILURE() << "a write to a full disk did not raise";
    } catch (const EWriteFileStreamError& e) {
      EXPECT_EQ(e.ErrorCode(), 112);
      EXPECT_TRUE(EndsWith(e.Message(), u" (0x00000070)")) << StringToUtf8(e.Message());
    }
  };
  {
    SCOPED_TRACE("TWriteFileStream");
    // Overwrite has to be true because the device already exists; false would raise 80 in the
    // constructor, outside check.
    TWriteFileStream s(full, true, kFileFlagSequentialScan, 0);
    check(s);
  }
  {
    SCOPED_TRACE("TZipStream");
    TZipStream s(full, fmOpenWrite);
    check(s);
  }
#endif
}

}  // namespace
}  // namespace kv
