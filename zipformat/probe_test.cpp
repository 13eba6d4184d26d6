/*
 * Checks the probing of zip archives at two levels: ReadLocalHeader on headers built in a memory
 * stream, and GetSegmentCount and HasEncryptedNames on small files written to a temporary folder.
 * The streams are rewound before the header is read, and where four more bytes are read
 * afterwards, they show that the stream was left at the member's data. The file tests start from
 * the end record, with or without a ZIP64 locator, and lead to the segment count and the first
 * local header's key mode.
 */
#include <gtest/gtest.h>

#include "fs/paths.h"
#include "platform/exceptions.h"
#include "testsupport/temp_dir.h"
#include "testsupport/zip_bytes.h"
#include "zipformat/probe.h"

namespace kv {
namespace {

using namespace kv::test;

TEST(ReadLocalHeaderTest, FieldsZip64AndAes) {
  Bytes_t zip64;
  // The ZIP64 field holds the uncompressed size before the compressed one; the two values differ
  // so that a swap shows. They replace the header's sizes, which are both 0xFFFFFFFF.
  PutLE64(zip64, 0x123456789ull);  // uncompressed
  PutLE64(zip64, 0x100000000ull);  // compressed
  Bytes_t extra = ExtraField(0x0001, zip64);
  // An unknown tag between the two known fields has to be stepped over by its size, or the AES
  // field behind it is not reached.
  Append(extra, ExtraField(0x7777, {1, 2, 3}));
  Append(extra, AesExtra(2));
  Bytes_t b = LocalHeader({.flag = 0x0809, .method = 99, .time = 0x5A215C21, .crc = 0xDEADBEEF, .csize = 0xFFFFFFFF,
                           .usize = 0xFFFFFFFF, .name = "d/\xC3\xBC.txt", .extra = extra});
  Append(b, std::string("DATA"));
  TMemoryStream m;
  m.WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
  m.SetPosition(0);
  TZipFileInfo info;
  ASSERT_TRUE(ReadLocalHeader(m, info));
  EXPECT_EQ(info.Flag, 0x0809);
  EXPECT_EQ(info.Method, 99);
  EXPECT_EQ(info.TimeStamp, 0x5A215C21u);
  EXPECT_EQ(info.Crc, 0xDEADBEEFu);
  EXPECT_EQ(info.USize, 0x123456789ll);
  EXPECT_EQ(info.CSize, 0x100000000ll);
  EXPECT_EQ(info.KeyMode, 2);
  // Bit 11 of the flag (0x0800 in 0x0809) marks the name as UTF-8, so C3 BC decodes to one
  // character; the slash becomes the platform's delimiter.
  EXPECT_EQ(info.Filename, String(u"d") + PathDelim + u"ü.txt");
  char data[4];
  m.ReadBuffer(data, 4);
  EXPECT_EQ(std::string(data, 4), "DATA");
}

TEST(ReadLocalHeaderTest, BadInputIsFalseOrBounded) {
  struct Case {
    const char* name;
    Bytes_t bytes;
    bool ok;
  };
  Bytes_t shortFile = LocalHeader({});
  shortFile.resize(20);
  Bytes_t badSig = LocalHeader({});
  badSig[0] = 'X';
  Bytes_t truncatedName = LocalHeader({.name = "longer-name.txt"});
  // Leaves the 30 fixed bytes and 5 of the 15 name bytes.
  truncatedName.resize(35);
  // A field that claims more than the area holds ends the walk; the data follow the declared area.
  Bytes_t overlong = ExtraField(0x9901, {1, 0, 'A', 'E', 3, 8, 0});
  // Raises the low byte of the declared data size from 7 to 255 while only 7 bytes follow; the
  // strength among them still counts, so KeyMode is 3 below.
  overlong[2] = 0xFF;
  Bytes_t badExtra = LocalHeader({.extra = overlong});
  Append(badExtra, std::string("DATA"));
  Bytes_t tinyExtra = LocalHeader({.extra = {0x01, 0x00}});
  const Case cases[] = {
      {"empty", {}, false},
      {"shorter than 30 bytes", shortFile, false},
      {"bad signature", badSig, false},
      {"truncated name", truncatedName, false},
      {"extra sizes do not add up", badExtra, true},
      {"extra area shorter than a field header", tinyExtra, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryStream m;
    if (!c.bytes.empty()) m.WriteBuffer(c.bytes.data(), static_cast<int64_t>(c.bytes.size()));
    m.SetPosition(0);
    TZipFileInfo info;
    EXPECT_EQ(ReadLocalHeader(m, info), c.ok);
    if (c.ok && std::string(c.name) == "extra sizes do not add up") {
      EXPECT_EQ(info.KeyMode, 3);
      char data[4];
      m.ReadBuffer(data, 4);
      EXPECT_EQ(std::string(data, 4), "DATA");
    }
  }
}

// A local AES field gives the key mode from its fifth data byte on, the method only with all
// seven; a field too short for the strength is no AES field at all.
TEST(ReadLocalHeaderTest, ShortAesFieldGivesTheStrengthItHolds) {
  const Bytes_t full = {2, 0, 'A', 'E', 3, 0, 0};
  for (size_t dataSize : {4u, 5u, 6u, 7u}) {
    SCOPED_TRACE(dataSize);
    Bytes_t b = LocalHeader({.flag = 1, .method = 99,
                             .extra = ExtraField(0x9901, Bytes_t(full.begin(), full.begin() + dataSize))});
    Append(b, std::string("DATA"));
    TMemoryStream m;
    m.WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
    m.SetPosition(0);
    TZipFileInfo info;
    ASSERT_TRUE(ReadLocalHeader(m, info));
    EXPECT_EQ(info.KeyMode, dataSize >= 5 ? 3 : 0);
    EXPECT_EQ(info.AesVersion, dataSize >= 5 ? 2 : 0);
    // Method 0 is a real value (stored), so -1 marks a method the field does not hold in full, as
    // with 6 bytes, where half of it is there.
    EXPECT_EQ(info.AesMethod, dataSize == 7 ? 0 : -1);
    char data[4];
    m.ReadBuffer(data, 4);
    EXPECT_EQ(std::string(data, 4), "DATA");
  }
}

// The index counts from 0 and the extension from 1, with at least two digits: 9 gives z10, 99
// gives z100. A dot in a folder name starts no extension.
TEST(SegmentNamesTest, ExtensionRule) {
  EXPECT_EQ(SegmentFileName(String(u"set.zip"), 0), u"set.z01");
  EXPECT_EQ(SegmentFileName(u"set.zip", 9), u"set.z10");
  EXPECT_EQ(SegmentFileName(u"set.zip", 99), u"set.z100");
  EXPECT_EQ(SegmentFileName(u"backup", 0), u"backup.z01");
  EXPECT_EQ(SegmentFileName(String(u"a.b") + PathDelim + u"set", 0), String(u"a.b") + PathDelim + u"set.z01");
  EXPECT_EQ(SegmentFileName(u"", 0), u"");
}

class ProbeTest : public FileSystemTest {};

TEST_F(ProbeTest, MarkKeyModeAndSegments) {
  WriteFile(tmp.fs("enc.zip"), EncryptedNamesArchive(3));
  WriteFile(tmp.fs("plain.zip"), PlainArchive());
  Bytes_t marked = {0x50, 0x4b, 0x07, 0x08};
  Append(marked, EncryptedNamesArchive(1));
  WriteFile(tmp.fs("marker.zip"), marked);
  Bytes_t commented = EncryptedNamesArchive(2);
  // The last two bytes of an end record without a comment are the comment length; with the low one
  // set to 3, the appended text belongs to the record, which now starts 25 bytes before the end.
  commented[commented.size() - 2] = 3;
  Append(commented, std::string("abc"));
  WriteFile(tmp.fs("comment.zip"), commented);
  Bytes_t noAes = LocalHeader({.flag = 0x100});
  Append(noAes, EndRecord(0, 0, 0, 0, static_cast<uint32_t>(noAes.size())));
  WriteFile(tmp.fs("noaes.zip"), noAes);
  WriteFile(tmp.fs("random.zip"), std::string("this is not an archive at all, just text"));
  WriteFile(tmp.fs("tiny.zip"), std::string("PK"));

  struct Case {
    const char* file;
    bool result;
    int32_t keyMode;
  } cases[] = {
      {"enc.zip", true, 3},   {"plain.zip", false, 3},  {"marker.zip", true, 1}, {"comment.zip", true, 2},
      {"noaes.zip", true, 0}, {"random.zip", false, -1}, {"tiny.zip", false, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // A value no row expects, so that each row proves the call sets keyMode even when it returns
    // false.
    int32_t keyMode = 99;
    EXPECT_EQ(HasEncryptedNames(tmp.file(c.file), keyMode), c.result);
    EXPECT_EQ(keyMode, c.keyMode);
  }
}

TEST_F(ProbeTest, SplitArchiveIsProbedInItsFirstSegment) {
  // Main file: end record says disk 2; the first local header lives in set.z01.
  Bytes_t main = EndRecord(2, 0, 0, 0, 0);
  WriteFile(tmp.fs("set.zip"), main);
  EXPECT_EQ(GetSegmentCount(tmp.file("set.zip")), 2);
  int32_t keyMode;
  // This has to run before set.z01 is written: the missing first segment raises an error instead
  // of giving false.
  EXPECT_THROW(HasEncryptedNames(tmp.file("set.zip"), keyMode), EFOpenError);
  Bytes_t first = {0x50, 0x4b, 0x07, 0x08};
  Append(first, EncryptedNamesArchive(3));
  WriteFile(tmp.fs("set.z01"), first);
  EXPECT_TRUE(HasEncryptedNames(tmp.file("set.zip"), keyMode));
  EXPECT_EQ(keyMode, 3);
}

TEST_F(ProbeTest, Zip64LocatorDecidesTheSegmentCount) {
  Bytes_t b = EncryptedNamesArchive(3);
  b.resize(b.size() - 22);
  // Four disks make 3 the last disk's number, which wins over the 0 in the end record.
  Append(b, Zip64Locator(0, 4));
  Append(b, EndRecord(0, 0, 0xFFFF, 0, 0xFFFFFFFF));
  WriteFile(tmp.fs("z64.zip"), b);
  EXPECT_EQ(GetSegmentCount(tmp.file("z64.zip")), 3);

  Bytes_t zero = EncryptedNamesArchive(3);
  zero.resize(zero.size() - 22);
  Append(zero, Zip64Locator(0, 0));
  Append(zero, EndRecord(0, 0, 0xFFFF, 0, 0xFFFFFFFF));
  WriteFile(tmp.fs("zero.zip"), zero);
  EXPECT_EQ(GetSegmentCount(tmp.file("zero.zip")), -1);
  int32_t keyMode = 5;
  EXPECT_FALSE(HasEncryptedNames(tmp.file("zero.zip"), keyMode));
  EXPECT_EQ(keyMode, -1);

  // Trigger without a locator: a single file.
  Bytes_t none = EncryptedNamesArchive(3);
  none.resize(none.size() - 22);
  // The end record's disk number 5 is not used here, since its 0xFFFF refers to ZIP64 data that
  // are absent.
  Append(none, EndRecord(5, 0, 0xFFFF, 0, 0));
  WriteFile(tmp.fs("none.zip"), none);
  EXPECT_EQ(GetSegmentCount(tmp.file("none.zip")), 0);
}

// A locator may claim any 32-bit number of disks; 0x80000000 of them is the largest count whose
// segment number still fits.
TEST_F(ProbeTest, Zip64LocatorDiskCountOverflow) {
  const String fixture = FromPath(SourceDir() / "zipformat" / "testdata" / "zip64_locator_disk_count_overflow.zip");
  EXPECT_EQ(GetSegmentCount(fixture), 0x7FFFFFFF);

  // All 32 bits set: no usable segment count, so no archive with encrypted names.
  Bytes_t all = ReadFile(ToPath(fixture));
  // Bytes 16 to 19 are the locator's disk count; 0xFFFFFFFF less one does not fit a signed 32-bit
  // segment number.
  all[16] = all[17] = all[18] = all[19] = 0xFF;
  WriteFile(tmp.fs("all.zip"), all);
  int32_t keyMode = 5;
  EXPECT_FALSE(HasEncryptedNames(tmp.file("all.zip"), keyMode));
  EXPECT_EQ(keyMode, -1);
}

TEST_F(ProbeTest, MissingArchiveRaisesOpenError) {
  int32_t keyMode;
  EXPECT_THROW(HasEncryptedNames(tmp.file("missing.zip"), keyMode), EFOpenError);
}

}  // namespace
}  // namespace kv
