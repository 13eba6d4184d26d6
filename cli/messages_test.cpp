/*
 * Pins down the message helpers with fixed inputs and exact results: formatting and its error
 * text, separator conversion, system error texts, joined 16-bit halves and CRC-32. Wording that
 * comes from the system is not compared; only its shape and the code at its end are.
 */
#include <gtest/gtest.h>

#include "cli/messages.h"
#include "platform/errors.h"

namespace kv {
namespace {

// Failures are compared as whole strings, since SafeFormat returns the unformatted format behind
// its prefix instead of raising. "%.2d" sets a minimum width: 1 becomes "01", 100 stays "100".
TEST(SafeFormatTest, DirectivesAndFailures) {
  struct Case {
    const char* name;
    String format;
    std::initializer_list<TVarRec> args;
    String expected;
  };
  const String dirMsg = u"Error reading from \"%s\"";
  const Case cases[] = {
      {"text", dirMsg, {String(u"a.zip")}, u"Error reading from \"a.zip\""},
      {"two digits", u"z%.2d", {int64_t{1}}, u"z01"},
      {"three digits stay", u"z%.2d", {int64_t{100}}, u"z100"},
      {"hex upper eight", u"(0x%.8x)", {int64_t{0xABC}}, u"(0x00000ABC)"},
      {"percent", u"100%%", {}, u"100%"},
      {"missing argument", dirMsg, {}, u"Format error: " + dirMsg},
      {"wrong type", u"%.2d", {String(u"x")}, u"Format error: %.2d"},
      {"unknown directive", u"%d", {int64_t{1}}, u"Format error: %d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SafeFormat(c.format, c.args), c.expected);
  }
}

TEST(MessagesTest, ConvertSlashesMakesSeparatorsNative) {
#ifdef _WIN32
  EXPECT_EQ(ConvertSlashes(u"a/b//c"), u"a\\b\\\\c");
#else
  EXPECT_EQ(ConvertSlashes(u"a\\b\\\\c"), u"a/b//c");
  EXPECT_EQ(ConvertSlashes(u"a/b"), u"a/b");
#endif
}

TEST(MessagesTest, SystemErrorTextEndsInTheCode) {
  const String t = SystemErrorText(5);
  EXPECT_GT(t.size(), String(u" (0x00000005)").size());
  EXPECT_EQ(t.substr(t.size() - 13), u" (0x00000005)");
  // The code with its leading space takes 13 characters, so the 14th from the end is the last of
  // the system's text, which must not be a full stop.
  EXPECT_NE(t[t.size() - 14], u'.');
  EXPECT_EQ(SystemErrorText(0x7654321), u"(0x07654321)");  // no system text
  SetLastOsError(kErrorDiskFull);
  const String m = LastSystemErrorMessage();
  EXPECT_EQ(m.rfind(u"System error: ", 0), 0u);
  EXPECT_EQ(m.substr(m.size() - 12), u"(0x00000070)");
}

TEST(MessagesTest, MakeHiLoAndCrc) {
  EXPECT_EQ(MakeHiLo(7, 5), 0x00070005u);
  EXPECT_EQ(MakeHiLo(7, 0x1FFFF), 0x0007FFFFu);
  EXPECT_EQ(UpdateCrc32(0, "", 0), 0u);
  EXPECT_EQ(UpdateCrc32(0, "123456789", 9), 0xCBF43926u);
  // Feeding the first result into the second call must equal one pass over all nine digits.
  EXPECT_EQ(UpdateCrc32(UpdateCrc32(0, "1234", 4), "56789", 5), 0xCBF43926u);
}

}  // namespace
}  // namespace kv
