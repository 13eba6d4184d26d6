#include <gtest/gtest.h>

#include "crypto/crc32.h"

namespace kv {
namespace {

TEST(Crc32Test, CheckValueAndContinuation) {
  EXPECT_EQ(UpdateCrc32(0, "", 0), 0u);
  EXPECT_EQ(UpdateCrc32(0, "123456789", 9), 0xCBF43926u);
  EXPECT_EQ(UpdateCrc32(UpdateCrc32(0, "1234", 4), "56789", 5), 0xCBF43926u);
}

}  // namespace
}  // namespace kv
