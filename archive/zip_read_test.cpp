#include <gtest/gtest.h>

#include <string>

#include "archive/zip_read.h"
#include "archive/zip_read_test_util.h"
#include "fs/paths.h"
#include "testsupport/temp_dir.h"
#include "tools/mkzip/mkzip.h"
#include "zipformat/format.h"

namespace kv {
namespace {

using namespace kv::test;
namespace mk = kv::mkzip;

// These are compared with EZipError::ZipError and written as plain numbers, so a renumbering in
// the reader fails here. kErrPassword covers more than a wrong password: a damaged name blob or an
// empty encrypted-name field gives it too.
constexpr int32_t kNone = 0;
constexpr int32_t kErrRead = 0x4104;
constexpr int32_t kErrPassword = 0x410B;
constexpr int32_t kErrRecord = 0x4120;
constexpr int32_t kErrMethod = 0x4122;
constexpr int32_t kErrSegment = 0x4124;

class ZipReadTest : public FileSystemTest {
 protected:
  // A test that needs the true offsets, sizes or file list of what was written passes layout;
  // otherwise it stays null and the writer's result is dropped.
  std::filesystem::path Write(const std::string& name, const mk::Options& o, const std::vector<mk::Member>& m,
                              mk::Layout* layout = nullptr) {
    const auto p = tmp.fs(name);
    const mk::Layout l = mk::WriteZip(p, o, m);
    if (layout) *layout = l;
    return p;
  }
  std::filesystem::path WriteBytes(const std::string& name, const Bytes_t& b) {
    WriteFile(tmp.fs(name), b);
    return tmp.fs(name);
  }
  // A test that picks another keyMode passes the same number to ReadDir. Data are encrypted even
  // with names false, because the password is set either way.
  static mk::Options Aes(bool names, int keyMode = 3) {
    mk::Options o;
    o.password = "secret";
    o.keyMode = keyMode;
    o.encryptNames = names;
    o.method = 8;
    return o;
  }
  // The names are 5, 9 and 13 bytes long and lie at three folder depths. Tests damage one member
  // by index, so the order counts: the entries before it show how far a read got.
  static std::vector<mk::Member> Three() {
    return {mk::Member::Text("a.txt", "alpha"), mk::Member::Text("dir/b.txt", "bravo bravo"),
            mk::Member::Generated("dir/sub/c.bin", 3000, mk::GenKind::Random)};
  }
};

TEST_F(ZipReadTest, ListsEveryMemberWithItsFields) {
  // Each member departs from the options in its own way (attributes and time, AE-1, stored), so a
  // value carried over from a neighbouring record would show up.
  auto members = Three();
  members[0].attributes = 0x21;  // read-only, archive
  members[0].dosTime = mk::DosTime(2021, 3, 4, 5, 6, 8);
  members[1].aesVersion = 1;
  members[2].method = 0;
  mk::Layout layout;
  const auto zip = Write("t.zip", Aes(true, 2), members, &layout);
  const Listing l = ReadDir(zip, "secret", 2);
  ASSERT_EQ(l.code, kNone) << StringToUtf8(l.message);
  const std::vector<String> names{Native("a.txt"), Native("dir/b.txt"), Native("dir/sub/c.bin")};
  EXPECT_EQ(l.names, names);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const TPkHeader& h = l.headers[i];
    const mk::Layout::Entry& e = layout.entries[i];
    EXPECT_EQ(h.FName, members[i].name);  // the decrypted bytes, before decoding
    EXPECT_TRUE(h.EBuffer.empty());
    EXPECT_EQ(h.ErrCode, 0u);
    // An AES member has 99 in its method field. The method that packed the data sits in the AES
    // extra field and is checked as EncMeth below: 8, or 0 for the stored member.
    EXPECT_EQ(h.CompMethod, 99);
    // 0x0001 is the encryption bit; 0x0100 is bit 8, which goes with the encrypted-name field.
    EXPECT_EQ(h.GpFlag, 0x0101);
    EXPECT_EQ(h.PkVersion, 51);
    EXPECT_EQ(h.EncMode, 2);
    EXPECT_EQ(h.EncVers, i == 1 ? 1 : 2);
    EXPECT_EQ(h.EncMeth, i == 2 ? 0 : 8);
    EXPECT_EQ(h.CRC, i == 1 ? e.crc : 0u);  // AE-2 stores no CRC
    EXPECT_EQ(h.Offset, static_cast<int64_t>(e.localOffset));
    EXPECT_EQ(h.CSize, static_cast<int64_t>(e.csize));
    EXPECT_EQ(h.USize, static_cast<int64_t>(e.usize));
    EXPECT_EQ(h.Segment, 0);
    EXPECT_FALSE(h.IsDir);
    EXPECT_FALSE(h.Zip64);
    // name field "0000000n", AES field, encrypted-name field
    const size_t blob = 14 + 2 + members[i].name.size() + 10;
    // The sum is the 46-byte fixed header, the 8-byte visible name, the 11-byte AES field, the
    // 4-byte head of the name field and its blob. For "a.txt" the blob is 14 + 2 + 5 + 10 = 31,
    // which makes 100 in all; for "dir/b.txt" it is 35 and 104.
    EXPECT_EQ(h.DirLength, 46 + 8 + 11 + 4 + blob);
  }
  EXPECT_EQ(l.headers[0].Attr, 0x21);
  EXPECT_EQ(l.headers[0].TimeStamp, mk::DosTime(2021, 3, 4, 5, 6, 8));
  EXPECT_EQ(l.headers[1].TimeStamp, mk::Options().dosTime);
  // Both records must hold each entry once, in directory order and under its decrypted name, not
  // the visible number.
  const std::vector<std::pair<int32_t, String>> calls{{0, names[0]}, {1, names[1]}, {2, names[2]}};
  EXPECT_EQ(l.status, calls);
  EXPECT_EQ(l.callbacks, calls);
  EXPECT_EQ(l.dirOffset, static_cast<int64_t>(layout.centralOffset));
  EXPECT_EQ(l.numSeg, 0);
}

TEST_F(ZipReadTest, ReaderQueriesAndSecondRead) {
  mk::Options o;
  auto members = Three();
  // Encryption is off for the archive and on for this member alone, so IsEncrypted has one of each
  // kind to tell apart.
  members[1].encrypt = 1;
  o.password = "pw";
  o.encryptData = false;
  const auto zip = Write("t.zip", o, members);
  TZipRead r(FromPath(zip), "pw", 3, 0);
  // The constructor opens the archive but reads no directory, so the list is still empty here.
  EXPECT_TRUE(r.IsEmpty());
  r.ReadDirectory(nullptr);
  r.ReadDirectory(nullptr);  // starts again from an empty list
  // Had the second read appended to the first, this would be 6.
  ASSERT_EQ(r.Directory().Count(), 3);
  EXPECT_FALSE(r.IsEmpty());
  EXPECT_EQ(r.Filename(1), Native("dir/b.txt"));
  // An index past the end or below zero gives an empty name, and false from IsEncrypted, instead
  // of an exception.
  EXPECT_EQ(r.Filename(3), u"");
  EXPECT_EQ(r.Filename(-1), u"");
  EXPECT_FALSE(r.IsEncrypted(0));
  EXPECT_TRUE(r.IsEncrypted(1));
  EXPECT_FALSE(r.IsEncrypted(3));
  EXPECT_FALSE(r.IsEncrypted(-1));
}

TEST_F(ZipReadTest, MissingArchiveRaisesOpenError) {
  try {
    // The file is opened in the constructor, so the error arrives before ReadDirectory could be
    // called.
    TZipRead r(tmp.file("missing.zip"), "pw", 3, 0);
    FAIL() << "opened a missing archive";
  } catch (const EZipError& e) {
    EXPECT_EQ(e.ZipError, 0x4102);
    // Message() is the reader's own sentence with the path in it; the system's text is kept apart
    // in SysErrorMsg.
    EXPECT_EQ(e.Message(), u"Error opening \"" + tmp.file("missing.zip") + u"\"");
    EXPECT_NE(e.SysErrorMsg.find(tmp.file("missing.zip")), String::npos);  // the open failure's own text
  }
}

// Failures of the directory read: code, and how many entries were listed before it.
TEST_F(ZipReadTest, ErrorsKeepTheEntriesReadSoFar) {
  struct Case {
    const char* name;
    mk::Options options;
    std::vector<mk::Member> members;
    RawByteString password;
    int32_t code;
    size_t listed;
  };
  // Takes the members by value, changes one and returns the copy, so a row's damage cannot leak
  // into another row.
  auto with = [](std::vector<mk::Member> m, size_t i, auto f) {
    f(m[i]);
    return m;
  };
  auto opts = [](mk::Options o, auto f) {
    f(o);
    return o;
  };
  const mk::Options plain;
  // The last column shows where reading stopped. A fault in the headers ends it at once: a bad
  // second signature leaves 1 entry, method 12 on the third leaves 2. A name that fails to decrypt
  // does not: all 3 are listed and the error follows. With 5 entries claimed and 3 present, the
  // fourth header finds 22 bytes where it needs 46, a read error; in the ZIP64 case the extra end
  // records leave bytes enough, but the signature is wrong, a record error. An entry comment is
  // not skipped, so it harms only a header that follows it.
  const std::vector<Case> cases = {
      {"empty archive", plain, {}, "", kNone, 0},
      {"archive comment", opts(plain, [](mk::Options& o) { o.comment = "note"; }), Three(), "", kErrRecord, 0},
      {"entry comment makes the next header unreadable",
       plain, with(Three(), 0, [](mk::Member& m) { m.comment = "c"; }), "", kErrRecord, 1},
      {"comment on the last entry only", plain, with(Three(), 2, [](mk::Member& m) { m.comment = "c"; }), "",
       kNone, 3},
      {"method 12 after two listed entries", plain, with(Three(), 2, [](mk::Member& m) { m.damage = mk::Damage::Method12; }),
       "", kErrMethod, 2},
      {"broken central signature", plain,
       with(Three(), 1, [](mk::Member& m) { m.damage = mk::Damage::CentralSignature; }), "", kErrRecord, 1},
      {"ZIP64 locator missing", opts(plain, [](mk::Options& o) { o.zip64 = true, o.breakLocator = true; }), Three(),
       "", kErrRecord, 0},
      {"entry count larger than the directory",
       opts(plain, [](mk::Options& o) { o.entryCountOverride = 5; }), Three(), "", kErrRead, 3},  // 22 bytes left
      {"huge ZIP64 entry count", opts(plain, [](mk::Options& o) { o.zip64 = true, o.entryCountOverride = 0xFFFFFFFF; }),
       Three(), "", kErrRecord, 3},
      {"wrong password", Aes(true), Three(), "wrong", kErrPassword, 3},
      {"no password: names not decrypted", Aes(true), Three(), "", kNone, 3},
      {"damaged name blob on the last entry", Aes(true),
       with(Three(), 2, [](mk::Member& m) { m.damage = mk::Damage::FlipNameBlob; }), "secret", kErrPassword, 3},
      {"damaged name blob before good ones is not forgotten", Aes(true),
       with(Three(), 0, [](mk::Member& m) { m.damage = mk::Damage::FlipNameBlob; }), "secret", kErrPassword, 3},
      {"empty name field counts as failed", Aes(true),
       with(Three(), 2, [](mk::Member& m) { m.damage = mk::Damage::EmptyNameField; }), "secret", kErrPassword, 3},
      {"bit 8 without encrypted-name field", Aes(true),
       with(Three(), 2, [](mk::Member& m) { m.damage = mk::Damage::NoNameField; }), "secret", kNone, 3},
      {"extra field past its area", Aes(true),
       with(Three(), 0, [](mk::Member& m) { m.damage = mk::Damage::ExtraPastArea; }), "secret", kNone, 3},
      {"extra area with stray bytes", Aes(true),
       with(Three(), 1, [](mk::Member& m) { m.damage = mk::Damage::ExtraStrayBytes; }), "secret", kNone, 3},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const auto zip = Write("e" + std::to_string(i) + ".zip", c.options, c.members);
    const Listing l = ReadDir(zip, c.password);
    EXPECT_EQ(l.code, c.code);
    EXPECT_EQ(l.names.size(), c.listed);
    // The status callback has run for the listed entries even when the read then failed.
    EXPECT_EQ(l.status.size(), c.listed);
    if (c.code != kNone) {
      // The text is the same for each failing code in the table, so only the code tells the
      // failures apart.
      EXPECT_EQ(l.message, u"Error reading from \"" + FromPath(zip) + u"\"");
    }
  }
}

// Name keys are derived in batches ahead of the entries, split across the workers, the batch
// after the one in use derived ahead: every name must still come out with its own entry, the
// callbacks in directory order, across batch ends (8 names a worker), past damaged names (which
// fail the read once the list is complete) and past entries without a name field, with one worker
// and with more than the archive has names.
TEST_F(ZipReadTest, ManyEncryptedNamesAcrossKeyBatches) {
  constexpr int kCount = 70;
  auto failed = [](int i) { return i == 5 || i == 11 || i == 16 || i == 33 || i == 47; };
  std::vector<mk::Member> members;
  for (int i = 0; i < kCount; ++i) members.push_back(mk::Member::Text("d/n" + std::to_string(i) + ".txt", "x"));
  members[5].damage = mk::Damage::FlipNameBlob;
  members[11].damage = mk::Damage::NoNameField;
  members[16].damage = mk::Damage::FlipNameBlob;
  members[33].damage = mk::Damage::NoNameField;
  members[47].damage = mk::Damage::FlipNameBlob;
  for (const int keyMode : {1, 3}) {
    const auto zip = Write("many" + std::to_string(keyMode) + ".zip", Aes(true, keyMode), members);
    for (const int32_t workers : {1, 2, 3, 16}) {
      SCOPED_TRACE("key mode " + std::to_string(keyMode) + ", " + std::to_string(workers) + " workers");
      const Listing l = ReadDir(zip, "secret", keyMode, workers);
      EXPECT_EQ(l.code, kErrPassword);  // a name that failed is not forgotten
      ASSERT_EQ(l.names.size(), members.size());
      ASSERT_EQ(l.callbacks.size(), members.size());
      for (int i = 0; i < kCount; ++i) {
        SCOPED_TRACE(i);
        // a name that stays encrypted shows the visible name the writer stored: the member number
        std::string number = std::to_string(i + 1);
        number.insert(0, 8 - number.size(), '0');
        const String want = failed(i) ? String(number.begin(), number.end()) : Native("d/n" + std::to_string(i) + ".txt");
        EXPECT_EQ(l.names[i], want);
        EXPECT_EQ(l.callbacks[i], std::make_pair(static_cast<int32_t>(i), want));
      }
      // a wrong password fails every name, batched or not
      const Listing wrong = ReadDir(zip, "Secret", keyMode, workers);
      EXPECT_EQ(wrong.code, kErrPassword);
      ASSERT_EQ(wrong.names.size(), members.size());
      EXPECT_EQ(wrong.names[0], u"00000001");
      EXPECT_EQ(wrong.names[kCount - 1], u"00000070");
    }
  }
}

TEST_F(ZipReadTest, FailedNamesKeepTheirNameFields) {
  auto members = Three();
  members[1].damage = mk::Damage::FlipNameBlob;
  members[2].damage = mk::Damage::NoNameField;
  const auto zip = Write("t.zip", Aes(true), members);
  struct Case {
    const char* name;
    RawByteString password;
    int32_t code;
    std::vector<String> names;
  };
  // A failed name keeps the visible number and does not stop the entries after it. With an empty
  // password no decryption is tried, so the same numbers come back with no error: the code alone
  // cannot tell a caller that names are still hidden.
  const Case cases[] = {
      // the blob of b is damaged, c has none
      {"right password", "secret", kErrPassword, {Native("a.txt"), u"00000002", u"00000003"}},
      {"wrong password", "wrong", kErrPassword, {u"00000001", u"00000002", u"00000003"}},
      {"no password", "", kNone, {u"00000001", u"00000002", u"00000003"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Listing l = ReadDir(zip, c.password);
    EXPECT_EQ(l.code, c.code);
    EXPECT_EQ(l.names, c.names);
    ASSERT_EQ(l.headers.size(), 3u);
    // The third member has no encrypted name to put in its place, so its raw name is the number
    // whatever the password.
    EXPECT_EQ(l.headers[2].FName, "00000003");
  }
}

TEST_F(ZipReadTest, NamesAreDecodedAndMadeRelative) {
  struct Case {
    // Literals with hex escapes are split after the escape, because \x takes as many hex digits as
    // follow: in "\x81ber" the b and e would be swallowed.
    std::string stored;
    bool utf8;
    std::string listed;  // '/' for the system delimiter
  };
  // A drive counts as a root only with a separator after it: "C:\dir\a.txt" becomes "dir/a.txt",
  // while "C:b.txt" stays whole and a bare "C:" leaves nothing. A network path loses server and
  // share together. Without the UTF-8 flag bytes go through the OEM code page, even 0x15 from the
  // control range, which becomes the section sign.
  const Case cases[] = {
      {"C:\\dir\\a.txt", false, "dir/a.txt"},
      {"C:/dir/a.txt", false, "dir/a.txt"},
      {"c:\\dir\\a.txt", false, "dir/a.txt"},
      {"\\\\srv\\share\\b.txt", false, "b.txt"},
      {"//srv/share/sub/b.txt", false, "sub/b.txt"},
      {"C:b.txt", false, "C:b.txt"},
      {"C:", false, ""},
      {"C:\\", false, ""},
      {"\\\\srv\\share", false, ""},
      {"a/b/c.txt", false, "a/b/c.txt"},
      {"\x81" "ber.txt", false, "\xC3\xBC" "ber.txt"},  // OEM 0x81 is u-umlaut
      {"\x15" "1.txt", false, "\xC2\xA7" "1.txt"},
      {"\xC3\xBC" "ber.txt", true, "\xC3\xBC" "ber.txt"},
      {"same.txt", false, "same.txt"},
      {"same.txt", false, "same.txt"},  // duplicates stay
  };
  std::vector<mk::Member> members;
  for (const auto& c : cases) {
    members.push_back(mk::Member::Text(c.stored, "x"));
    members.back().utf8 = c.utf8;
  }
  // The same table runs twice, since a decrypted name has to go through the same decoding and
  // stripping as a plain one.
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted names" : "plain names");
    const auto zip = Write(encrypted ? "enc.zip" : "plain.zip", Aes(encrypted), members);
    const Listing l = ReadDir(zip, "secret");
    ASSERT_EQ(l.code, kNone);
    ASSERT_EQ(l.names.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(cases[i].stored);
      EXPECT_EQ(l.names[i], Native(cases[i].listed));
      // FName keeps the stored bytes, drive and all; only the listed name is made relative.
      EXPECT_EQ(l.headers[i].FName, cases[i].stored);
      EXPECT_EQ(l.status[i].second, l.names[i]);
    }
  }
}

TEST_F(ZipReadTest, AesValuesAreResetPerRecord) {
  auto members = Three();
  // A plain member between two encrypted ones: AES values left over from the first record would
  // appear in the second.
  members[1].encrypt = 0;
  const auto zip = Write("t.zip", Aes(false), members);
  const Listing l = ReadDir(zip, "secret");
  ASSERT_EQ(l.code, kNone);
  EXPECT_EQ(l.headers[0].EncMode, 3);
  EXPECT_EQ(l.headers[1].EncVers, 0);
  EXPECT_EQ(l.headers[1].EncMode, 0);
  EXPECT_EQ(l.headers[1].EncMeth, 0);
  // Without AES the header's own method field is the real one, so it is 8 here and not 99.
  EXPECT_EQ(l.headers[1].CompMethod, 8);
  EXPECT_EQ(l.headers[2].EncMode, 3);
}

TEST_F(ZipReadTest, Zip64ValuesAreTakenInTheirOrder) {
  // (uncompressed, compressed, offset) flagged for the ZIP64 field; only those follow, in order
  struct Case {
    uint8_t fields;
  };
  std::vector<mk::Member> members;
  // Runs through all eight combinations of the three bits. The lengths 100 to 107 differ, so a
  // value taken from the wrong place or entry is noticed.
  for (uint8_t f = 0; f < 8; ++f) {
    members.push_back(mk::Member::Generated("f" + std::to_string(f), 100 + f, mk::GenKind::Text));
    members.back().zip64Fields = f;
  }
  mk::Layout layout;
  mk::Options o;
  // Stored members would have equal sizes and hide a swap of the two.
  o.method = 8;
  const auto zip = Write("t.zip", o, members, &layout);
  const Listing l = ReadDir(zip, "");
  ASSERT_EQ(l.code, kNone);
  for (size_t i = 0; i < members.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(l.headers[i].USize, static_cast<int64_t>(layout.entries[i].usize));
    EXPECT_EQ(l.headers[i].CSize, static_cast<int64_t>(layout.entries[i].csize));
    EXPECT_EQ(l.headers[i].Offset, static_cast<int64_t>(layout.entries[i].localOffset));
  }
}

TEST_F(ZipReadTest, Zip64FieldsBeyondFourGiBAndShortFields) {
  // These values do not fit in 32 bits, so a truncated one is caught: 0x100000000 would turn into
  // 0. The tiny archive holds no such data, which does not matter because reading the directory
  // does not check sizes and offsets against the file.
  Bytes_t all;
  PutLE64(all, 0x123456789ull);  // uncompressed
  PutLE64(all, 0x100000000ull);  // compressed
  PutLE64(all, 0x2000000000ull); // offset
  Bytes_t offsetOnly;
  PutLE64(offsetOnly, 0x100000001ull);
  Bytes_t shortField;  // says 16 bytes, holds 12: the second value is not there
  PutLE64(shortField, 0x200000000ull);
  PutLE32(shortField, 7);
  Bytes_t shortExtra = ExtraField(0x0001, shortField);
  // Byte 2 is the low byte of the field's length, after the two-byte tag. It now claims 16, two
  // values, where 12 bytes follow.
  shortExtra[2] = 16;
  DirArchiveSpec d;
  d.entries = {
      {.csize = 0xFFFFFFFF, .usize = 0xFFFFFFFF, .name = "all", .extra = ExtraField(0x0001, all), .offset = 0xFFFFFFFF},
      {.csize = 5, .usize = 6, .name = "offset", .extra = ExtraField(0x0001, offsetOnly), .offset = 0xFFFFFFFF},
      {.csize = 0xFFFFFFFF, .usize = 0xFFFFFFFF, .name = "short", .extra = shortExtra},
      {.csize = 1, .usize = 2, .name = "none", .extra = ExtraField(0x0001, all), .offset = 3},
  };
  const Listing l = ReadDir(WriteBytes("t.zip", DirArchive(d)), "");
  ASSERT_EQ(l.code, kNone);
  ASSERT_EQ(l.headers.size(), 4u);
  EXPECT_EQ(l.headers[0].USize, 0x123456789ll);
  EXPECT_EQ(l.headers[0].CSize, 0x100000000ll);
  EXPECT_EQ(l.headers[0].Offset, 0x2000000000ll);
  EXPECT_TRUE(l.headers[0].Zip64);
  EXPECT_EQ(l.headers[1].USize, 6);
  EXPECT_EQ(l.headers[1].CSize, 5);
  // Neither size is marked, so the first value in the field is the offset. A reader with fixed
  // positions would have put it in USize.
  EXPECT_EQ(l.headers[1].Offset, 0x100000001ll);
  EXPECT_EQ(l.headers[2].USize, 0x200000000ll);
  // The second value is cut off, so the 32-bit mark stays as the size; the first value was whole
  // and is taken.
  EXPECT_EQ(l.headers[2].CSize, 0xFFFFFFFFll);
  EXPECT_EQ(l.headers[3].USize, 2);
  EXPECT_EQ(l.headers[3].CSize, 1);
  EXPECT_EQ(l.headers[3].Offset, 3);
  // A ZIP64 field is present but no 32-bit value carries the mark, so nothing is taken from it and
  // the entry does not count as ZIP64.
  EXPECT_FALSE(l.headers[3].Zip64);
}

TEST_F(ZipReadTest, Zip64EndRecordGivesOffsetCountAndDisks) {
  // The directory sits in set.z01 at offset 7; the ZIP64 end record says so, the classic one
  // carries only its ZIP64 marks.
  DirArchiveSpec d;
  d.entries = {{.name = "one"}, {.name = "two"}};
  Bytes_t dir = DirArchive(d);
  // Drops the 22-byte end record and keeps the bare central headers.
  const Bytes_t headers(dir.begin(), dir.begin() + static_cast<long>(dir.size() - 22));
  Bytes_t segment = Bytes("padding");
  Append(segment, headers);
  WriteBytes("set.z01", segment);

  Bytes_t main = Bytes("main file without a directory");
  // Noted before the record is appended, because the locator has to point at the record's first
  // byte.
  const uint64_t at = main.size();
  // Cut to their low bits, the disk 0x10000 becomes 0, which is set.z01, and the count 0x100000002
  // becomes 2. Using either in full would look for a file or for entries that do not exist.
  Append(main, Zip64EndRecord({.thisDisk = 1,         // one segment file before
                               .dirDisk = 0x10000,    // only its low 16 bits count
                               .entries = 0x100000002ull,  // only its low 32 bits count
                               .dirSize = headers.size(),
                               .dirOffset = 7}));
  Append(main, Zip64Locator(at, 2));
  Append(main, EndRecord(0, 0, 0xFFFF, 0, 0));
  const Listing l = ReadDir(WriteBytes("set.zip", main), "");
  ASSERT_EQ(l.code, kNone) << StringToUtf8(l.message);
  EXPECT_EQ(l.names, (std::vector<String>{u"one", u"two"}));
  EXPECT_EQ(l.dirOffset, 7);
  // Counts the segment files before the main file, not the files of the whole set.
  EXPECT_EQ(l.numSeg, 1);
}

TEST_F(ZipReadTest, ShortAndMisplacedEndRecords) {
  DirArchiveSpec good;
  good.entries = {{.name = "a"}};
  const Bytes_t valid = DirArchive(good);
  struct Case {
    const char* name;
    Bytes_t bytes;
    int32_t code;
  };
  Bytes_t commented = valid;
  // The comment length is the record's last two bytes. With 3 there and three bytes appended the
  // archive is well formed, yet the reader refuses it, since it expects the end record in the last
  // 22 bytes.
  commented[commented.size() - 2] = 3;
  Append(commented, std::string("abc"));
  DirArchiveSpec z64 = good;
  z64.zip64 = true;
  Bytes_t recordMissing = DirArchive(z64);
  // Both archives have the same directory, so the ZIP64 record begins where the plain archive's
  // end record does.
  recordMissing[valid.size() - 22] ^= 0xFF;  // the ZIP64 end record's signature
  Bytes_t recordFarOff = DirArchive(z64);
  // The locator begins 22 + 20 bytes before the end and its offset field fills bytes 8 to 15.
  // Setting the top byte to 0x80 gives at least 2^63, which is negative as a signed 64-bit number.
  recordFarOff[recordFarOff.size() - 22 - 20 + 15] = 0x80;  // locator offset beyond any file
  const Case cases[] = {
      {"empty file", {}, kErrRecord},
      {"21 bytes", Bytes_t(valid.end() - 21, valid.end()), kErrRecord},
      {"only the end record", Bytes_t(valid.end() - 22, valid.end()), kErrRead},  // its directory is not there
      {"archive comment", commented, kErrRecord},
      {"ZIP64 end record missing", recordMissing, kErrRecord},
      {"ZIP64 end record offset out of range", recordFarOff, kErrRecord},
      {"valid", valid, kNone},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const Listing l = ReadDir(WriteBytes("c" + std::to_string(i) + ".zip", cases[i].bytes), "");
    EXPECT_EQ(l.code, cases[i].code);
  }
}

class ZipReadSplitTest : public ZipReadTest {
 protected:
  // A split set whose directory starts in a segment file and runs on through at least one more
  // into the main file.
  std::filesystem::path WriteSet(mk::Layout& layout) {
    std::vector<mk::Member> members;
    for (int i = 0; i < 10; ++i) {
      members.push_back(mk::Member::Generated("dir/member" + std::to_string(i) + ".bin", 150 + 37 * i,
                                              mk::GenKind::Random, i));
    }
    mk::Options o = Aes(true);
    // Where the directory falls depends on all the sizes together, so segment sizes are tried in
    // steps of 7 until one fits.
    for (uint64_t size = 200; size < 2000; size += 7) {
      o.splitSize = size;
      const auto zip = Write("set.zip", o, members, &layout);
      const uint32_t mainDisk = static_cast<uint32_t>(layout.files.size() - 1);
      // Disks are indexes into layout.files, the main file being the last. With 5 files mainDisk
      // is 4, so the directory must start in file 2 or earlier and its last header must lie in
      // file 4. Adding 2 on the left avoids an unsigned subtraction that could wrap.
      if (layout.centralDisk + 2 <= mainDisk && layout.entries.back().centralDisk == mainDisk) return zip;
      // A later try may need fewer segments, so the files of this one are removed first lest extra
      // ones stay beside the set.
      for (const auto& f : layout.files) std::filesystem::remove(f);
    }
    // The empty path tells the caller that there is no set; both tests assert on it before they
    // touch the layout.
    ADD_FAILURE() << "no segment size gives the wanted layout";
    return {};
  }
};

TEST_F(ZipReadSplitTest, DirectoryRunsThroughSegmentFilesIntoTheMainFile) {
  mk::Layout layout;
  const auto zip = WriteSet(layout);
  ASSERT_FALSE(zip.empty());
  const auto dirSegment = layout.files[layout.centralDisk];
  TZipRead r(FromPath(zip), "secret", 3, 0);
  bool heldDuringScan = false;
  // The callback runs in the middle of the scan, the one moment when the first directory segment
  // can be seen open. The result is kept and judged after the read.
  r.SetOnReadDirStatus([&](int32_t i, const String&) {
    if (i == 0) heldDuringScan = StillOpen(dirSegment);
  });
  r.ReadDirectory(nullptr);
  ASSERT_EQ(r.Directory().Count(), 10);
  for (int32_t i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r.Filename(i), Native("dir/member" + std::to_string(i) + ".bin"));
    const auto* h = static_cast<const TPkHeader*>(r.Directory().Objects(i));
    // Offsets count from the start of the segment file that holds the local header, so an offset
    // means nothing without its Segment.
    EXPECT_EQ(h->Segment, layout.entries[i].disk);
    EXPECT_EQ(h->Offset, static_cast<int64_t>(layout.entries[i].localOffset));
  }
  EXPECT_EQ(r.NumberOfSegments(), static_cast<int32_t>(layout.files.size() - 1));
  EXPECT_EQ(r.DirectoryOffset(), static_cast<int64_t>(layout.centralOffset));
  // the segment files are released after the scan, the main file stays open
  for (size_t i = 0; i + 1 < layout.files.size(); ++i) {
    SCOPED_TRACE(layout.files[i].string());
    EXPECT_FALSE(StillOpen(layout.files[i]));
  }
#ifndef _WIN32
  // Away from Windows the positive check is made only where open descriptors can be looked up
  // under /proc.
  if (std::filesystem::exists("/proc/self/fd")) {
    EXPECT_TRUE(heldDuringScan);
  }
#else
  EXPECT_TRUE(heldDuringScan);
#endif
}

TEST_F(ZipReadSplitTest, MissingSegmentFiles) {
  mk::Layout layout;
  const auto zip = WriteSet(layout);
  ASSERT_FALSE(zip.empty());
  size_t inFirst = 0;
  // Adds 1 for each entry whose central header lies in the directory's first segment; those can be
  // listed before the next file is needed.
  for (const auto& e : layout.entries) inFirst += e.centralDisk == layout.centralDisk;
  struct Case {
    const char* name;
    uint32_t removed;
    size_t listed;
  };
  const Case cases[] = {
      {"segment where the directory starts", layout.centralDisk, 0},
      {"segment the directory runs on into", layout.centralDisk + 1, inFirst},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto moved = tmp.fs("moved.bin");
    // Moved aside instead of deleted, so the set is whole again for the next case.
    std::filesystem::rename(layout.files[c.removed], moved);
    const Listing l = ReadDir(zip, "secret");
    EXPECT_EQ(l.code, kErrSegment);
    EXPECT_EQ(l.names.size(), c.listed);
    std::filesystem::rename(moved, layout.files[c.removed]);
  }
  // The restored set reads without error, which ties the failures above to the missing file.
  EXPECT_EQ(ReadDir(zip, "secret").code, kNone);
}

}  // namespace
}  // namespace kv
