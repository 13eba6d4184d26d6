// TUnZipThread used directly: the first member of a zip file into a destination file, which then
// gets the zip file's timestamps and attributes.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "fs/file_attrs.h"
#include "fs/file_data.h"
#include "fs/file_times.h"
#include "fs/os_test_support.h"
#include "testsupport/temp_dir.h"
#include "testsupport/zip_bytes.h"
#include "workers/member_fixtures.h"
#include "workers/unzip_thread.h"

namespace kv {
namespace {

using namespace test;
namespace fsys = std::filesystem;

// 2001-02-03 04:05:06 UTC as a FILETIME.
constexpr TFileTime kWritten = 126256947060000000ull;

// What a finished run left behind, copied out before the worker is destroyed. `crc` is the
// worker's own value, not the header's.
struct UnzipResult {
  int32_t code;
  String msg;
  uint32_t crc;
};

// Runs one unzip to its end. `enc` is only borrowed and may be null for members that are not
// encrypted; since the function waits for the worker, an object on the caller's stack lives long
// enough.
UnzipResult RunUnzip(const String& source, const String& dest, TEncryption* enc, bool overwrite = false) {
  auto worker = MakeThread<TUnZipThread>(source, dest, enc, true, kBlock, TThreadPriority::tpNormal);
  worker->SetOverwrite(overwrite);
  worker->Start();
  EXPECT_TRUE(WaitDone(*worker));
  return {worker->ErrorCode(), worker->SysErrorMsg(), worker->Crc()};
}

// A zip file that begins with one member: local header, stored bytes, then what follows it.
ByteVec ZipFile(const LocalHeaderSpec& header, const ByteVec& stored) {
  // The header is written as given, so the caller must have set its sizes to match `stored`.
  ByteVec zip = LocalHeader(header);
  zip.insert(zip.end(), stored.begin(), stored.end());
  const ByteVec rest = EndRecord(0, 0, 1, 0, 0);  // a directory is not read
  zip.insert(zip.end(), rest.begin(), rest.end());
  return zip;
}

class StandaloneUnzipTest : public FileSystemTest {
 protected:
  // Writes the zip file, gives it a fixed last-write time and the read-only attribute.
  String Source(const ByteVec& zip) {
    WriteFile(tmp.fs("in.zip"), zip);
    const String name = tmp.file("in.zip");
    TFileTimestamps t;
    t.Valid = true;
    t.CreationTime = t.LastAccessTime = t.LastWriteTime = kWritten;
    EXPECT_EQ(FileSetTimestamps(name, t, false, true, false), 0u);
    // Read-only comes last, as it would block the writing of the file. For the same reason a test
    // that calls this twice must clear the attribute in between.
    EXPECT_EQ(FileSetAttr(name, kFileAttributeReadOnly, false), 0u);
    return name;
  }
};

TEST_F(StandaloneUnzipTest, UnpacksTheFirstMemberAndGivesTheZipFilesMetadata) {
  const ByteVec plain = Pattern(150000, 9);  // more than two blocks
  const ByteVec packed = RawDeflate(plain);
  struct Case {
    const char* name;
    int32_t keyMode;  // 0: not encrypted
    uint16_t method;
  } const cases[] = {
      {"stored", 0, 0},
      {"deflated", 0, 8},
      {"AES-128", 1, 8},
      {"AES-192", 2, 8},
      {"AES-256", 3, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The object is built in every case, with key mode 1 standing in for 0, but the plain cases
    // pass null to the worker.
    TEncryption enc(kPassword, c.keyMode == 0 ? 1 : c.keyMode, kBlock);
    LocalHeaderSpec h;
    h.name = "member.bin";
    h.usize = static_cast<uint32_t>(plain.size());
    h.crc = Crc(plain);
    ByteVec stored = c.method == 0 ? plain : packed;
    h.method = c.method;
    if (c.keyMode != 0) {
      // The data are deflated first and encrypted after that. The header then shows method 99, and
      // the key size goes into the extra field.
      stored = Encrypt(enc, packed);
      h.flag = 1;
      h.method = 99;
      h.crc = 0;  // AE-2
      h.extra = AesExtra(static_cast<uint8_t>(c.keyMode));
      // Changed only after Encrypt has used the right mode: 1 becomes 3, while 2 and 3 become 1.
      // The object is thus always wrong for the member, and unpacking works only if the worker
      // corrects it.
      enc.SetKeyMode(c.keyMode == 1 ? 3 : 1);  // the worker takes the member's key mode itself
    }
    // Taken last, because encryption adds bytes to the packed data.
    h.csize = static_cast<uint32_t>(stored.size());
    const String source = Source(ZipFile(h, stored));
    const String dest = tmp.file(std::string("out-") + c.name);
    const UnzipResult r = RunUnzip(source, dest, c.keyMode ? &enc : nullptr);
    EXPECT_EQ(r.code, 0) << StringToUtf8(r.msg);
    // For the AES cases the header holds 0, so this value can only come from the unpacked data.
    EXPECT_EQ(r.crc, Crc(plain));
    EXPECT_EQ(ReadFile(tmp.fs(std::string("out-") + c.name)), plain);
    TFileData d;
    ASSERT_TRUE(GetFileData(dest, d));
    EXPECT_EQ(d.TimeStamps.LastWriteTime, kWritten) << "the zip file's time, not the member's";
    EXPECT_TRUE(d.FileAttr & kFileAttributeReadOnly);
    FileSetAttr(source, kFileAttributeArchive, false);  // so that the next case can write it
  }
}

TEST_F(StandaloneUnzipTest, FileWithoutALocalHeaderGivesCode8) {
  const String source = Source(Bytes("This is no zip file, just text."));
  const UnzipResult r = RunUnzip(source, tmp.file("out.bin"), nullptr);
  EXPECT_EQ(r.code, 0x3008);
  EXPECT_TRUE(r.msg.empty());
  // The destination is opened together with the source, before the header is read, so an empty
  // file is left although no member was found.
  ASSERT_TRUE(fsys::exists(tmp.fs("out.bin")));
  EXPECT_EQ(fsys::file_size(tmp.fs("out.bin")), 0u) << "created, nothing written";
}

TEST_F(StandaloneUnzipTest, ExistingDestination) {
  const ByteVec plain = Bytes("stored member data");
  LocalHeaderSpec h;
  h.crc = Crc(plain);
  // Equal sizes and unpacked bytes make a stored member; the header needs no other values for it.
  h.csize = h.usize = static_cast<uint32_t>(plain.size());
  const String source = Source(ZipFile(h, plain));
  WriteFile(tmp.fs("out.bin"), std::string("keep"));

  const UnzipResult refused = RunUnzip(source, tmp.file("out.bin"), nullptr, false);
  EXPECT_EQ(refused.code, 0x3101);
  EXPECT_FALSE(refused.msg.empty());
  EXPECT_EQ(ReadFile(tmp.fs("out.bin")), Bytes("keep"));

  // Overwriting has to replace a read-only file too, not just one that exists.
  ASSERT_EQ(FileSetAttr(tmp.file("out.bin"), kFileAttributeReadOnly, false), 0u);
  const UnzipResult replaced = RunUnzip(source, tmp.file("out.bin"), nullptr, true);
  EXPECT_EQ(replaced.code, 0) << StringToUtf8(replaced.msg);
  EXPECT_EQ(ReadFile(tmp.fs("out.bin")), plain);
}

// The zip file itself as the destination, under its name or another one: refused before anything
// touches the destination, so the zip file keeps its data and its read-only state.
TEST_F(StandaloneUnzipTest, UnzipOntoItsOwnSourceLeavesItAlone) {
  const ByteVec plain = Bytes("stored member data");
  LocalHeaderSpec h;
  h.crc = Crc(plain);
  h.csize = h.usize = static_cast<uint32_t>(plain.size());
  const ByteVec zip = ZipFile(h, plain);
  const String source = Source(zip);
  std::error_code ec;
  fsys::create_hard_link(tmp.fs("in.zip"), tmp.fs("hard.zip"), ec);
  ASSERT_FALSE(ec) << ec.message();
  // Read back after the hard link was made, so that later comparisons use what the system really
  // reports.
  const uint32_t attr = FileGetAttr(source, false);
  ASSERT_TRUE(attr & kFileAttributeReadOnly);
  // Overwriting is on for both names, so the refusal cannot come from the option. The hard link
  // shares no name with the source and is found only by comparing the files.
  for (const String& dest : {source, tmp.file("hard.zip")}) {
    SCOPED_TRACE(StringToUtf8(dest));
    const UnzipResult r = RunUnzip(source, dest, nullptr, true);
    EXPECT_EQ(r.code, 0x3101);
    EXPECT_EQ(ReadFile(tmp.fs("in.zip")), zip);
    EXPECT_EQ(FileGetAttr(source, false), attr) << "the zip file keeps its attributes";
  }
}

// A symbolic link to the zip file as the source: the destination gets the times and the read-only
// state of the zip file whose data it holds.
TEST_F(StandaloneUnzipTest, LinkedSourceGivesTheTargetsMetadata) {
  const ByteVec plain = Bytes("stored member data");
  LocalHeaderSpec h;
  h.crc = Crc(plain);
  h.csize = h.usize = static_cast<uint32_t>(plain.size());
  // The returned name is not needed, as the worker is given only the link.
  Source(ZipFile(h, plain));
  const String link = tmp.file("link.zip");
  if (const std::string why = MakeSymbolicLink(link, u"in.zip"); !why.empty()) GTEST_SKIP() << why;
  const UnzipResult r = RunUnzip(link, tmp.file("out.bin"), nullptr);
  EXPECT_EQ(r.code, 0) << StringToUtf8(r.msg);
  EXPECT_EQ(ReadFile(tmp.fs("out.bin")), plain);
  TFileData d;
  ASSERT_TRUE(GetFileData(tmp.file("out.bin"), d));
  EXPECT_EQ(d.TimeStamps.LastWriteTime, kWritten);
  EXPECT_TRUE(d.FileAttr & kFileAttributeReadOnly);
}

TEST_F(StandaloneUnzipTest, FailuresEndInTheirCodes) {
  const ByteVec plain = Pattern(5000, 4);
  const ByteVec packed = RawDeflate(plain);
  TEncryption enc(kPassword, 3, kBlock);
  // Has the same key mode as `enc`, so the password is the only difference.
  TEncryption wrong("wrong password", 3, kBlock);
  LocalHeaderSpec aes;
  aes.flag = 1;
  aes.method = 99;
  aes.usize = static_cast<uint32_t>(plain.size());
  aes.extra = AesExtra(3);
  const ByteVec encrypted = Encrypt(enc, packed);
  aes.csize = static_cast<uint32_t>(encrypted.size());
  WriteFile(tmp.fs("aes.zip"), ZipFile(aes, encrypted));

  LocalHeaderSpec bad;
  // Flipping one bit gives a checksum that is certain to differ from the right one.
  bad.crc = Crc(plain) ^ 1;
  bad.csize = bad.usize = static_cast<uint32_t>(plain.size());
  WriteFile(tmp.fs("badcrc.zip"), ZipFile(bad, plain));
  fsys::create_directory(tmp.fs("dir"));

  // `destExists` separates two stages: a failure while the streams are opened leaves no file,
  // while one in the member comes later and leaves the file already created.
  struct Case {
    const char* name;
    String source, dest;
    TEncryption* enc;
    int32_t code;
    bool destExists;
  } const cases[] = {
      {"missing source", tmp.file("missing.zip"), tmp.file("o1"), nullptr, 0x310E, false},
      {"no destination name", tmp.file("aes.zip"), String(), &enc, 0x3101, false},
      {"destination in a missing folder", tmp.file("aes.zip"), tmp.file("nodir/o2"), &enc, 0x3101, false},
      {"source is a directory", tmp.file("dir"), tmp.file("o3"), nullptr, 0x3102, false},
      {"encrypted member without decryptor", tmp.file("aes.zip"), tmp.file("o4"), nullptr, 0x310B, true},
      {"wrong password", tmp.file("aes.zip"), tmp.file("o5"), &wrong, 0x310B, true},
      {"stored data against their CRC", tmp.file("badcrc.zip"), tmp.file("o6"), nullptr, 0x3104, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const UnzipResult r = RunUnzip(c.source, c.dest, c.enc);
    EXPECT_EQ(r.code, c.code) << StringToUtf8(r.msg);
    // With an empty name there is no path to look for.
    if (!c.dest.empty()) {
      EXPECT_EQ(fsys::exists(ToPath(c.dest)), c.destExists);
    }
  }
  EXPECT_EQ(fsys::file_size(tmp.fs("o5")), 0u) << "nothing reaches the destination before the code matched";
}

}  // namespace
}  // namespace kv
