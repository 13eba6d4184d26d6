// AES: known answers of FIPS-197 and the counter-mode bulk operation, through the table-driven code
// and through AES-NI.
#include <gtest/gtest.h>

#include <cstring>

#include "crypto/aes.h"
#include "crypto/crypto_test_util.h"

namespace kv {
namespace {

using test::Hex;
using test::ToHex;

// The fields are hex text that Hex decodes where they are used. The cipher must be in lower case,
// because it is compared as text with ToHex, which writes lower-case digits.
struct AesKat {
  const char* name;
  const char* key;
  const char* plain;
  const char* cipher;
};

// FIPS-197 Appendix C (C.1, C.2, C.3).
const AesKat kFips197[] = {
    {"AES-128", "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"AES-192", "000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"AES-256", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
};

TEST(AesBlock, Fips197KnownAnswersWithKeyLengthInBytesAndBits) {
  for (const AesKat& kat : kFips197) {
    SCOPED_TRACE(kat.name);
    const auto key = Hex(kat.key);
    const auto plain = Hex(kat.plain);
    // The same key is given by its length in bytes and then in bits (16 and 128, 24 and 192, 32
    // and 256), and both must lead to the same answers.
    for (uint32_t length : {static_cast<uint32_t>(key.size()), static_cast<uint32_t>(key.size() * 8)}) {
      SCOPED_TRACE(length);
      AesContext ctx{};
      ASSERT_EQ(AesSetEncryptKey(key.data(), length, ctx), 1);
      // One round per 32-bit word of the key plus six: 16 / 4 + 6 = 10, 24 / 4 + 6 = 12, 32 / 4 +
      // 6 = 14.
      EXPECT_EQ(ctx.Rounds, key.size() / 4 + 6);
      uint8_t out[16];
      ASSERT_EQ(AesEncryptBlock(plain.data(), out, ctx), 1);
      EXPECT_EQ(ToHex(out, 16), kat.cipher);
      // In place.
      uint8_t buf[16];
      std::memcpy(buf, plain.data(), 16);
      AesEncryptBlock(buf, buf, ctx);
      EXPECT_EQ(ToHex(buf, 16), kat.cipher);
    }
  }
}

TEST(AesBlock, RejectedKeyLengthLeavesNoKeyEvenAfterAGoodOne) {
  const auto key = Hex(kFips197[0].key);
  // The key buffer holds just 16 bytes, so lengths such as 20 or 33 must be refused before key
  // bytes are read past its end.
  for (uint32_t bad : {0u, 15u, 20u, 33u, 64u, 127u}) {
    SCOPED_TRACE(bad);
    AesContext ctx{};
    // A good key comes first, so that the refused call has a usable schedule to take away and not
    // merely an empty context to leave alone.
    ASSERT_EQ(AesSetEncryptKey(key.data(), 16, ctx), 1);
    EXPECT_EQ(AesSetEncryptKey(key.data(), bad, ctx), 0);
    EXPECT_EQ(ctx.Rounds, 0u);
    uint8_t out[16];
    // The fill tells an output that was never touched from one that was zeroed or partly written.
    std::memset(out, 0xA5, sizeof out);
    EXPECT_EQ(AesEncryptBlock(key.data(), out, ctx), 0);
    EXPECT_EQ(ToHex(out, 16), ToHex(test::Repeat(0xA5, 16)));
  }
}

TEST(AesBlock, ContextWithoutKeyScheduleRefusesToEncrypt) {
  AesContext ctx{};
  uint8_t in[16] = {}, out[16];
  std::memset(out, 0x5A, sizeof out);
  EXPECT_EQ(AesEncryptBlock(in, out, ctx), 0);
  EXPECT_EQ(ToHex(out, 16), ToHex(test::Repeat(0x5A, 16)));
}

using AesPathTest = test::CryptoPathTest<test::kNeedAes>;

TEST_P(AesPathTest, Fips197KnownAnswersInBulk) {
  for (const AesKat& kat : kFips197) {
    SCOPED_TRACE(kat.name);
    const auto key = Hex(kat.key);
    AesContext ctx{};
    // The context picks its implementation here and keeps it, so the key has to be set after the
    // fixture has switched the path.
    ASSERT_EQ(AesSetEncryptKey(key.data(), static_cast<uint32_t>(key.size()), ctx), 1);
    // Nine copies: more than one group of blocks in flight, and a tail.
    std::vector<uint8_t> in, out(9 * 16);
    for (int i = 0; i < 9; ++i) {
      const auto p = Hex(kat.plain);
      in.insert(in.end(), p.begin(), p.end());
    }
    AesEncryptBlocks(ctx, in.data(), out.data(), 9);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(ToHex(out.data() + 16 * i, 16), kat.cipher) << "block " << i;
  }
}

// Counter-mode key stream built block by block from the table-driven AES: the reference for the bulk
// operation.
std::vector<uint8_t> ReferenceCtr(const AesContext& ctx, uint8_t counter[16], std::vector<uint8_t> data) {
  // The length of data must be a multiple of 16, since each pass changes a whole block.
  for (size_t off = 0; off < data.size(); off += 16) {
    // Little-endian increment of bytes 0..7: a byte that becomes 0 carries into the next, any
    // other value stops the loop. From ff 00 the result is 00 01. A carry out of byte 7 is
    // dropped.
    for (int i = 0; i < 8; ++i) {
      if (++counter[i] != 0) break;
    }
    uint8_t ks[16];
    // The counter is raised before it is encrypted, so the first block uses the start value plus
    // one and the caller's array ends on the last value used.
    AesEncryptBlock(counter, ks, ctx);
    for (int j = 0; j < 16; ++j) data[off + j] ^= ks[j];
  }
  return data;
}

TEST_P(AesPathTest, CounterModeMatchesBlockByBlockAcrossCarries) {
  struct Case {
    const char* name;
    const char* counter;  // bytes 0..15 before the first increment
    size_t blocks;
  };
  // The start value counts as already used: from fe the four blocks run on 255, 256, 257 and 258.
  // From f0 (240) the sixteenth block reaches 256, in the middle of a group of thirty-two. 77
  // blocks are two such groups and 13 more.
  const Case cases[] = {
      {"from zero, one block", "00000000000000000000000000000000", 1},
      {"from zero, a group of eight and a tail", "00000000000000000000000000000000", 13},
      {"carry into byte 1 (blocks 255..258)", "fe000000000000000000000000000000", 4},
      {"carry into byte 1 inside a group", "fb000000000000000000000000000000", 17},
      {"carry through bytes 1..4", "fcffffffff0000000000000000000000", 9},
      // Bytes 8..15 are outside the counter: the 64-bit value wraps to 0 and byte 8 stays as it is.
      {"64-bit wrap, byte 8 untouched", "fcffffffffffffff0700000000000000", 8},
      // groups of thirty-two blocks on 512-bit registers, where the processor has them
      {"from zero, two wide groups and a tail", "00000000000000000000000000000000", 77},
      {"carry into byte 1 inside a wide group", "f0000000000000000000000000000000", 40},
      {"64-bit wrap inside a wide group", "f0ffffffffffffff0700000000000000", 40},
  };
  // The accelerated path once as the processor offers it and once without VAES (AES-NI alone).
  const TCpuFeatures active = ActiveCpuFeatures();
  TCpuFeatures narrow = active;
  // Where active has no VAES, as in the portable run, both passes take the same path.
  narrow.Vaes = false;
  for (const AesKat& kat : kFips197) {
    for (const TCpuFeatures& features : {active, narrow}) {
      // This has to come before AesSetEncryptKey, which fixes the implementation for the context.
      // The fixture's TearDown restores the earlier features.
      SetCpuFeaturesForTesting(features);
      const auto key = Hex(kat.key);
      AesContext ctx{};
      ASSERT_EQ(AesSetEncryptKey(key.data(), static_cast<uint32_t>(key.size()), ctx), 1);
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(kat.name) + ", " + c.name + ", " + ctx.Impl->Name);
        const auto start = Hex(c.counter);
        // Patterned data and not zeros, so that a key stream stored over the data instead of XORed
        // into it is noticed.
        const auto data = test::Pattern(c.blocks * 16, static_cast<uint32_t>(c.blocks));
        uint8_t refCounter[16], counter[16];
        std::memcpy(refCounter, start.data(), 16);
        std::memcpy(counter, start.data(), 16);
        const auto expected = ReferenceCtr(ctx, refCounter, data);
        auto got = data;
        AesCtrXorBlocks(ctx, counter, got.data(), c.blocks);
        EXPECT_EQ(ToHex(got), ToHex(expected));
        // The counter must also end where the reference ends, or a following call would repeat or
        // skip key stream. This compares bytes 8..15 as well, which must not change.
        EXPECT_EQ(ToHex(counter, 16), ToHex(refCounter, 16));
      }
    }
  }
}

KV_INSTANTIATE_PATHS(AesPathTest);

}  // namespace
}  // namespace kv
