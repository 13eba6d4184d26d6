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
  const THandle probe = FileCreateW(full, kGenericWrite, 0, kOpenExisting, 0);
  if (probe == kInvalidHandle) GTEST_SKIP() << "/dev/full is not available";
  FileCloseH(probe);
  std::vector<uint8_t> block(4096, 0x5A);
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

// The archive stream opened for reading reads ahead; every mix of reads and seeks must give the
// file's bytes at the stream's position, as the plain file stream does.
TEST_F(WriteFileStreamTest, ArchiveStreamReadAheadGivesTheFileBytes) {
  std::vector<uint8_t> data(200000);
  uint32_t x = 12345;
  for (auto& b : data) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 24);
  }
  WriteFile(tmp.fs("a.zip"), std::string(data.begin(), data.end()));
  TZipStream s(tmp.file("a.zip"), fmOpenRead | fmShareDenyWrite);
  EXPECT_EQ(s.Size(), static_cast<int64_t>(data.size()));
  struct Step {
    const char* what;
    int64_t seekTo;  // -1: read on from where the last step ended
    int32_t count;
  };
  const Step steps[] = {
      {"header at the start", 0, 30},
      {"the bytes after it", -1, 17},
      {"across the end of the read-ahead", 65530, 20},
      {"back into bytes read before", 10, 100},
      {"a piece larger than the read-ahead", 1000, 100000},
      {"small read after a large one", -1, 3},
      {"up to the end of the file", 199990, 50},
      {"at the end", -1, 10},
      {"beyond the end", 300000, 10},
  };
  int64_t pos = 0;
  for (const Step& st : steps) {
    SCOPED_TRACE(st.what);
    if (st.seekTo >= 0) {
      EXPECT_EQ(s.Seek(st.seekTo, TSeekOrigin::soBeginning), st.seekTo);
      pos = st.seekTo;
    }
    EXPECT_EQ(s.Position(), pos);
    std::vector<uint8_t> got(static_cast<size_t>(st.count));
    const int32_t n = s.Read(got.data(), st.count);
    const int64_t avail = std::max<int64_t>(0, static_cast<int64_t>(data.size()) - pos);
    ASSERT_EQ(n, static_cast<int32_t>(std::min<int64_t>(st.count, avail)));
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + n, data.begin() + pos));
    pos += n;
    EXPECT_EQ(s.Position(), pos);
  }
  EXPECT_EQ(s.Seek(-5, TSeekOrigin::soEnd), static_cast<int64_t>(data.size()) - 5);
  EXPECT_EQ(s.Seek(-10, TSeekOrigin::soCurrent), static_cast<int64_t>(data.size()) - 15);
  uint8_t tail[15];
  EXPECT_EQ(s.Read(tail, 15), 15);
  EXPECT_TRUE(std::equal(tail, tail + 15, data.end() - 15));
  // a position before the start is refused and leaves the position where it was
  EXPECT_EQ(s.Seek(-1, TSeekOrigin::soBeginning), -1);
  EXPECT_EQ(s.Position(), static_cast<int64_t>(data.size()));
}

}  // namespace
}  // namespace kv
