#include <gtest/gtest.h>

#include "zipformat/format.h"

namespace kv {
namespace {

#ifdef _WIN32
const char16_t S = u'\\';
#else
const char16_t S = u'/';
#endif

String N(String s) {
  for (auto& c : s)
    if (c == u'\\') c = S;
  return s;
}

TEST(NameDecodingTest, OemBytesUtf8AndSeparators) {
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
  EXPECT_EQ(OemToAnsiTable[0x00], 0xC7);
  EXPECT_EQ(OemToAnsiTable[0x1F], 0xD7);
  EXPECT_EQ(OemToAnsiTable[0x33], 0xA6);
  EXPECT_EQ(OemToAnsiTable[0x61], 0xDF);
  EXPECT_EQ(OemToAnsiTable[0x7F], 0xA0);
}

TEST(RemoveDrivePartTest, DrivesAndShares) {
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

}  // namespace
}  // namespace kv
