/*
 * Checks name decoding, drive removal and the extra-area walk against tables of small inputs, with
 * SCOPED_TRACE naming the case that fails. Paths in the tables are written with backslashes and
 * passed through N where the native separator matters, so the same tables serve Windows and other
 * systems.
 */
#include <gtest/gtest.h>

#include "zipformat/format.h"

#include <utility>
#include <vector>

namespace kv {
namespace {

#ifdef _WIN32
const char16_t S = u'\\';
#else
const char16_t S = u'/';
#endif

// Edits its own copy of the argument. On Windows the text comes back unchanged; elsewhere a\b
// becomes a/b.
String N(String s) {
  for (auto& c : s)
    if (c == u'\\') c = S;
  return s;
}

TEST(NameDecodingTest, OemBytesUtf8AndSeparators) {
  // The "e" of the UTF-8 sample is a literal of its own because a hex escape takes in every hex
  // digit that follows: \x9Fe would be a single escape.
  struct Case {
    const char* name;
    std::string raw;
    uint16_t flag;
    String expected;
  } cases[] = {
      {"0x81 is u-umlaut", "\x81", 0, u"ü"},
      {"0xC4 has no equivalent", "\xC4", 0, u"×"},
      {"0x15 is section", "\x15", 0, u"§"},
      {"0x14 is pilcrow", "\x14", 0, u"¶"},
      {"0xF4 look-alike", "\xF4", 0, u"¶"},
      {"slashes", "a/b/c.txt", 0, N(u"a\\b\\c.txt")},
      {"backslashes", "a\\b", 0, N(u"a\\b")},
      {"utf8 by bit 11", "Gr\xC3\xBC\xC3\x9F" "e", 0x0800, u"Grüße"},
      {"utf8 bytes without bit 11 go through the table", "\xC3\xBC", 0, u"××"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeMemberName(c.raw, c.flag), c.expected);
  }
}

TEST(NameDecodingTest, OemTableMatchesItsRows) {
  // The index is the OEM byte less 0x80, so 0x33 is the fourth value of the 0xB0 row. A value
  // dropped or added along the way would move the entries after it.
  EXPECT_EQ(OemToAnsiTable[0x00], 0xC7);
  EXPECT_EQ(OemToAnsiTable[0x1F], 0xD7);
  EXPECT_EQ(OemToAnsiTable[0x33], 0xA6);
  EXPECT_EQ(OemToAnsiTable[0x61], 0xDF);
  EXPECT_EQ(OemToAnsiTable[0x7F], 0xA0);
}

TEST(RemoveDrivePartTest, DrivesAndShares) {
  // A share needs two leading separators, so the name with just one stays as it is.
  struct Case {
    String in, out;
  } cases[] = {
      {N(u"C:\\dir\\a.txt"), N(u"dir\\a.txt")},
      {u"C:b.txt", u"C:b.txt"},
      {u"C:", u""},
      {N(u"c:\\"), u""},
      {N(u"\\\\srv\\share\\b.txt"), u"b.txt"},
      {N(u"\\\\srv\\share"), u""},
      {N(u"\\\\srv\\share\\"), u""},
      {N(u"dir\\a.txt"), N(u"dir\\a.txt")},
      {N(u"\\rooted"), N(u"\\rooted")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(StringToUtf8(c.in));
    EXPECT_EQ(RemoveDrivePart(c.in), c.out);
  }
}

TEST(ExtraFieldsTest, WalkStaysInsideTheArea) {
  using Field = std::pair<uint16_t, std::vector<uint8_t>>;
  // In the fifth case the second field declares 0xFFFF bytes and none are left: the walk still
  // yields it, with size 0.
  struct Case {
    const char* name;
    std::vector<uint8_t> area;
    std::vector<Field> fields;
  } cases[] = {
      {"empty area", {}, {}},
      {"two whole fields", {0x01, 0x00, 0x02, 0x00, 0xAA, 0xBB, 0x01, 0x99, 0x01, 0x00, 0xCC},
       {{0x0001, {0xAA, 0xBB}}, {0x9901, {0xCC}}}},
      {"field without data", {0x09, 0x99, 0x00, 0x00}, {{0x9909, {}}}},
      {"size past the end: cut there, and the last field", {0x01, 0x00, 0x08, 0x00, 0xAA, 0xBB, 0xCC},
       {{0x0001, {0xAA, 0xBB, 0xCC}}}},
      {"size past the end after a whole field", {0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0xFF, 0xFF},
       {{0x0001, {}}, {0x0002, {}}}},
      {"fewer than 4 bytes left end the walk", {0x01, 0x00, 0x01, 0x00, 0xAA, 0x02, 0x00, 0x05},
       {{0x0001, {0xAA}}}},
      {"too short for any field", {0x01, 0x00, 0x01}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // a copy of exactly the area's size, so that a read past it is caught by the sanitizers
    const std::vector<uint8_t> area = c.area;
    std::vector<Field> seen;
    for (const TExtraField& f : TExtraFields(area.data(), area.size())) {
      // Fatal, because the next line copies these bytes and would itself read past the area.
      ASSERT_LE(f.Data + f.Size, area.data() + area.size());
      seen.emplace_back(f.Tag, std::vector<uint8_t>(f.Data, f.Data + f.Size));
    }
    // Compares number and order too, so a field too many fails as well.
    EXPECT_EQ(seen, c.fields);
  }
}

}  // namespace
}  // namespace kv
