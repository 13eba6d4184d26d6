#include <gtest/gtest.h>

#include "platform/codepage.h"

namespace kv {
namespace {

TEST(CodePageTest, BytesAndReplacedCharacters) {
  struct Case {
    const char* name;
    uint32_t page;
    String text;
    RawByteString bytes;
    size_t replaced;
  } cases[] = {
      {"Cyrillic in 1251", 1251, u"\u043f\u0430\u0440\u043e\u043b\u044c", "\xEF\xE0\xF0\xEE\xEB\xFC", 0},
      {"Greek in 1253", 1253, u"\u03b1\u03b2", "\xE1\xE2", 0},
      {"Japanese in 932", 932, u"\u65e5\u672c", "\x93\xFA\x96\x7B", 0},
      {"Chinese in 936, one not in 932", 936, u"\u5bc6\u7801", "\xC3\xDC\xC2\xEB", 0},
      {"Cyrillic not in 1250", 1250, u"a\u0436", "a?", 1},
      {"Cyrillic not in 1252", 1252, u"\u043f\u0430x\u043b\u044c", "??x??", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawByteString bytes;
    size_t replaced = 99;
    String error;
    ASSERT_TRUE(TextToCodePage(c.text, c.page, bytes, replaced, error)) << StringToUtf8(error);
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_EQ(replaced, c.replaced);
  }
}

TEST(CodePageTest, ACharacterOutsideTheBmpIsCountedOnce) {
  RawByteString bytes;
  size_t replaced = 0;
  String error;
  ASSERT_TRUE(TextToCodePage(u"\U0001F600x", 1251, bytes, replaced, error));
  // one "?" here, one per UTF-16 unit on Windows, as the system converts
  EXPECT_TRUE(bytes == "?x" || bytes == "??x") << bytes;
  EXPECT_EQ(replaced, 1u);
}

TEST(CodePageTest, DefaultPageIsTheAnsiConversion) {
  for (const String& text : {String(u"Gr\u00fc\u00dfe \u20ac"), String(u"\u5bc6\u7801"), String(u"plain")}) {
    RawByteString bytes;
    size_t replaced = 0;
    String error;
    ASSERT_TRUE(TextToCodePage(text, kDefaultCodePage, bytes, replaced, error));
    EXPECT_EQ(bytes, StringToAnsi(text));
  }
}

TEST(CodePageTest, PagesTheSystemCannotConvertAreRefused) {
  for (uint32_t page : {1234u, 65000u + 999u}) {
    RawByteString bytes;
    size_t replaced = 0;
    String error;
    EXPECT_FALSE(TextToCodePage(u"x", page, bytes, replaced, error));
    EXPECT_NE(error.find(u"code page " + IntToStr(page)), String::npos) << StringToUtf8(error);
  }
}

}  // namespace
}  // namespace kv
