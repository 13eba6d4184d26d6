/*
 * Runs SafeFormat over a table of cases and compares the whole result, so the failure rows also
 * pin the fallback text with its directives left unexpanded.
 */
#include <gtest/gtest.h>

#include "platform/safe_format.h"

namespace kv {
namespace {

TEST(SafeFormatTest, DirectivesAndFailures) {
  struct Case {
    const char* name;
    String format;
    // An initializer_list does not own its elements; the braced initialization of the array keeps
    // them alive as long as cases itself.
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

}  // namespace
}  // namespace kv
