#include <gtest/gtest.h>

#include "platform/errors.h"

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

}  // namespace
}  // namespace kv
