/*
 * Runs the attribute, date, timestamp and link functions against real files in a temporary folder
 * and reads the results back through GetFileData and FileGetAttr. The same expectations hold on
 * Windows and POSIX, apart from the permission bits, which are checked on POSIX only. DOS dates
 * are local time while files keep UTC, so expected values pass through Utc instead of being
 * written down, and the tests do not depend on the machine's time zone.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "fs/file_attrs.h"
#include "fs/file_data.h"
#include "fs/file_times.h"
#include "fs/link_target.h"
#include "fs/paths.h"
#include "platform/errors.h"
#include "testsupport/temp_dir.h"

namespace kv {
namespace {

namespace fsys = std::filesystem;
using test::FileSystemTest;

// EXPECT and not ASSERT, which cannot be used in a function that returns a value; a failed read is
// reported and the test goes on.
TFileTime LastWrite(const String& name) {
  TFileData d;
  EXPECT_TRUE(GetFileData(name, d));
  return d.TimeStamps.LastWriteTime;
}

TFileTime Utc(TFileTime local) {
  TFileTime utc = 0;
  EXPECT_TRUE(LocalFileTimeToUtc(local, utc));
  return utc;
}

// A symbolic link, or false when this system (or Wine) cannot make one here.
bool MakeLink(const fsys::path& target, const fsys::path& link) {
  std::error_code ec;
  fsys::create_symlink(target, link, ec);
  return !ec;
}

using FileMetadataTest = FileSystemTest;

TEST_F(FileMetadataTest, ReadOnlyAttributeRoundTrip) {
  const String name = tmp.file("ro.txt");
  test::WriteFile(tmp.fs("ro.txt"), "data");
  // Masked to two bits, because the others may differ between systems.
  EXPECT_EQ(FileGetAttr(name) & (kFileAttributeReadOnly | kFileAttributeDirectory), 0u);

  ASSERT_TRUE(FileSetAttrXL(name, kFileAttributeArchive | kFileAttributeReadOnly, false));
  EXPECT_NE(FileGetAttr(name) & kFileAttributeReadOnly, 0u);
#ifndef _WIN32
  // The permission bits themselves: root may write whatever they say.
  EXPECT_EQ(fsys::status(tmp.fs("ro.txt")).permissions() &
                (fsys::perms::owner_write | fsys::perms::group_write | fsys::perms::others_write),
            fsys::perms::none);
#endif

  ASSERT_TRUE(FileSetAttrXL(name, kFileAttributeArchive, false));
  EXPECT_EQ(FileGetAttr(name) & kFileAttributeReadOnly, 0u);
#ifndef _WIN32
  EXPECT_NE(fsys::status(tmp.fs("ro.txt")).permissions() & fsys::perms::owner_write, fsys::perms::none);
#endif
  EXPECT_EQ(FileGetAttr(tmp.str()) & kFileAttributeDirectory, kFileAttributeDirectory);
}

TEST_F(FileMetadataTest, MissingFilesAndFoldersGiveTheirWindowsCodes) {
  // POSIX answers ENOENT for both paths, so the two codes come out right only if the setters and
  // getters look at whether the parent folder exists.
  struct Case {
    const char* name;
    String path;
    uint32_t code;
  } cases[] = {
      {"missing file", tmp.file("none.txt"), kErrorFileNotFound},
      {"missing folder", tmp.file("nodir/none.txt"), kErrorPathNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FileGetAttr(c.path), kInvalidFileAttributes);
    EXPECT_EQ(GetLastOsError(), c.code);
    EXPECT_EQ(FileSetAttr(c.path, kFileAttributeArchive), c.code);
    // Cleared because the call before left the same code; now the bool form has to set it itself.
    SetLastOsError(0);
    EXPECT_FALSE(FileSetAttrXL(c.path, kFileAttributeArchive, false));
    EXPECT_EQ(GetLastOsError(), c.code);
    EXPECT_EQ(FileSetDosDate(c.path, 0x585D6DBD, true), c.code);
    SetLastOsError(0);
    EXPECT_FALSE(FileSetDateXL(c.path, 0x585D6DBD, true));
    EXPECT_EQ(GetLastOsError(), c.code);
  }
}

TEST_F(FileMetadataTest, DosDateBecomesTheLastWriteTime) {
  const String name = tmp.file("m.txt");
  test::WriteFile(tmp.fs("m.txt"), "x");
  // The values run from the first day the DOS form can express to its last, with a leap day among
  // them.
  for (uint32_t dos : {0x00210000u, 0x585D6DBDu, 0x279FBF7Du, 0xFF9FBF7Du}) {
    SCOPED_TRACE(dos);
    ASSERT_TRUE(FileSetDateXL(name, dos, true));
    TFileTime local = 0;
    ASSERT_TRUE(DecodeDosDateTime(dos, local));
    EXPECT_EQ(LastWrite(name), Utc(local));
  }
}

TEST_F(FileMetadataTest, InvalidDosDateFailsWith87AndChangesNothing) {
  const String name = tmp.file("m.txt");
  test::WriteFile(tmp.fs("m.txt"), "x");
  // Gives the file a known time first, so that a failed call which still wrote something would
  // show.
  ASSERT_TRUE(FileSetDateXL(name, 0x585D6DBD, true));
  const TFileTime before = LastWrite(name);
  SetLastOsError(0);
  // Zero has month 0 and day 0, which no date has.
  EXPECT_FALSE(FileSetDateXL(name, 0, true));
  EXPECT_EQ(GetLastOsError(), kErrorInvalidParameter);
  // The date half is valid here, but the top five bits of the time half 0xC000 make hour 24.
  EXPECT_EQ(FileSetDosDate(name, 0x5821C000, false), kErrorInvalidParameter);
  EXPECT_EQ(LastWrite(name), before);
}

TEST_F(FileMetadataTest, TimestampsAreWrittenExactly) {
  const String name = tmp.file("t.txt");
  test::WriteFile(tmp.fs("t.txt"), "x");
  TFileData original;
  ASSERT_TRUE(GetFileData(name, original));

  TFileTimestamps t;
  t.Valid = true;
  // A unit is 100 nanoseconds, so the last seven digits are the fraction of a second; as they are
  // not zero, a writer that rounds to seconds or microseconds fails the comparison.
  t.CreationTime = 125911583981234567ull;
  t.LastAccessTime = 130000000007654321ull;
  t.LastWriteTime = 133536879581234567ull;

  // Only the last-write time unless all times are asked for.
  ASSERT_EQ(FileSetTimestamps(name, t, true, false, false), 0u);
  TFileData d;
  ASSERT_TRUE(GetFileData(name, d));
  EXPECT_EQ(d.TimeStamps.LastWriteTime, t.LastWriteTime);
  // Compared for difference only, since the access time is whatever the system last gave the file.
  EXPECT_NE(d.TimeStamps.LastAccessTime, t.LastAccessTime);

  ASSERT_EQ(FileSetTimestamps(name, t, true, true, false), 0u);
  ASSERT_TRUE(GetFileData(name, d));
  EXPECT_EQ(d.TimeStamps.LastWriteTime, t.LastWriteTime);
  EXPECT_EQ(d.TimeStamps.LastAccessTime, t.LastAccessTime);

  // Times not read from a file: the local now-time, which is not converted to UTC.
  const TFileTime before = LocalNowFileTime();
  ASSERT_EQ(FileSetTimestamps(name, TFileTimestamps{}, true, false, false), 0u);
  const TFileTime after = LocalNowFileTime();
  ASSERT_TRUE(GetFileData(name, d));
  // The moment the call read the clock is unknown, so it is bracketed by a reading before and one
  // after.
  EXPECT_GE(d.TimeStamps.LastWriteTime, before);
  EXPECT_LE(d.TimeStamps.LastWriteTime, after);

  // Directories take times too.
  ASSERT_EQ(FileSetTimestamps(tmp.str(), t, false, false, false), 0u);
  EXPECT_EQ(LastWrite(tmp.str()), t.LastWriteTime);
}

TEST_F(FileMetadataTest, FileDataRecord) {
  TFileData d;
  // A leftover from an earlier use, to show that a failing call clears the record and keeps only
  // the new name.
  d.FullPath = u"stale";
  EXPECT_FALSE(GetFileData(tmp.file("sub/none.bin"), d));
  EXPECT_EQ(d.FileName, u"none.bin");
  EXPECT_EQ(d.FullPath, u"");
  EXPECT_EQ(d.FileAttr, 0x20u);
  EXPECT_EQ(d.FileSize, 0);
  EXPECT_FALSE(d.TimeStamps.Valid);

  test::WriteFile(tmp.fs("five.bin"), "12345");
  ASSERT_TRUE(FileSetDateXL(tmp.file("five.bin"), 0x585D6DBD, false));
  ASSERT_TRUE(GetFileData(tmp.file("five.bin"), d));
  EXPECT_EQ(d.FileName, u"five.bin");
  EXPECT_EQ(d.FileSize, 5);
  EXPECT_EQ(d.FileAttr & (kFileAttributeDirectory | kFileAttributeReadOnly), 0u);
  EXPECT_TRUE(d.TimeStamps.Valid);
  // The literal is the local time that 0x585D6DBD stands for, so this checks the decoding against
  // a fixed number and not against DecodeDosDateTime itself.
  EXPECT_EQ(d.TimeStamps.LastWriteTime, Utc(133536879580000000ull));
  EXPECT_NE(d.TimeStamps.CreationTime, 0u);

  ASSERT_TRUE(GetFileData(tmp.str(), d));
  EXPECT_NE(d.FileAttr & kFileAttributeDirectory, 0u);

  ResetFileData(d);
  EXPECT_EQ(d.FileName, u"");
  EXPECT_EQ(d.FileAttr, 0x20u);
  EXPECT_FALSE(d.TimeStamps.Valid);
}

TEST_F(FileMetadataTest, PlainFileIsNoLink) {
  test::WriteFile(tmp.fs("plain.txt"), "x");
  String target = u"unchanged";
  EXPECT_FALSE(GetLinkTarget(tmp.file("plain.txt"), target));
  // A missing file is answered like a plain one: false, with the output string untouched.
  EXPECT_FALSE(GetLinkTarget(tmp.file("missing.txt"), target));
  EXPECT_EQ(target, u"unchanged");
  EXPECT_EQ(ResolveLinkName(tmp.file("plain.txt"), true), tmp.file("plain.txt"));
}

TEST_F(FileMetadataTest, SettersFollowLinksWhenAsked) {
  test::WriteFile(tmp.fs("target.txt"), "x");
  if (!MakeLink("target.txt", tmp.fs("link.txt"))) GTEST_SKIP() << "symbolic links cannot be made here";
  const String link = tmp.file("link.txt");
  const String target = tmp.file("target.txt");

  String found;
  ASSERT_TRUE(GetLinkTarget(link, found));
  // The link stores the bare name target.txt, which canonical would look for in the working
  // directory. The two sides agree only if GetLinkTarget adds the link's folder; canonical on both
  // also evens out any links in the temporary folder's own path.
  EXPECT_EQ(fsys::canonical(test::ToPath(found)), fsys::canonical(tmp.fs("target.txt")));
  EXPECT_NE(FileGetAttr(link, false) & kFileAttributeReparsePoint, 0u);
  EXPECT_EQ(FileGetAttr(link, true) & kFileAttributeReparsePoint, 0u);

  ASSERT_TRUE(FileSetDateXL(link, 0x279FBF7D, true));
  // Read from the target's own name, because GetFileData on the link would give the link's times.
  EXPECT_EQ(LastWrite(target), Utc(125911583980000000ull));

  ASSERT_TRUE(FileSetAttrXL(link, kFileAttributeArchive | kFileAttributeReadOnly, true));
  EXPECT_NE(FileGetAttr(target) & kFileAttributeReadOnly, 0u);
  ASSERT_TRUE(FileSetAttrXL(link, kFileAttributeArchive, true));
  EXPECT_EQ(FileGetAttr(target) & kFileAttributeReadOnly, 0u);
}

}  // namespace
}  // namespace kv
