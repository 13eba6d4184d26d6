/*
 * Checks the memory, file and temporary streams, and some of the file calls beneath them, using
 * real files in the fixture's temporary folder. The stream tests rely on inner blocks: a stream
 * closes at the end of its block, and the file is then reopened or looked up on disk. The error
 * tests look at the system code as well as at the failure itself.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/errors.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "testsupport/temp_dir.h"

namespace kv {
namespace {

using test::FileSystemTest;

TEST(MemoryStreamTest, ReadWriteSeekAndSize) {
  TMemoryStream m;
  EXPECT_EQ(m.Write("hello", 5), 5);
  EXPECT_EQ(m.Size(), 5);
  m.SetPosition(1);
  // The zeroed buffer supplies the terminator that EXPECT_STREQ needs after the four bytes left
  // from position 1.
  char buf[8] = {};
  EXPECT_EQ(m.Read(buf, 8), 4);
  EXPECT_STREQ(buf, "ello");
  EXPECT_EQ(m.Read(buf, 8), 0);
  // writing past the end grows the stream
  m.SetPosition(7);
  m.Write("!", 1);
  // One byte at position 7 makes the size 8; shrinking to 2 then pulls the position from 8 down to
  // 2.
  EXPECT_EQ(m.Size(), 8);
  m.SetSize(2);
  EXPECT_EQ(m.Position(), 2);
}

class FileStreamTest : public FileSystemTest {};

TEST_F(FileStreamTest, CreateWriteReopenRead) {
  const String name = tmp.file("a.bin");
  {
    TFileStream f(name, fmCreate);
    f.WriteBuffer("0123456789", 10);
    EXPECT_EQ(f.Size(), 10);
    f.SetPosition(4);
    char c;
    f.ReadBuffer(&c, 1);
    EXPECT_EQ(c, '4');
  }
  {
    TFileStream f(name, fmOpenRead | fmShareDenyNone);
    EXPECT_EQ(f.Size(), 10);
    // Three back from the end of ten bytes is position 7, where 789 starts.
    EXPECT_EQ(f.Seek(-3, TSeekOrigin::soEnd), 7);
    char buf[3];
    f.ReadBuffer(buf, 3);
    EXPECT_EQ(std::string(buf, 3), "789");
  }
  // fmCreate truncates an existing file
  TFileStream f(name, fmCreate);
  EXPECT_EQ(f.Size(), 0);
}

TEST_F(FileStreamTest, OpenAndCreateErrorsCarryTheSystemText) {
  const String missing = tmp.file("missing.zip");
  try {
    TFileStream f(missing, fmOpenRead);
    FAIL() << "no exception";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.OsError, kErrorFileNotFound);
    // rfind with position 0 can match only at the very start, so this tests a prefix and leaves
    // the system's text after it open.
    EXPECT_EQ(e.Message().rfind(u"Cannot open file \"" + missing + u"\". ", 0), 0u) << e.what();
  }
  try {
    // Here the parent folders are missing, hence the path code below instead of the file code
    // above.
    TFileStream f(tmp.file("no/such/dir/x"), fmCreate);
    FAIL() << "no exception";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.OsError, kErrorPathNotFound);
    EXPECT_EQ(e.Message().rfind(u"Cannot create file \"", 0), 0u);
  }
  // A directory is not a file to open.
  EXPECT_THROW(TFileStream(tmp.str(), fmOpenRead), EFOpenError);
}

TEST_F(FileStreamTest, TemporaryFileIsGoneAfterwards) {
  // Declared outside the block so that the name can still be looked up once the stream is gone.
  String actual;
  {
    TTempFileStream t(tmp.file("encrypt.tmp"));
    actual = t.FileName();
    // Only the start of the name is fixed; the creation may add something to it.
    EXPECT_EQ(test::ToPath(actual).filename().string().rfind("encrypt.tmp", 0), 0u);
    t.WriteBuffer("data", 4);
    t.SetPosition(0);
    char back[4] = {};
    t.ReadBuffer(back, 4);
    EXPECT_EQ(std::string(back, 4), "data");
#ifdef _WIN32
    // deleted by the system when the handle closes
    EXPECT_TRUE(std::filesystem::exists(test::ToPath(actual)));
#else
    // nameless while in use, so a killed process leaves nothing behind
    EXPECT_FALSE(std::filesystem::exists(test::ToPath(actual)));
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
#endif
  }
  EXPECT_FALSE(std::filesystem::exists(test::ToPath(actual)));
  // An empty folder also rules out a leftover under another name.
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

TEST_F(FileStreamTest, MoveReplacesOnlyWhenAsked) {
  test::WriteFile(tmp.fs("new"), std::string("new"));
  test::WriteFile(tmp.fs("old"), std::string("old"));
  // a file at the new name stays as it was, and so does the file to move
  SetLastOsError(0);
  EXPECT_FALSE(MoveFileW_(tmp.file("new"), tmp.file("old"), false));
  EXPECT_EQ(GetLastOsError(), kErrorAlreadyExists);
  EXPECT_EQ(test::ReadFile(tmp.fs("old")), test::Bytes("old"));
  EXPECT_EQ(test::ReadFile(tmp.fs("new")), test::Bytes("new"));

  // With replacement allowed, the target takes over the content and the source name disappears.
  ASSERT_TRUE(MoveFileW_(tmp.file("new"), tmp.file("old"), true));
  EXPECT_EQ(test::ReadFile(tmp.fs("old")), test::Bytes("new"));
  EXPECT_FALSE(std::filesystem::exists(tmp.fs("new")));

  ASSERT_TRUE(MoveFileW_(tmp.file("old"), tmp.file("free"), false));
  EXPECT_EQ(test::ReadFile(tmp.fs("free")), test::Bytes("new"));
  EXPECT_FALSE(std::filesystem::exists(tmp.fs("old")));

  // Zeroing the code first proves that the value read below was set by the failed move.
  SetLastOsError(0);
  EXPECT_FALSE(MoveFileW_(tmp.file("gone"), tmp.file("x"), false));
  EXPECT_EQ(GetLastOsError(), kErrorFileNotFound);
}

#ifndef _WIN32
TEST_F(FileStreamTest, TemporaryFileNeverReusesAPreparedName) {
  // Someone else's file (or link) with the plain name must stay untouched.
  test::WriteFile(tmp.fs("zip.tmp"), std::string("theirs"));
  {
    TTempFileStream t(tmp.file("zip.tmp"));
    EXPECT_NE(t.FileName(), tmp.file("zip.tmp"));
    t.WriteBuffer("mine", 4);
  }
  EXPECT_EQ(test::ReadFile(tmp.fs("zip.tmp")), test::Bytes("theirs"));
}

TEST_F(FileStreamTest, FullDiskWriteFailsWithCode112) {
  // On Linux this device opens normally and refuses writes with a no-space error, so the test
  // needs no disk that is really full.
  THandle h = FileOpenMode(u"/dev/full", fmOpenWrite);
  ASSERT_NE(h, kInvalidHandle);
  char b[16] = {};
  EXPECT_EQ(FileWriteH(h, b, 16), -1);
  EXPECT_EQ(GetLastOsError(), kErrorDiskFull);
  FileCloseH(h);
}
#endif

// Only non-emptiness is checked, so the wording is free to differ between systems.
TEST(ErrorTextTest, KnownCodesHaveText) {
  EXPECT_FALSE(OsErrorText(kErrorAccessDenied).empty());
  EXPECT_FALSE(OsErrorText(kErrorDiskFull).empty());
}

}  // namespace
}  // namespace kv
