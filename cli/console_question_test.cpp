/*
 * Feeds fixed key codes to ConsoleQuestion through the replaceable key reader and checks which
 * answers it accepts, with no real key press.
 */
#include <gtest/gtest.h>

#include "cli/console_question.h"

namespace kv {
namespace {

class ConsoleQuestionTest : public ::testing::Test {
 protected:
  // The reader is one static for the whole process; left in place, it would call a lambda whose
  // captured case is gone.
  ~ConsoleQuestionTest() override { SetConsoleKeyReaderForTesting(nullptr); }
};

TEST_F(ConsoleQuestionTest, AcceptedKeysAreComparedAsCodes) {
  struct Case {
    const char* name;
    uint16_t key;
    bool accepted;
  } cases[] = {
      {"Y", 'Y', true},        {"N", 'N', false},         {"F10 equals y", 0x79, true},
      {"Shift first", 0x10, false}, {"no console", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetConsoleKeyReaderForTesting([&] { return c.key; });
    EXPECT_EQ(ConsoleQuestion(u"Unpack? ", {u'Y', u'y'}), c.accepted);
  }
}

TEST_F(ConsoleQuestionTest, ZeroAcceptedWhenListed) {
  SetConsoleKeyReaderForTesting([] { return uint16_t{0}; });
  EXPECT_TRUE(ConsoleQuestion(u"? ", {u'\0'}));
}

}  // namespace
}  // namespace kv
