/*
 * Checks the file stream's mode word bit by bit against real files: which modes create, truncate,
 * open or refuse, and with which error code and message. Tables pair a mode with the expected
 * code, where 0 means that the constructor succeeds. Successful rows go on to transfer bytes, and
 * failing rows go through a helper that catches the exception and hands it back. Sharing between
 * handles and named streams as file names are tested on Windows only, apart from one case of two
 * handles that share everything.
 */
#include "fs/ext_file_stream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "fs/os_test_support.h"
#include "fs/paths.h"
#include "testsupport/temp_dir.h"

namespace kv {
namespace {

using test::ReadFile;
using test::WriteFile;

class ExtFileStreamTest : public test::FileSystemTest {
 protected:
  // The error of a constructor that must fail.
  EExtFileStreamError Failure(const String& name, uint16_t mode) {
    // The exception is returned by value so that callers can inspect it after the handler has
    // ended. If the constructor succeeds, the test is marked as failed and an error with code 0
    // comes back, so the caller can carry on.
    try {
      TExtFileStream s(name, mode);
    } catch (const EExtFileStreamError& e) {
      return e;
    }
    ADD_FAILURE() << "no exception for mode 0x" << std::hex << mode;
    return EExtFileStreamError(u"", 0);
  }
};

std::string Text(const String& s) { return StringToUtf8(s); }

TEST_F(ExtFileStreamTest, CreateModesOnAnExistingFile) {
  struct Case {
    const char* name;
    uint16_t mode;
    int32_t error;  // 0: the file is created or truncated
  } const cases[] = {
      {"0xFF00 creates or truncates", 0xFF00, 0},
      {"0xFFFF is create without sharing, not create-new", 0xFFFF, 0},
      {"0xFF10 create, no sharing", 0xFF10, 0},
      {"0xFF40 create, all sharing", 0xFF40, 0},
      {"0xFF04 refuses an existing file", 0xFF04, 80},
      {"0xFF24 refuses an existing file", 0xFF24, 80},
      {"0xFF50 sharing value out of range", 0xFF50, 87},
      {"0xFFF0 sharing value out of range", 0xFFF0, 87},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const String name = tmp.file("existing.bin");
    // Written anew for each row, because a successful row replaces the content.
    WriteFile(tmp.fs("existing.bin"), std::string("old content"));
    if (c.error == 0) {
      {
        TExtFileStream s(name, c.mode);
        // The old 11 bytes must be gone as soon as the constructor returns, before anything is
        // written.
        EXPECT_EQ(s.Size(), 0);
        int32_t written = 0;
        EXPECT_EQ(s.Write("new", 3, written), 0);
        EXPECT_EQ(written, 3);
        // created read-write: the bytes just written read back
        s.SetPosition(0);
        char back[3] = {};
        int32_t got = 0;
        EXPECT_EQ(s.Read(back, 3, got), 0);
        EXPECT_EQ(got, 3);
        EXPECT_EQ(std::string(back, 3), "new");
      }
      // The inner block has closed the stream by now. Modes such as 0xFF00 share nothing, so on
      // Windows the file could not be read while it was open.
      EXPECT_EQ(ReadFile(tmp.fs("existing.bin")), test::Bytes("new"));
    } else {
      const EExtFileStreamError e = Failure(name, c.mode);
      EXPECT_EQ(e.ErrorCode, c.error);
      // A result of 0 from rfind with position 0 means that the message starts with this text. The
      // system's wording after it depends on the language and is not compared.
      EXPECT_EQ(Text(e.Message()).rfind("Cannot create file \"" + Text(name) + "\". ", 0), 0u) << Text(e.Message());
      EXPECT_EQ(ReadFile(tmp.fs("existing.bin")), test::Bytes("old content")) << "a refused create changes nothing";
    }
  }
}

TEST_F(ExtFileStreamTest, CreateNewMakesAMissingFile) {
  const String name = tmp.file("fresh.bin");
  { TExtFileStream s(name, 0xFF04); }
  // Nothing was written, so the constructor alone must have made the file. The same mode gives
  // error 80 when the file exists.
  EXPECT_TRUE(std::filesystem::exists(tmp.fs("fresh.bin")));
}

TEST_F(ExtFileStreamTest, OpenModes) {
  const String name = tmp.file("data.bin");
  // The low two bits give the access and the next hex digit the sharing: 0x22 is access 2, read
  // and write, with sharing 0x20, others may read. In 0x0143 the low byte 0x43 holds access 3,
  // hence error 87.
  struct Case {
    const char* name;
    uint16_t mode;
    int32_t error;
    bool canRead, canWrite;
  } const cases[] = {
      {"0x00 read", 0x00, 0, true, false},
      {"0x40 read, others may read and write", 0x40, 0, true, false},
      {"0x01 write", 0x01, 0, false, true},
      {"0x22 read and write, others may read", 0x22, 0, true, true},
      {"0x03 access value 3", 0x03, 87, false, false},
      {"0x50 sharing value above 0x40", 0x50, 87, false, false},
      {"0x0143 high byte other than 0xFF opens, access 3 refused", 0x0143, 87, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(tmp.fs("data.bin"), std::string("0123456789"));
    if (c.error != 0) {
      const EExtFileStreamError e = Failure(name, c.mode);
      EXPECT_EQ(e.ErrorCode, c.error);
      // The wording shows that the mode was taken as an open, also for 0x0143, whose high byte is
      // not 0xFF.
      EXPECT_EQ(Text(e.Message()).rfind("Cannot open file \"" + Text(name) + "\". ", 0), 0u) << Text(e.Message());
      continue;
    }
    TExtFileStream s(name, c.mode);
    EXPECT_EQ(s.Size(), 10) << "an open never truncates";
    char buf[4] = {};
    int32_t n = 0;
    const int32_t r = s.Read(buf, 4, n);
    if (c.canRead) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(n, 4);
      EXPECT_EQ(std::string(buf, 4), "0123");
    } else {
      // The handle was opened without read access, so the transfer itself fails. The code is left
      // open, but the count must be -1.
      EXPECT_NE(r, 0);
      EXPECT_EQ(n, -1);
    }
    // Tried on read-only handles too, where it must fail in the same way as the read above.
    const int32_t w = s.Write("ab", 2, n);
    if (c.canWrite) {
      EXPECT_EQ(w, 0);
      EXPECT_EQ(n, 2);
    } else {
      EXPECT_NE(w, 0);
      EXPECT_EQ(n, -1);
    }
  }
}

TEST_F(ExtFileStreamTest, ReadAtTheEndIsNoError) {
  WriteFile(tmp.fs("short.bin"), std::string("abc"));
  TExtFileStream s(tmp.file("short.bin"), 0);
  char buf[16];
  // Starts at a value no call here would return, so the test notices if the count is not set.
  int32_t n = 99;
  EXPECT_EQ(s.Read(buf, sizeof buf, n), 0);
  EXPECT_EQ(n, 3) << "a short read is no error";
  // A result of 0 with a count of 0 is how a reader recognises the end of the file.
  EXPECT_EQ(s.Read(buf, sizeof buf, n), 0);
  EXPECT_EQ(n, 0);
}

TEST_F(ExtFileStreamTest, SharingOfTheModes) {
  WriteFile(tmp.fs("shared.bin"), std::string("shared"));
  const String name = tmp.file("shared.bin");
  {
    // 0x40: others may still read and write while it is open
    TExtFileStream reader(name, 0x40);
    // Windows checks sharing in both directions: the first handle must allow writing, and the
    // second must allow the reading that is already going on.
    TExtFileStream writer(name, 0x42);
    int32_t n = 0;
    EXPECT_EQ(writer.Write("S", 1, n), 0);
  }
#ifdef _WIN32
  {
    TExtFileStream exclusive(name, 0xFF00);
    // Mode 0x40 shares everything itself, so error 32, a sharing violation, can only stem from the
    // handle that is already open.
    const EExtFileStreamError e = Failure(name, 0x40);
    EXPECT_EQ(e.ErrorCode, 32) << "0xFF00 shares nothing while open";
  }
#endif
}

TEST_F(ExtFileStreamTest, MessageNamesTheExpandedPathWhileFileNameKeepsTheText) {
  const auto old = std::filesystem::current_path();
  // Relative names resolve against the current folder, which belongs to the whole process, so it
  // is saved first and put back below.
  std::filesystem::current_path(tmp.path());
  WriteFile(tmp.fs("present.txt"), std::string("x"));
  String fileName;
  // Declared outside the block so that they outlive it and can be checked once the folder is
  // restored.
  EExtFileStreamError missing(u"", 0), noFolder(u"", 0);
  {
    TExtFileStream s(u"present.txt", 0);
    fileName = s.FileName();
    missing = Failure(u"missing.txt", 0);
    noFolder = Failure(test::FromPath(std::filesystem::path("no-such-dir") / "x.txt"), 0xFF00);
  }
  // Restored before the checks, because a failing ASSERT returns at once and would leave later
  // tests in the temporary folder.
  std::filesystem::current_path(old);

  EXPECT_EQ(fileName, u"present.txt");
  EXPECT_EQ(missing.ErrorCode, 2);
  const std::string expanded = Text(tmp.file("missing.txt"));
  const std::string msg = Text(missing.Message());
  ASSERT_EQ(msg.rfind("Cannot open file \"" + expanded + "\". ", 0), 0u) << msg;
  const std::string text = msg.substr(("Cannot open file \"" + expanded + "\". ").size());
  EXPECT_FALSE(text.empty()) << "the system's text for error 2 follows";
  // The system's text often ends in a full stop and a line break, and both must have been trimmed.
  EXPECT_NE(text.back(), '.');
  EXPECT_NE(text.back(), '\n');
  // A missing folder gives 3, whereas a missing file in an existing folder gives 2.
  EXPECT_EQ(noFolder.ErrorCode, 3);
  EXPECT_EQ(Text(noFolder.Message()).rfind("Cannot create file \"" + Text(tmp.file("no-such-dir/x.txt")) + "\". ", 0),
            0u);
}

TEST_F(ExtFileStreamTest, DirectoryIsRefused) {
  std::filesystem::create_directory(tmp.fs("dir"));
  // Opening and creating both meet the existing folder and report 5, access denied.
  EXPECT_EQ(Failure(tmp.file("dir"), 0).ErrorCode, 5);
  EXPECT_EQ(Failure(tmp.file("dir"), 0xFF00).ErrorCode, 5);
}

TEST_F(ExtFileStreamTest, ExceptionIsAnInOutError) {
  try {
    TExtFileStream s(tmp.file("missing"), 0);
    FAIL();
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.ErrorCode, 2);
    EXPECT_STREQ(e.ClassName(), "EExtFileStreamError");
  }
}

#ifdef _WIN32
// On POSIX a named stream is an extended attribute, not a file name.
TEST_F(ExtFileStreamTest, NamedStreamNameOpensAndCreatesThatStream) {
  if (const std::string why = test::NamedStreamsUnavailable(tmp.str()); !why.empty()) GTEST_SKIP() << why;
  WriteFile(tmp.fs("host.txt"), std::string("main data"));
  const String stream = tmp.file("host.txt") + u":extra";
  {
    // Creating the stream must not truncate its host file, whose own data is compared below.
    TExtFileStream s(stream, 0xFF00);
    int32_t n = 0;
    EXPECT_EQ(s.Write("stream data", 11, n), 0);
  }
  std::string back;
  EXPECT_EQ(test::ReadNamedStream(tmp.file("host.txt"), u"extra", back), 0u);
  EXPECT_EQ(back, "stream data");
  EXPECT_EQ(ReadFile(tmp.fs("host.txt")), test::Bytes("main data"));
  TExtFileStream r(stream, 0);
  // 11 is the length of "stream data"; the host's own data has 9 bytes.
  EXPECT_EQ(r.Size(), 11);
}
#endif

}  // namespace
}  // namespace kv
