/*
 * Feeds whole key sequences to TerminalBytesToKey without a terminal and compares the codes.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"

namespace kv {
namespace {

TEST(ConsoleKeysTest, TerminalBytesMapToVirtualKeys) {
  // A hex escape in a literal takes in every hex digit after it, so a new case whose next
  // character is 0-9, a-f or A-F needs the literal split there.
  struct Case {
    std::string bytes;
    uint16_t key;
  } cases[] = {
      {"y", 'Y'},           {"Y", 'Y'},          {"n", 'N'},          {"7", '7'},
      {"\r", 0x0D},         {"\n", 0x0D},        {"\x1b", 0x1B},      {" ", 0x20},
      {"\x7f", 0x08},       {"\t", 0x09},        {"\x1bOP", 0x70},    {"\x1bOS", 0x73},
      {"\x1b[21~", 0x79},   {"\x1b[15~", 0x74},  {"\x1b[24~", 0x7B},  {"\x1b[A", 0x26},
      {"\x1b[B", 0x28},     {"\x1b[C", 0x27},    {"\x1b[D", 0x25},    {"\x1b[[A", 0x70},
      {"\xc3\xbc", 0xFC},   {"?", '?'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(TerminalBytesToKey(reinterpret_cast<const uint8_t*>(c.bytes.data()), static_cast<int>(c.bytes.size())),
              c.key);
  }
}

}  // namespace
}  // namespace kv
