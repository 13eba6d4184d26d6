#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <vector>

#include "crypto/crc32.h"

namespace kv {
namespace {

TEST(Crc32Test, CheckValueAndContinuation) {
  EXPECT_EQ(UpdateCrc32(0, "", 0), 0u);
  EXPECT_EQ(UpdateCrc32(0, "123456789", 9), 0xCBF43926u);
  EXPECT_EQ(UpdateCrc32(UpdateCrc32(0, "1234", 4), "56789", 5), 0xCBF43926u);
}

// Whichever implementation the build uses, it gives zlib's values: every length around the
// widths its fast paths work in, from unaligned starts, and continued at any split.
TEST(Crc32Test, SameAsZlibForAnyLengthStartAndSplit) {
  std::vector<uint8_t> data(70000);
  uint32_t x = 7;
  for (auto& b : data) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
  for (uint32_t length : {1u, 15u, 16u, 17u, 63u, 64u, 65u, 255u, 256u, 1000u, 4096u, 65537u}) {
    for (uint32_t start : {0u, 1u, 3u}) {
      SCOPED_TRACE(testing::Message() << "length " << length << ", start " << start);
      const uint8_t* p = data.data() + start;
      const uint32_t want = static_cast<uint32_t>(::crc32(0, p, length));
      EXPECT_EQ(UpdateCrc32(0, p, length), want);
      const uint32_t split = length / 3;
      EXPECT_EQ(UpdateCrc32(UpdateCrc32(0, p, split), p + split, length - split), want);
    }
  }
}

}  // namespace
}  // namespace kv
