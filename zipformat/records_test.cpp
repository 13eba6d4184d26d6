/*
 * Pins down how member records, the AES extra field and EZipError keep the values given to them.
 * The record tests share the Header helper, so the positional constructor, the named one and the
 * copy with a new offset are held against the same known values. The extra field is checked
 * against literal bytes first and then loaded back from them, which keeps a matching mistake in
 * Store and Load from going unnoticed.
 */
#include <gtest/gtest.h>

#include "platform/safe_format.h"
#include "zipformat/records.h"
#include "zipformat/zip_error.h"

namespace kv {
namespace {

// Only the three 64-bit values vary. The 16-bit arguments all differ from one another, so two of
// them exchanged in the constructor would fail a test. The length is 46 fixed bytes, 9 for the
// name and 11 for an AES field, 66 in all.
TPkHeader Header(int64_t ofs, int64_t csz, int64_t usz) {
  return TPkHeader("dir/a.txt", {1, 2, 3}, 7, 46 + 9 + 11, 0x5A215C21, 0xCAFEBABE, 0x20, 51, 0x0109, 99, 2, 3, 8, 4,
                   ofs, csz, usz);
}

TEST(PkHeaderTest, ConstructorStoresEveryArgumentInItsField) {
  const TPkHeader h = Header(0x1234, 10, 20);
  EXPECT_EQ(h.FName, "dir/a.txt");
  EXPECT_EQ(h.EBuffer, (TByteBuffer{1, 2, 3}));
  EXPECT_EQ(h.ErrCode, 7u);
  EXPECT_EQ(h.DirLength, 66);
  EXPECT_EQ(h.TimeStamp, 0x5A215C21u);
  EXPECT_EQ(h.CRC, 0xCAFEBABEu);
  EXPECT_EQ(h.Attr, 0x20);
  EXPECT_EQ(h.PkVersion, 51);
  EXPECT_EQ(h.GpFlag, 0x0109);
  EXPECT_EQ(h.CompMethod, 99);
  EXPECT_EQ(h.EncVers, 2);
  EXPECT_EQ(h.EncMode, 3);
  EXPECT_EQ(h.EncMeth, 8);
  EXPECT_EQ(h.Segment, 4);
  EXPECT_EQ(h.Offset, 0x1234);
  EXPECT_EQ(h.CSize, 10);
  EXPECT_EQ(h.USize, 20);
  EXPECT_EQ(h.Tag, 0);
  EXPECT_FALSE(h.IsAE2);
  // the record length keeps its low 16 bits only
  EXPECT_EQ(TPkHeader("", {}, 0, 0x1002E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0).DirLength, 0x002E);
}

// Guards the delegation from TFields, where the values are passed on by place: each field is
// compared with the positional record, the two derived flags included.
TEST(PkHeaderTest, NamedFieldsGiveTheSameRecordAsThePositionalConstructor) {
  const TPkHeader expected = Header(0x1234, 10, 20);
  const TPkHeader h(TPkHeader::TFields{.FName = "dir/a.txt",
                                       .EBuffer = {1, 2, 3},
                                       .ErrCode = 7,
                                       .DirLength = 46 + 9 + 11,
                                       .TimeStamp = 0x5A215C21,
                                       .CRC = 0xCAFEBABE,
                                       .Attr = 0x20,
                                       .PkVersion = 51,
                                       .GpFlag = 0x0109,
                                       .CompMethod = 99,
                                       .EncVers = 2,
                                       .EncMode = 3,
                                       .EncMeth = 8,
                                       .Segment = 4,
                                       .Offset = 0x1234,
                                       .CSize = 10,
                                       .USize = 20});
  EXPECT_EQ(h.FName, expected.FName);
  EXPECT_EQ(h.EBuffer, expected.EBuffer);
  EXPECT_EQ(h.ErrCode, expected.ErrCode);
  EXPECT_EQ(h.DirLength, expected.DirLength);
  EXPECT_EQ(h.TimeStamp, expected.TimeStamp);
  EXPECT_EQ(h.CRC, expected.CRC);
  EXPECT_EQ(h.Attr, expected.Attr);
  EXPECT_EQ(h.PkVersion, expected.PkVersion);
  EXPECT_EQ(h.GpFlag, expected.GpFlag);
  EXPECT_EQ(h.CompMethod, expected.CompMethod);
  EXPECT_EQ(h.EncVers, expected.EncVers);
  EXPECT_EQ(h.EncMode, expected.EncMode);
  EXPECT_EQ(h.EncMeth, expected.EncMeth);
  EXPECT_EQ(h.Segment, expected.Segment);
  EXPECT_EQ(h.Offset, expected.Offset);
  EXPECT_EQ(h.CSize, expected.CSize);
  EXPECT_EQ(h.USize, expected.USize);
  EXPECT_EQ(h.IsDir, expected.IsDir);
  EXPECT_EQ(h.Zip64, expected.Zip64);
}

TEST(PkHeaderTest, DerivedFlags) {
  struct Case {
    const char* name;
    int64_t ofs, csz, usz;
    bool isDir, zip64;
  };
  // IsDir needs both sizes to be 0, so one nonzero size clears it. Zip64 needs just one of the
  // three values at 2^32; 0xFFFFFFFF is the last value below that.
  const Case cases[] = {
      {"empty file counts as directory", 0, 0, 0, true, false},
      {"one byte", 0, 0, 1, false, false},
      {"compressed only", 0, 1, 0, false, false},
      {"offset 0xFFFFFFFF", 0xFFFFFFFFLL, 5, 5, false, false},
      {"offset 2^32", 0x100000000LL, 5, 5, false, true},
      {"compressed 2^32", 0, 0x100000000LL, 5, false, true},
      {"uncompressed 2^32", 0, 5, 0x100000000LL, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TPkHeader h = Header(c.ofs, c.csz, c.usz);
    EXPECT_EQ(h.IsDir, c.isDir);
    EXPECT_EQ(h.Zip64, c.zip64);
  }
}

TEST(PkHeaderTest, AssignCopiesAllButBufferAndTakesTheNewOffset) {
  TPkHeader a = Header(10, 0, 0);
  // The constructor leaves Tag at 0 and IsAE2 at false, so both are changed here; otherwise a
  // copied value could not be told from a default.
  a.Tag = 9;
  a.IsAE2 = true;
  // The source at offset 10 has Zip64 false, so a flag copied from it instead of derived would
  // show.
  const TPkHeader b(a, 0x100000000LL);
  EXPECT_TRUE(b.EBuffer.empty());
  EXPECT_FALSE(b.IsAE2);
  EXPECT_EQ(b.Offset, 0x100000000LL);
  EXPECT_TRUE(b.Zip64);  // derived from the new offset
  EXPECT_EQ(b.Tag, 9);
  EXPECT_EQ(b.FName, a.FName);
  EXPECT_EQ(b.ErrCode, a.ErrCode);
  EXPECT_EQ(b.DirLength, a.DirLength);
  EXPECT_EQ(b.TimeStamp, a.TimeStamp);
  EXPECT_EQ(b.CRC, a.CRC);
  EXPECT_EQ(b.PkVersion, a.PkVersion);
  EXPECT_EQ(b.GpFlag, a.GpFlag);
  EXPECT_EQ(b.Attr, a.Attr);
  EXPECT_EQ(b.CompMethod, a.CompMethod);
  EXPECT_EQ(b.EncVers, a.EncVers);
  EXPECT_EQ(b.EncMode, a.EncMode);
  EXPECT_EQ(b.EncMeth, a.EncMeth);
  EXPECT_EQ(b.Segment, a.Segment);
  EXPECT_EQ(b.CSize, a.CSize);
  EXPECT_EQ(b.USize, a.USize);
  // Both sizes are 0 in the source and are copied, so the flag comes out true again.
  EXPECT_TRUE(b.IsDir);
}

TEST(PkExtraEncFieldTest, ElevenByteImage) {
  TPKExtraEncField f;
  // The strength is the only value moved off its default; the rest of the image shows the
  // defaults.
  f.Mode = 3;
  uint8_t image[TPKExtraEncField::kSize];
  f.Store(image);
  // Values are stored low byte first: 0x9901 becomes 01 99, and 0x4541 becomes 41 45, which reads
  // AE in the file.
  const uint8_t expected[] = {0x01, 0x99, 7, 0, 2, 0, 'A', 'E', 3, 8, 0};
  EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), image));
  const TPKExtraEncField g = TPKExtraEncField::Load(image);
  EXPECT_EQ(g.Tag, 0x9901);
  EXPECT_EQ(g.ESize, 7);
  EXPECT_EQ(g.Version, 2);
  EXPECT_EQ(g.Vendor, 0x4541);
  EXPECT_EQ(g.Mode, 3);
  EXPECT_EQ(g.Method, 8);
}

TEST(ZipErrorTest, CodeCarriesTheArchiveFlag) {
  const EZipError e(SafeFormat(kMsgErrorReading, {String(u"x.zip")}), 0x120, u"");
  // The flag 0x4000 is or-ed into 0x120.
  EXPECT_EQ(e.ZipError, 0x4120);
  EXPECT_EQ(e.SysError, 0);
  EXPECT_EQ(e.SysErrorMsg, u"");
  EXPECT_EQ(e.Message(), u"Error reading from \"x.zip\"");
  EXPECT_STREQ(e.ClassName(), "EZipError");
  const EInOutError& base = e;  // caught as the run-time's I/O error too
  EXPECT_STREQ(base.ClassName(), "EZipError");
  // A code that already has the flag stays as it is; adding instead of or-ing would give 0x8104.
  EXPECT_EQ(EZipError(u"m", 0x4104, u"s").ZipError, 0x4104);
}

}  // namespace
}  // namespace kv
