/*
 * Checks the ZIP record and extra-field codecs in both directions against fixed byte layouts.
 * RecordCases encodes a sample of each fixed-size record and pairs the bytes with a lambda that
 * decodes and compares them; one test then feeds each pair the exact bytes, a copy one byte short,
 * one with a foreign signature and one with a byte too many. The other tests pin single field
 * offsets, the ZIP64, AES and name extras, and DecodeMemberExtras, which gathers sizes, AES data
 * and a name from a whole area. Single extra fields reach their decoders through the TExtraFields
 * walk, as Walk1 returns them.
 */
#include <gtest/gtest.h>

#include "zipformat/codec.h"

#include <functional>
#include <string>
#include <vector>

namespace kv {
namespace {

using Bytes = std::vector<uint8_t>;

// Every field set to a value unlike its neighbours, so that a swapped or shifted field shows.
TLocalHeader SampleLocal() {
  // USize is the ZIP64 marker. The record codec has to carry it through unchanged, because the
  // real value comes from an extra field that is decoded in a later step.
  return {.VersionNeeded = 51, .Flag = 0x0909, .Method = 99, .TimeStamp = 0x5A215C21, .Crc = 0xDEADBEEF,
          .CSize = 0x01020304, .USize = 0xFFFFFFFF, .NameLength = 0x0506, .ExtraLength = 0x0708};
}
TCentralHeader SampleCentral() {
  // The lengths announce a name, an extra area and a comment that are not appended, so the encoded
  // sample is still the bare 46-byte fixed part.
  return {.MadeBy = 0x003F, .VersionNeeded = 45, .Flag = 0x0109, .Method = 8, .TimeStamp = 0x58B16456,
          .Crc = 0xCAFEBABE, .CSize = 0x11121314, .USize = 0x21222324, .NameLength = 0x0102, .ExtraLength = 0x0304,
          .CommentLength = 0x0506, .Disk = 0x0708, .InternalAttr = 0x090A, .ExternalAttr = 0x81A40020,
          .Offset = 0xFFFFFFFF};
}

// A record type's codec, seen through bytes: encode a sample, decode it back, compare.
struct RecordCase {
  const char* name;
  size_t size;       // of the fixed part
  uint32_t sig;      // the signature it starts with
  Bytes encoded;     // the sample, encoded
  // False means either a refused decode or a field that differs. It takes a pointer and a size so
  // that the same check runs on shortened, altered and lengthened copies.
  std::function<bool(const uint8_t*, size_t)> decodesToSample;
};

// Builds one case per record type, and two for the data descriptor, one for each width. The
// lambdas run after this function has returned, so they build their sample anew or capture it by
// value, not by reference.
std::vector<RecordCase> RecordCases() {
  std::vector<RecordCase> cases;
  {
    Bytes b;
    AppendLocalHeader(b, SampleLocal());
    // The size and signature are literals, independent of the constants in format.h, so a wrong
    // value shared by encoder and decoder still fails the test.
    cases.push_back({"local header", 30, 0x04034b50, b, [](const uint8_t* in, size_t n) {
                       TLocalHeader h, s = SampleLocal();
                       return DecodeLocalHeader(in, n, h) && h.VersionNeeded == s.VersionNeeded && h.Flag == s.Flag &&
                              h.Method == s.Method && h.TimeStamp == s.TimeStamp && h.Crc == s.Crc &&
                              h.CSize == s.CSize && h.USize == s.USize && h.NameLength == s.NameLength &&
                              h.ExtraLength == s.ExtraLength;
                     }});
  }
  {
    Bytes b;
    AppendCentralHeader(b, SampleCentral());
    cases.push_back({"central header", 46, 0x02014b50, b, [](const uint8_t* in, size_t n) {
                       TCentralHeader h, s = SampleCentral();
                       return DecodeCentralHeader(in, n, h) && h.MadeBy == s.MadeBy &&
                              h.VersionNeeded == s.VersionNeeded && h.Flag == s.Flag && h.Method == s.Method &&
                              h.TimeStamp == s.TimeStamp && h.Crc == s.Crc && h.CSize == s.CSize &&
                              h.USize == s.USize && h.NameLength == s.NameLength && h.ExtraLength == s.ExtraLength &&
                              h.CommentLength == s.CommentLength && h.Disk == s.Disk &&
                              h.InternalAttr == s.InternalAttr && h.ExternalAttr == s.ExternalAttr &&
                              h.Offset == s.Offset;
                     }});
  }
  // Entries is at its 16-bit marker while DirSize and DirOffset are below theirs, so the
  // NeedsZip64 check in the lambda rests on the entry count alone.
  const TEndRecord end{.ThisDisk = 3, .DirDisk = 2, .EntriesHere = 0x0102, .Entries = 0xFFFF, .DirSize = 0x11223344,
                       .DirOffset = 0x55667788, .CommentLength = 9};
  {
    Bytes b;
    AppendEndRecord(b, end);
    cases.push_back({"end record", 22, 0x06054b50, b, [end](const uint8_t* in, size_t n) {
                       TEndRecord r;
                       return DecodeEndRecord(in, n, r) && r.ThisDisk == end.ThisDisk && r.DirDisk == end.DirDisk &&
                              r.EntriesHere == end.EntriesHere && r.Entries == end.Entries &&
                              r.DirSize == end.DirSize && r.DirOffset == end.DirOffset &&
                              r.CommentLength == end.CommentLength && r.NeedsZip64();
                     }});
  }
  // The eight bytes of RecordOffset all differ, so swapped halves or a cut to 32 bits would change
  // the decoded value.
  const TZip64Locator loc{.RecordDisk = 7, .RecordOffset = 0x0102030405060708ull, .TotalDisks = 8};
  {
    Bytes b;
    AppendZip64Locator(b, loc);
    cases.push_back({"ZIP64 locator", 20, 0x07064b50, b, [loc](const uint8_t* in, size_t n) {
                       TZip64Locator l;
                       return DecodeZip64Locator(in, n, l) && l.RecordDisk == loc.RecordDisk &&
                              l.RecordOffset == loc.RecordOffset && l.TotalDisks == loc.TotalDisks;
                     }});
  }
  // RecordSize leaves out the 4-byte signature and the 8-byte size field itself: 56 - 12 = 44.
  const TZip64EndRecord z64{.RecordSize = 44, .MadeBy = 0x003F, .VersionNeeded = 45, .ThisDisk = 0x01020304,
                            .DirDisk = 0x05060708, .EntriesHere = 0x1112131415161718ull,
                            .Entries = 0x2122232425262728ull, .DirSize = 0x3132333435363738ull,
                            .DirOffset = 0x4142434445464748ull};
  {
    Bytes b;
    AppendZip64EndRecord(b, z64);
    cases.push_back({"ZIP64 end record", 56, 0x06064b50, b, [z64](const uint8_t* in, size_t n) {
                       TZip64EndRecord r;
                       return DecodeZip64EndRecord(in, n, r) && r.RecordSize == z64.RecordSize &&
                              r.MadeBy == z64.MadeBy && r.VersionNeeded == z64.VersionNeeded &&
                              r.ThisDisk == z64.ThisDisk && r.DirDisk == z64.DirDisk &&
                              r.EntriesHere == z64.EntriesHere && r.Entries == z64.Entries &&
                              r.DirSize == z64.DirSize && r.DirOffset == z64.DirOffset;
                     }});
  }
  // Signature and CRC take 8 bytes, and the two sizes add 4 each (16 in all) or 8 each (24 in
  // all). The ZIP64 samples do not fit 32 bits: cut short, 0x100000001 would come back as 1.
  for (const bool zip64 : {false, true}) {
    const TDataDescriptor d{.Crc = 0x89ABCDEF,
                            .CSize = zip64 ? 0x100000001ull : 0x01020304,
                            .USize = zip64 ? 0x200000002ull : 0x05060708,
                            .Zip64 = zip64};
    Bytes b;
    AppendDataDescriptor(b, d);
    cases.push_back({zip64 ? "ZIP64 data descriptor" : "data descriptor", zip64 ? 24u : 16u, 0x08074b50, b,
                     [d](const uint8_t* in, size_t n) {
                       TDataDescriptor r;
                       // The record itself does not say how wide its sizes are, so the caller must
                       // set Zip64 before decoding.
                       r.Zip64 = d.Zip64;
                       return DecodeDataDescriptor(in, n, r) && r.Crc == d.Crc && r.CSize == d.CSize &&
                              r.USize == d.USize;
                     }});
  }
  return cases;
}

TEST(RecordCodecTest, EveryRecordRoundTripsAndRefusesShortOrForeignBytes) {
  for (const RecordCase& c : RecordCases()) {
    SCOPED_TRACE(c.name);
    // Fatal on a mismatch, because the lines below index the first four bytes and drop the last
    // one.
    ASSERT_EQ(c.encoded.size(), c.size);
    // Rebuilds the little-endian signature: 0x04034b50 is stored as 50 4B 03 04. The top byte is
    // widened to unsigned first, as shifting a promoted int by 24 could reach the sign bit.
    EXPECT_EQ(c.encoded[0] | c.encoded[1] << 8 | c.encoded[2] << 16 | static_cast<uint32_t>(c.encoded[3]) << 24, c.sig);
    EXPECT_TRUE(c.decodesToSample(c.encoded.data(), c.encoded.size()));
    // one byte short: refused, and nothing past the given bytes is read (ASan would see it)
    const Bytes shorter(c.encoded.begin(), c.encoded.end() - 1);
    EXPECT_FALSE(c.decodesToSample(shorter.data(), shorter.size()));
    Bytes foreign = c.encoded;
    // Changes one signature bit and leaves the rest intact, so only the signature check can refuse
    // the record. The ZIP64 end record and locator differ in just this bit: 0x06064b50 becomes
    // 0x07064b50 and the reverse.
    foreign[3] ^= 0x01;
    EXPECT_FALSE(c.decodesToSample(foreign.data(), foreign.size()));
    // bytes after the fixed part (name, extra area) are not the decoder's business
    Bytes longer = c.encoded;
    longer.push_back(0xEE);
    EXPECT_TRUE(c.decodesToSample(longer.data(), longer.size()));
  }
}

TEST(RecordCodecTest, FieldOffsetsAreTheFormats) {
  // A few fields the readers patch or look at by place, checked against the encoded bytes.
  Bytes local;
  AppendLocalHeader(local, SampleLocal());
  // Fields are little-endian, so the named offset holds the lowest byte: 0xDEADBEEF begins with
  // 0xEF.
  EXPECT_EQ(local[lfh::kCrc], 0xEF);
  EXPECT_EQ(local[lfh::kExtraLength], 0x08);
  Bytes central;
  AppendCentralHeader(central, SampleCentral());
  EXPECT_EQ(central[cdh::kMethod], 8);
  EXPECT_EQ(central[cdh::kDisk], 0x08);
  // Three bytes on from the start lies the top byte: 0x81A40020 is stored as 20 00 A4 81.
  EXPECT_EQ(central[cdh::kExternalAttr + 3], 0x81);
}

// Returns a copy of the area's first field. Its Data still points into area, which must therefore
// outlive the result. An area of fewer than 4 bytes gives a default field with null Data.
TExtraField Walk1(const Bytes& area) {
  TExtraFields fields(area.data(), area.size());
  return *fields.begin();
}

TEST(ExtraFieldCodecTest, EachFieldRoundTripsAndAShortOneFailsAsTheReadersNeed) {
  // ZIP64: only the marked values take data, in order; a field too short for a marked one leaves it.
  struct Zip64Case {
    const char* name;
    std::vector<uint64_t> written;
    int64_t usize, csize, offset;  // before: kZip64Marker32 marks
    // The expected return value: true when each marked value found its data, which includes the
    // case where none is marked.
    bool complete;
    int64_t wantU, wantC, wantO;
  };
  // The marker is unsigned, so it widens to 4294967295 and not to -1, just as a header's 32-bit
  // size does when stored in an int64_t.
  const int64_t M = kZip64Marker32;
  // In the fourth case 8 data bytes face two marked values: the first becomes 0x100000001, the
  // second keeps the marker and the result is false. A false result thus does not mean that the
  // targets are untouched.
  const Zip64Case zip64Cases[] = {
      {"all three", {0x100000001, 0x200000002, 0x300000003}, M, M, M, true, 0x100000001, 0x200000002, 0x300000003},
      {"only the compressed size", {0x200000002}, 5, M, 7, true, 5, 0x200000002, 7},
      {"offset alone", {0x300000003}, 5, 6, M, true, 5, 6, 0x300000003},
      {"too short for the second", {0x100000001}, M, M, 7, false, 0x100000001, M, 7},
      {"none marked", {0x100000001}, 1, 2, 3, true, 1, 2, 3},
  };
  for (const auto& c : zip64Cases) {
    SCOPED_TRACE(c.name);
    Bytes area;
    // A case must list one or three values. With another count nothing is appended, and the tag
    // check below fails.
    if (c.written.size() == 1) AppendZip64Extra(area, {c.written[0]});
    if (c.written.size() == 3) AppendZip64Extra(area, {c.written[0], c.written[1], c.written[2]});
    int64_t u = c.usize, cs = c.csize, o = c.offset;
    // The order is that of the values in the field: uncompressed size, compressed size, offset.
    // The marks are worked out here, before decoding overwrites the values they depend on.
    const TZip64Target targets[] = {{&u, u == M}, {&cs, cs == M}, {&o, o == M}};
    const TExtraField field = Walk1(area);
    EXPECT_EQ(field.Tag, kTagZip64);
    EXPECT_EQ(DecodeZip64Extra(field, targets, 3), c.complete);
    EXPECT_EQ(u, c.wantU);
    EXPECT_EQ(cs, c.wantC);
    EXPECT_EQ(o, c.wantO);
  }

  // AES: 7 data bytes, as the format has them; from 5 the strength is there but not the method;
  // fewer are refused, more are ignored.
  const TAesExtra aes{.Version = 1, .Vendor = kAesVendor, .Strength = 3, .Method = 8};
  Bytes area;
  AppendAesExtra(area, aes);
  const Bytes image = {0x01, 0x99, 7, 0, 1, 0, 'A', 'E', 3, 8, 0};
  EXPECT_EQ(area, image);
  // The range covers both sides of each threshold: 4 and 5 for acceptance, 6 and 7 for the method,
  // 8 and 9 for surplus bytes.
  for (size_t dataSize = 0; dataSize <= 9; ++dataSize) {
    SCOPED_TRACE("AES data size " + std::to_string(dataSize));
    Bytes field = {0x01, 0x99, static_cast<uint8_t>(dataSize), 0};
    // The data lie in image[4] to image[10], so data bytes 7 and 8 have no counterpart there and
    // are filler.
    for (size_t i = 0; i < dataSize; ++i) field.push_back(i < 7 ? image[4 + i] : 0xEE);
    TAesExtra got;
    ASSERT_EQ(DecodeAesExtra(Walk1(field), got), dataSize >= 5);
    if (dataSize < 5) continue;
    EXPECT_EQ(got.Version, aes.Version);
    EXPECT_EQ(got.Vendor, aes.Vendor);
    EXPECT_EQ(got.Strength, aes.Strength);
    // At sizes 5 and 6 Method reads 0, which is also the number for stored data, so only HasMethod
    // tells a missing method from a stored one.
    EXPECT_EQ(got.HasMethod, dataSize >= 7);
    EXPECT_EQ(got.Method, dataSize >= 7 ? aes.Method : 0);
  }

  // Encrypted name: the blob whole, whatever its size; the plaintext is its length and the name.
  for (const Bytes& blob : {Bytes{}, Bytes{1, 2, 3, 4, 5}}) {
    Bytes field;
    AppendNameExtra(field, blob.data(), blob.size());
    // The 4 bytes are tag and data size. The blob has no length of its own, so an empty one is a
    // field of size 0 that must still decode as present.
    ASSERT_EQ(field.size(), 4 + blob.size());
    TNameExtra name;
    ASSERT_TRUE(DecodeNameExtra(Walk1(field), name));
    EXPECT_EQ(Bytes(name.Blob, name.Blob + name.Size), blob);
  }
  const Bytes plain = EncodeNamePlaintext("ab");
  EXPECT_EQ(plain, (Bytes{2, 0, 'a', 'b'}));
  // Decoding has no error result: damaged plaintext gives a shorter or empty name. {9, 0, 'a'}
  // declares nine bytes, has one, and yields "a".
  struct PlainCase {
    const char* name;
    Bytes plain;
    RawByteString want;
  } plainCases[] = {
      {"round trip", plain, "ab"},
      {"bytes after the name are ignored", {2, 0, 'a', 'b', 'c'}, "ab"},
      {"a length past the end is cut to what is there", {9, 0, 'a'}, "a"},
      {"no room for the length", {2}, ""},
      {"empty", {}, ""},
  };
  for (const auto& c : plainCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeNamePlaintext(c.plain.data(), c.plain.size()), c.want);
  }
}

TEST(ExtraFieldCodecTest, MemberExtrasTakeTheLastNameAndFollowEachReadersZip64Rule) {
  // One area serves the first two parts and, cut short, the third: two ZIP64 fields with 8 and 16
  // data bytes, a whole and a short AES field, and two name fields.
  Bytes area;
  AppendZip64Extra(area, {0x100000001});  // the uncompressed size only
  AppendZip64Extra(area, {0x200000002, 0x300000003});
  AppendAesExtra(area, {.Version = 2, .Vendor = kAesVendor, .Strength = 1, .Method = 0});
  // DecodeAesExtra alone accepts five data bytes. DecodeMemberExtras, called here without a
  // minimum size, has to pass over them, so strength 1 from the whole field survives instead of 3.
  const Bytes shortAes = {0x01, 0x99, 5, 0, 1, 0, 'A', 'E', 3};  // short: counts as none
  area.insert(area.end(), shortAes.begin(), shortAes.end());
  const uint8_t first[] = {9, 9}, last[] = {7, 7, 7};
  AppendNameExtra(area, first, sizeof first);
  AppendNameExtra(area, last, sizeof last);

  // the directory: the second ZIP64 field fills what the first left
  int64_t u = kZip64Marker32, c = kZip64Marker32;
  TMemberExtras e = DecodeMemberExtras(area.data(), area.size(), {&u, &c}, TZip64Marks::zmCurrent);
  EXPECT_EQ(u, 0x100000001);
  EXPECT_EQ(c, 0x200000002);
  ASSERT_TRUE(e.HasAes);
  EXPECT_EQ(e.Aes.Strength, 1);
  EXPECT_EQ(e.Aes.Version, 2);
  EXPECT_EQ(e.Aes.Method, 0);
  // Fatal when the name is missing, because the next line reads through Name.Blob. The expected
  // bytes are those of the later name field.
  ASSERT_TRUE(e.HasName);
  EXPECT_EQ(Bytes(e.Name.Blob, e.Name.Blob + e.Name.Size), Bytes(last, last + 3));

  // the local header: every ZIP64 field applies to what the header marked
  u = kZip64Marker32;
  c = kZip64Marker32;
  // With zmHeader both values stay marked throughout. The first field sets u to 0x100000001 and
  // has nothing for c; the second overwrites u with 0x200000002 and gives c 0x300000003.
  e = DecodeMemberExtras(area.data(), area.size(), {&u, &c}, TZip64Marks::zmHeader);
  EXPECT_EQ(u, 0x200000002);
  EXPECT_EQ(c, 0x300000003);

  // an area cut inside a field: the walk ends there, nothing is read past it
  const Bytes cut(area.begin(), area.begin() + 6);
  // The cut leaves the 4-byte head, which declares 8 data bytes, and 2 of those bytes. That is too
  // short for a 64-bit value, so u must keep its marker.
  u = kZip64Marker32;
  e = DecodeMemberExtras(cut.data(), cut.size(), {&u}, TZip64Marks::zmCurrent);
  EXPECT_EQ(u, kZip64Marker32);
  EXPECT_FALSE(e.HasAes);
  EXPECT_FALSE(e.HasName);
}

}  // namespace
}  // namespace kv
