/*
 * Checks that MakeHiLo keeps only the low 16 bits of its second argument.
 */
#include <gtest/gtest.h>

#include "platform/bytes.h"

namespace kv {
namespace {

TEST(BytesTest, MakeHiLo) {
  EXPECT_EQ(MakeHiLo(7, 5), 0x00070005u);
  EXPECT_EQ(MakeHiLo(7, 0x1FFFF), 0x0007FFFFu);
}

}  // namespace
}  // namespace kv
