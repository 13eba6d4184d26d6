#include <gtest/gtest.h>

#include "platform/errors.h"

#include <cerrno>

namespace kv {
namespace {

TEST(ErrorsTest, SystemErrorTextEndsInTheCode) {
  const String t = SystemErrorText(5);
  EXPECT_GT(t.size(), String(u" (0x00000005)").size());
  EXPECT_EQ(t.substr(t.size() - 13), u" (0x00000005)");
  EXPECT_NE(t[t.size() - 14], u'.');
  EXPECT_EQ(SystemErrorText(0x7654321), u"(0x07654321)");  // no system text
  SetLastOsError(kErrorDiskFull);
  const String m = LastSystemErrorMessage();
  EXPECT_EQ(m.rfind(u"System error: ", 0), 0u);
  EXPECT_EQ(m.substr(m.size() - 12), u"(0x00000070)");
}

// The code is read back from the program's own texts, alone or inside an outer message.
TEST(ErrorsTest, SystemErrorCodeIsReadBackFromTheText) {
  struct Case {
    const char* name;
    String text;
    bool found;
    uint32_t code;
  } cases[] = {
      {"system text", SystemErrorText(5), true, 5},
      {"last error message", u"System error: No space left on the device (0x00000070)", true, 0x70},
      {"inside an error line", u"Error reading from \"a.zip\" (Access is denied (0x00000005))", true, 5},
      {"lower-case digits", u"(0x0000007b)", true, 0x7B},
      {"no code", u"data error", false, 0},
      {"empty", u"", false, 0},
      {"seven digits", u"x (0x0000005)", false, 0},
      {"not hexadecimal", u"x (0x0000000G)", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t code = 0xFFFFFFFF;
    EXPECT_EQ(SystemErrorCodeIn(c.text, code), c.found);
    if (c.found) {
      EXPECT_EQ(code, c.code);
    }
  }
}

#ifndef _WIN32
// A user reads the system's own words: strerror's text for the errno a code came from.
TEST(ErrorsTest, NativeTextIsTheSystemsOwnWords) {
  EXPECT_EQ(NativeErrorText(ErrnoToWinError(EACCES)), u"Permission denied");
  EXPECT_EQ(NativeErrorText(ErrnoToWinError(ENOSPC)), u"No space left on device");
  EXPECT_EQ(NativeErrorText(ErrnoToWinError(ENOTDIR)), u"Not a directory");
  EXPECT_EQ(NativeErrorText(ErrnoToWinError(EROFS)), u"Read-only file system");
  // a code no errno stands for keeps the program's text with its code
  EXPECT_EQ(NativeErrorText(kErrorInvalidName), SystemErrorText(static_cast<int32_t>(kErrorInvalidName)));
}
#else
TEST(ErrorsTest, NativeTextIsTheSystemsOwnWords) {
  const String t = NativeErrorText(kErrorAccessDenied);
  EXPECT_FALSE(t.empty());
  EXPECT_EQ(t.find(u"(0x"), String::npos);
  EXPECT_NE(t.back(), u'.');
}
#endif

}  // namespace
}  // namespace kv
