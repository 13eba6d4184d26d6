/*
 * Runs the stream enumeration, the named-stream copy and the plain content copy against real files
 * in a temporary folder, and pins the exact code wherever callers can tell cases apart by it. The
 * calls under test return 0 for success and an error code otherwise, and the end of an enumeration
 * is such a code too. The named-stream tests share a source and a destination file and are skipped
 * where the folder has no such streams. The content tests need no stream support, so they have
 * their own fixture and run everywhere.
 */
#include "fs/alt_streams.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "fs/os_test_support.h"
#include "fs/paths.h"
#include "platform/errors.h"
#include "testsupport/temp_dir.h"

namespace kv {
namespace {

using test::ReadFile;
using test::WriteFile;

// Every stream the enumeration reports, name -> size.
std::map<std::string, int64_t> Streams(const String& file, uint32_t& first) {
  std::map<std::string, int64_t> out;
  TWin32FindStream find;
  first = FindFirstStream(file, find);
  // Any code but 0 ends the loop, so the end of the list and a failure midway look alike here. The
  // caller gets just the code of the first call, through first.
  for (uint32_t r = first; r == 0; r = FindNextStream(find)) out[StringToUtf8(find.Name)] = find.Size;
  return out;
}

class NamedStreamsTest : public test::FileSystemTest {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no test sees src and dst unset.
    if (const std::string why = test::NamedStreamsUnavailable(tmp.str()); !why.empty()) GTEST_SKIP() << why;
    WriteFile(tmp.fs("src.txt"), std::string("source data"));
    WriteFile(tmp.fs("dst.txt"), std::string("dest data"));
    src = tmp.file("src.txt");
    dst = tmp.file("dst.txt");
  }
  String src, dst;
};

TEST_F(NamedStreamsTest, FileWithoutNamedStreamsReportsOnlyItsData) {
  TWin32FindStream find;
  ASSERT_EQ(FindFirstStream(src, find), 0u);
  EXPECT_EQ(find.Name, u"::$DATA");
  // "source data" is 11 bytes long.
  EXPECT_EQ(find.Size, 11);
  EXPECT_EQ(FindNextStream(find), kErrorHandleEof);
  EXPECT_EQ(find.Name, u"::$DATA") << "a failed FindNextStream leaves the record alone";

  // Having nothing to copy counts as success, and the destination still lists one stream
  // afterwards, its own data.
  EXPECT_EQ(CopyNamedStreams(src, dst), 0u);
  uint32_t first = 0;
  EXPECT_EQ(Streams(dst, first).size(), 1u);
  EXPECT_EQ(ReadFile(tmp.fs("dst.txt")), test::Bytes("dest data")) << "the unnamed stream is not copied";
}

TEST_F(NamedStreamsTest, TwoStreamsAreCopiedByName) {
  ASSERT_EQ(test::WriteNamedStream(src, u"alpha", "first stream"), 0u);
  ASSERT_EQ(test::WriteNamedStream(src, u"b", "2"), 0u);
  uint32_t first = 0;
  const auto listed = Streams(src, first);
  EXPECT_EQ(first, 0u);
  // The enumeration gives names as ":name:$DATA" and the unnamed stream as "::$DATA", while the
  // copy and the helpers take the bare name. Comparing maps keeps the test independent of the
  // order in which streams are reported.
  EXPECT_EQ(listed, (std::map<std::string, int64_t>{{"::$DATA", 11}, {":alpha:$DATA", 12}, {":b:$DATA", 1}}));

  EXPECT_EQ(CopyNamedStreams(src, dst), 0u);
  std::string a, b;
  EXPECT_EQ(test::ReadNamedStream(dst, u"alpha", a), 0u);
  EXPECT_EQ(test::ReadNamedStream(dst, u"b", b), 0u);
  EXPECT_EQ(a, "first stream");
  EXPECT_EQ(b, "2");
  EXPECT_EQ(ReadFile(tmp.fs("dst.txt")), test::Bytes("dest data"));
}

// A dollar sign is legal in a stream name, but the copy takes the name to end there: "x$y" shrinks
// to ":x". The exact code is left open; what counts is that the copy reports a failure and that
// neither the full nor the shortened name turns up on the destination.
TEST_F(NamedStreamsTest, DollarInANameCutsItAndTheCopyFails) {
  ASSERT_EQ(test::WriteNamedStream(src, u"x$y", "dollar"), 0u);
  const uint32_t r = CopyNamedStreams(src, dst);
  EXPECT_NE(r, 0u) << "\":x\" is no stream name";
  std::string back;
  EXPECT_NE(test::ReadNamedStream(dst, u"x$y", back), 0u);
  EXPECT_NE(test::ReadNamedStream(dst, u"x", back), 0u);
}

TEST_F(NamedStreamsTest, MissingSourceAndStreamlessDirectory) {
  TWin32FindStream find;
  EXPECT_EQ(FindFirstStream(tmp.file("missing.txt"), find), kErrorFileNotFound);
  // A failed start must leave no handle behind, or a later close would act on an invalid one.
  EXPECT_EQ(find.FindHandle, TWin32FindStream::kNoHandle);
  EXPECT_EQ(CopyNamedStreams(tmp.file("missing.txt"), dst), kErrorFileNotFound);

  // A directory has no unnamed stream: with no named one either, the search finds nothing at all,
  // and that is passed on as it is.
  std::filesystem::create_directory(tmp.fs("dir"));
  // The same code that normally ends a list comes from the first call here, so a caller has to
  // expect it from both calls.
  EXPECT_EQ(FindFirstStream(tmp.file("dir"), find), kErrorHandleEof);
  EXPECT_EQ(CopyNamedStreams(tmp.file("dir"), dst), kErrorHandleEof);
}

TEST_F(NamedStreamsTest, EnumerationCanBeRestartedAndMoved) {
  ASSERT_EQ(test::WriteNamedStream(src, u"s", "1"), 0u);
  TWin32FindStream find;
  ASSERT_EQ(FindFirstStream(src, find), 0u);
  TWin32FindStream moved(std::move(find));
  // Reading the moved-from record is intended: it must have given up the handle, or two records
  // would close one search.
  EXPECT_EQ(find.FindHandle, TWin32FindStream::kNoHandle);
  // The file has two streams, its data and "s", so exactly one further step succeeds after the
  // move.
  EXPECT_EQ(FindNextStream(moved), 0u);
  ASSERT_EQ(FindFirstStream(src, moved), 0u) << "a second start closes the first search";
  EXPECT_EQ(moved.Name, u"::$DATA");
}

class CopyFileContentTest : public test::FileSystemTest {};

TEST_F(CopyFileContentTest, CopiesWholeBlocksAndTheRest) {
  struct Case {
    const char* name;
    size_t size;
    uint32_t bufSize;
  } const cases[] = {
      {"empty source", 0, 16},
      {"shorter than a block", 5, 16},
      {"exact multiple of the block", 48, 16},
      {"blocks and a rest", 1000, 7},
      {"one byte blocks", 10, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> data(c.size);
    // The values 3, 10, 17 and so on repeat only after 256 bytes, so a lost, doubled or swapped
    // block changes the content. The row with 1000 bytes and blocks of 7 makes 142 full blocks and
    // a rest of 6.
    for (size_t i = 0; i < c.size; ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
    WriteFile(tmp.fs("in.bin"), data);
    WriteFile(tmp.fs("out.bin"), std::string(2000, 'x'));  // longer: must be truncated
    EXPECT_EQ(CopyFileContent(tmp.file("in.bin"), tmp.file("out.bin"), c.bufSize), 0u);
    EXPECT_EQ(ReadFile(tmp.fs("out.bin")), data);
  }
}

TEST_F(CopyFileContentTest, EmptySourceCreatesAnEmptyDestination) {
  WriteFile(tmp.fs("empty"), std::string());
  // With no block to write, the destination must still come into being.
  EXPECT_EQ(CopyFileContent(tmp.file("empty"), tmp.file("new"), 262144), 0u);
  ASSERT_TRUE(std::filesystem::exists(tmp.fs("new")));
  EXPECT_EQ(std::filesystem::file_size(tmp.fs("new")), 0u);
}

TEST_F(CopyFileContentTest, NamesThatAreOneFileAreLeftAlone) {
  WriteFile(tmp.fs("same.txt"), std::string("keep me"));
  // Identical names succeed without touching the file; opening the destination for a copy would
  // have emptied the source first.
  EXPECT_EQ(CopyFileContent(tmp.file("same.txt"), tmp.file("same.txt"), 16), 0u);
  EXPECT_EQ(ReadFile(tmp.fs("same.txt")), test::Bytes("keep me"));

  // The same file under another spelling is refused before it can be truncated.
  const String other = tmp.str() + PathDelim + u"." + PathDelim + u"same.txt";
  EXPECT_EQ(CopyFileContent(tmp.file("same.txt"), other, 16), kErrorSharingViolation);
  EXPECT_EQ(ReadFile(tmp.fs("same.txt")), test::Bytes("keep me"));
}

TEST_F(CopyFileContentTest, NamesEqualButForCase) {
  WriteFile(tmp.fs("case.txt"), std::string("content"));
  const String upper = tmp.file("CASE.TXT");
#ifdef _WIN32
  // One file on Windows: nothing is done, so the source is not truncated by its own copy.
  EXPECT_EQ(CopyFileContent(tmp.file("case.txt"), upper, 16), 0u);
  EXPECT_EQ(ReadFile(tmp.fs("case.txt")), test::Bytes("content"));
#else
  // Two files on a case-sensitive file system: the copy is made.
  EXPECT_EQ(CopyFileContent(tmp.file("case.txt"), upper, 16), 0u);
  EXPECT_EQ(ReadFile(tmp.fs("CASE.TXT")), test::Bytes("content"));
  EXPECT_EQ(ReadFile(tmp.fs("case.txt")), test::Bytes("content"));
#endif
}

TEST_F(CopyFileContentTest, FailuresGiveTheirCodes) {
  WriteFile(tmp.fs("in.txt"), std::string("abc"));
  std::filesystem::create_directory(tmp.fs("dir"));
  // Each row has a single thing wrong, so its code can come from that cause alone.
  struct Case {
    const char* name;
    String source, dest;
    uint32_t bufSize;
    uint32_t code;
  } const cases[] = {
      {"missing source", tmp.file("missing"), tmp.file("out1"), 16, kErrorFileNotFound},
      {"source in a missing folder", tmp.file("nodir/in"), tmp.file("out2"), 16, kErrorPathNotFound},
      {"destination in a missing folder", tmp.file("in.txt"), tmp.file("nodir/out"), 16, kErrorPathNotFound},
      {"source is a directory", tmp.file("dir"), tmp.file("out3"), 16, kErrorAccessDenied},
      {"destination is a directory", tmp.file("in.txt"), tmp.file("dir"), 16, kErrorAccessDenied},
      {"block size 0", tmp.file("in.txt"), tmp.file("out4"), 0, kErrorInvalidParameter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CopyFileContent(c.source, c.dest, c.bufSize), c.code);
  }
  EXPECT_FALSE(std::filesystem::exists(tmp.fs("out1"))) << "nothing is created when the source cannot be opened";
}

TEST_F(CopyFileContentTest, LongNamesThroughTheExtendedForm) {
  // A folder path of more than 248 characters is reached through MakeLongPath on Windows.
  String dir = tmp.str();
  // Each pass adds a separator and 50 letters, 306 characters in six passes, which exceeds 248
  // whatever the length of the temporary folder. Levels are created one by one because each needs
  // its parent.
  for (int i = 0; i < 6; ++i) {
    dir += PathDelim + String(50, static_cast<char16_t>(u'a' + i));
    ASSERT_TRUE(CreateDir(MakeLongPath(dir)));
  }
  ASSERT_GE(dir.size(), 248u);
  const String in = MakeLongPath(dir + PathDelim + u"in.txt");
  const String out = MakeLongPath(dir + PathDelim + u"out.txt");
  // A long destination must not hide the code of a missing source.
  ASSERT_EQ(CopyFileContent(tmp.file("missing"), out, 16), kErrorFileNotFound);
  {
    // write the source through the file stream itself
    WriteFile(tmp.fs("short.txt"), std::string("long path data"));
    ASSERT_EQ(CopyFileContent(tmp.file("short.txt"), in, 16), 0u);
  }
  // The text travels from a short name to a long one, between two long ones and back to a short
  // one, so the extended form serves as source and as destination. The final check then needs only
  // a short name.
  EXPECT_EQ(CopyFileContent(in, out, 16), 0u);
  EXPECT_EQ(CopyFileContent(out, tmp.file("back.txt"), 16), 0u);
  EXPECT_EQ(ReadFile(tmp.fs("back.txt")), test::Bytes("long path data"));
}

}  // namespace
}  // namespace kv
