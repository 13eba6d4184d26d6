#include <gtest/gtest.h>

#include <filesystem>

#include "testsupport/zip_bytes.h"
#include "cli/driver.h"
#include "fs/paths.h"
#include "testsupport/temp_dir.h"

namespace kv {
namespace {

class DriverTest : public test::FileSystemTest {
 protected:
  // Runs the driver and returns its standard output (POSIX: captured; Windows: not captured).
  int Run(const std::vector<String>& args, std::string* out = nullptr) {
    ::testing::internal::CaptureStdout();
    int rc = -1;
    try {
      rc = RunKavrek(args);
    } catch (...) {
      ::testing::internal::GetCapturedStdout();
      // The capture has to end before the rethrow: GoogleTest allows one standard output capture
      // at a time, and the next Run would abort on one still open.
      throw;
    }
    const std::string s = ::testing::internal::GetCapturedStdout();
    if (out) *out = s;
    return rc;
  }
};

// Two positional arguments are one short of what unpacking needs; in that mode RunKavrek answers
// with the usage and exit code 0, not with a failure.
TEST_F(DriverTest, UsageWithFewerThanThreeArguments) {
  std::string out;
  EXPECT_EQ(Run({u"a", u"b"}, &out), 0);
#ifndef _WIN32
  EXPECT_EQ(out,
            "Unpack zip archive with encrypted filenames\n"
            "Calling: Kavrek <ziparchive> <password> <destdir>\n"
            "  <ziparchive> - zip archive with full path\n"
            "  <password>   - encryption password\n"
            "  <destdir>    - destination directory (should be empty)\n");
#endif
}

TEST_F(DriverTest, ChecksInOrder) {
  test::WriteFile(tmp.fs("plain.zip"), test::PlainArchive());
  test::WriteFile(tmp.fs("enc.zip"), test::EncryptedNamesArchive(3));
  std::filesystem::create_directory(tmp.fs("dir.zip"));
  test::WriteFile(tmp.fs("blocker"), std::string("x"));
  struct Case {
    const char* name;
    std::vector<String> args;
    std::string line;
  } cases[] = {
      {"missing archive", {tmp.file("none.zip"), u"pw", tmp.file("out")}, " not found!"},
      {"directory as archive", {tmp.file("dir.zip"), u"pw", tmp.file("out")}, " not found!"},
      {"no mark", {tmp.file("plain.zip"), u"pw", tmp.file("out")}, " has no encrypted filenames!"},
      {"destination blocked", {tmp.file("enc.zip"), u"pw", tmp.file("blocker/sub")}, "Could not create "},
      {"extra arguments ignored", {tmp.file("none.zip"), u"pw", tmp.file("out"), u"more"}, " not found!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    EXPECT_EQ(Run(c.args, &out), 2);  // a reported failure
#ifndef _WIN32
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    // The destination message puts its path after the text, so the check for the archive path
    // right before the text is for the other cases.
    if (c.line != "Could not create ") {
      EXPECT_NE(out.find(StringToUtf8(c.args[0]) + c.line), std::string::npos);
    }
#endif
  }
  // The cases that name "out" fail at the archive checks, which run before ForceDirectories, so
  // the folder must not appear.
  EXPECT_FALSE(std::filesystem::exists(tmp.fs("out")));
}

TEST_F(DriverTest, DeclinedRunTakesAwayOnlyTheFoldersItMade) {
  test::WriteFile(tmp.fs("enc.zip"), test::EncryptedNamesArchive(1));
  std::filesystem::create_directory(tmp.fs("a"));
  // no console answers the question here: the run ends unconfirmed, and the destination with the
  // parent it made goes again; the parent that was there stays
  EXPECT_EQ(Run({tmp.file("enc.zip"), u"pw", tmp.file("a/b/out")}), 3);
  EXPECT_FALSE(std::filesystem::exists(tmp.fs("a/b")));
  EXPECT_TRUE(std::filesystem::is_directory(tmp.fs("a")));
  // a destination that was there already stays too
  std::filesystem::create_directories(tmp.fs("a/kept"));
  EXPECT_EQ(Run({tmp.file("enc.zip"), u"pw", tmp.file("a/kept")}), 3);
  EXPECT_TRUE(std::filesystem::is_directory(tmp.fs("a/kept")));
}

TEST_F(DriverTest, EmptyDestinationEndsWithTheRunTimesReportAndWhatItMeans) {
  test::WriteFile(tmp.fs("enc.zip"), test::EncryptedNamesArchive(1));
  ::testing::internal::CaptureStderr();
  const int rc = Run({tmp.file("enc.zip"), u"pw", u""});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, 1);
#ifndef _WIN32
  EXPECT_EQ(err,
            "EInOutError: Unable to create directory\n"
            "kavrek: the destination folder argument is empty: give the folder to unpack into (\".\" for the "
            "current folder)\n");
#endif
}

}  // namespace
}  // namespace kv
