/*
 * Exercises the conversions, the case-insensitive comparison and the number texts against literal
 * results. The invalid UTF-8 rows also fix how many replacement characters come out, which shows
 * where decoding resumes after an error.
 */
#include <gtest/gtest.h>

#include "platform/text.h"

namespace kv {
namespace {

TEST(TextTest, Utf8RoundTripAndInvalidSequences) {
  struct Case {
    const char* name;
    std::string utf8;
    String text;
  } cases[] = {
      {"ascii", "abc", u"abc"},
      {"umlauts", "Gr\xC3\xBC\xC3\x9F" "e", u"Grüße"},
      {"astral", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"lone continuation", "a\x80" "b", u"a\uFFFDb"},
      {"truncated sequence", "a\xE2\x82", u"a\uFFFD"},
      {"overlong", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"surrogate encoded", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8ToString(c.utf8), c.text);
  }
  // The literal is split before the e because a hex escape takes in every hex digit that follows
  // it.
  EXPECT_EQ(StringToUtf8(u"Grüße\U0001F600"), "Gr\xC3\xBC\xC3\x9F" "e\xF0\x9F\x98\x80");
}

TEST(TextTest, Cp1252BothWays) {
  EXPECT_EQ(Cp1252ToString("\x80\xFC\xD7\xA7"), u"€ü×§");
  EXPECT_EQ(StringToCp1252(u"€ü×§"), "\x80\xFC\xD7\xA7");
  // No byte for it: the replacement character, one per character (a surrogate pair counts once).
  EXPECT_EQ(StringToCp1252(u"a\u4E2D\U0001F600b"), "a??b");
}

TEST(TextTest, CaseInsensitiveComparison) {
  EXPECT_TRUE(SameText(u"Dir\\ÄÖÜ.TXT", u"dir\\äöü.txt"));
  EXPECT_FALSE(SameText(u"a", u"b"));
  EXPECT_TRUE(StartsText(u"C:\\OUT\\", u"c:\\out\\file"));
  // The text is one character shorter than the prefix, so the length test alone decides.
  EXPECT_FALSE(StartsText(u"C:\\OUT\\", u"c:\\out"));
}

TEST(TextTest, NumbersAsText) {
  EXPECT_EQ(IntToStr(-42), u"-42");
  EXPECT_EQ(IntToHex(0x70, 8), u"00000070");
  // Nine digits exceed the minimum width of 2, and none of them is cut off.
  EXPECT_EQ(IntToHex(0xABCDEF123ull, 2), u"ABCDEF123");
}

}  // namespace
}  // namespace kv
