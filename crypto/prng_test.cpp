// The salt generator: determinism under a fixed entropy source, refresh timing, short entropy
// reads, and the same output through both SHA-1 code paths.
#include <gtest/gtest.h>

#include <cstring>

#include "crypto/crypto_test_util.h"
#include "crypto/prng.h"

namespace kv {
namespace {

using test::ToHex;

// Drives the generator with a predictable entropy source, so that output and refresh timing can be
// checked exactly. TEntropyFunction is a plain function pointer without user data, so FixedEntropy
// takes its chunk size from a global and reports its calls through another. The fixture resets
// both before each of its tests; a test outside the fixture has to set what it relies on.
uint32_t gCalls = 0;
uint32_t gChunk = 8;

// Always the same bytes; gChunk bytes per call at most; counts its calls.
uint32_t FixedEntropy(uint8_t* buffer, uint32_t length) {
  ++gCalls;
  const uint32_t n = length < gChunk ? length : gChunk;
  // The pattern restarts at 0xA0 on every call, so the chunk size changes what the pool receives,
  // not just the number of calls.
  for (uint32_t i = 0; i < n; ++i) buffer[i] = static_cast<uint8_t>(0xA0 + i);
  return n;
}

class PrngTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gCalls = 0;
    gChunk = 8;
  }
  std::vector<uint8_t> Take(TPrngContext& ctx, uint32_t n) {
    std::vector<uint8_t> v(n);
    PrngFill(v.data(), n, ctx);
    return v;
  }
};

TEST_F(PrngTest, SameEntropyGivesSameOutputHoweverItIsTaken) {
  TPrngContext a, b;
  PrngInit(FixedEntropy, a);
  PrngInit(FixedEntropy, b);
  auto first = Take(a, 16);
  auto second = Take(a, 4);
  first.insert(first.end(), second.begin(), second.end());
  EXPECT_EQ(ToHex(first), ToHex(Take(b, 20)));
  // Across refreshes too.
  std::vector<uint8_t> pieces;
  // 700 bytes on top of the 20 already taken pass the pool ends at 260 and 520, so two refreshes
  // fall inside this run.
  for (int i = 0; i < 100; ++i) {
    auto p = Take(a, 7);
    pieces.insert(pieces.end(), p.begin(), p.end());
  }
  EXPECT_EQ(ToHex(pieces), ToHex(Take(b, 700)));
}

TEST_F(PrngTest, SeedingCosts66EntropyCallsAndEachRefresh33) {
  TPrngContext ctx;
  PrngInit(FixedEntropy, ctx);
  // Filling 260 bytes by 8 takes 32 full calls and one of 4 bytes, 33 in all, and PrngInit
  // refreshes twice.
  EXPECT_EQ(gCalls, 66u);
  Take(ctx, 259);
  EXPECT_EQ(gCalls, 66u);
  Take(ctx, 1);  // the 260th byte empties the output pool: refresh at once
  EXPECT_EQ(gCalls, 99u);
  EXPECT_EQ(ctx.Position, 0u);
  Take(ctx, 0);
  EXPECT_EQ(gCalls, 99u);
}

TEST_F(PrngTest, TakingAcrossTheRefreshContinuesFromTheNewPool) {
  TPrngContext a, b;
  PrngInit(FixedEntropy, a);
  PrngInit(FixedEntropy, b);
  // Drops the calls made while seeding both generators, so the count below belongs to the single
  // Take from a.
  gCalls = 0;
  const auto whole = Take(a, 270);
  EXPECT_EQ(gCalls, 33u);  // exactly one refresh
  // Taking exactly 260 bytes already refreshes the pool, so the 10 that follow come from the new
  // one.
  auto head = Take(b, 260);
  auto tail = Take(b, 10);
  head.insert(head.end(), tail.begin(), tail.end());
  EXPECT_EQ(ToHex(whole), ToHex(head));
  EXPECT_EQ(a.Position, 10u);
  // The last 10 bytes are the start of the refreshed output pool, not a repeat of the old one.
  EXPECT_NE(ToHex(whole.data() + 260, 10), ToHex(whole.data(), 10));
}

TEST_F(PrngTest, FillOfZeroBytesChangesNothing) {
  TPrngContext ctx, before;
  PrngInit(FixedEntropy, ctx);
  Take(ctx, 5);
  std::memcpy(&before, &ctx, sizeof ctx);
  uint8_t dummy = 0x77;
  PrngFill(&dummy, 0, ctx);
  EXPECT_EQ(std::memcmp(&before, &ctx, sizeof ctx), 0);
  EXPECT_EQ(dummy, 0x77);
}

TEST_F(PrngTest, ShortEntropyReadsAreRepeatedUntilThePoolIsFull) {
  struct Case {
    uint32_t chunk;
    uint32_t callsPerRefresh;
  };
  // A refresh needs 260 divided by the chunk size, rounded up: chunks of 3 take 86 full calls and
  // one of 2 bytes. A chunk of 300 is limited by the length asked for, so one call is enough.
  const Case cases[] = {{1, 260}, {3, 87}, {8, 33}, {300, 1}};
  std::string reference;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chunk);
    gChunk = c.chunk;
    gCalls = 0;
    TPrngContext ctx;
    PrngInit(FixedEntropy, ctx);
    EXPECT_EQ(gCalls, 2 * c.callsPerRefresh);
    Take(ctx, 260);
    // Two refreshes come from seeding and the third from emptying the output pool.
    EXPECT_EQ(gCalls, 3 * c.callsPerRefresh);
  }
}

TEST_F(PrngTest, WipeClearsEverything) {
  TPrngContext ctx;
  PrngInit(FixedEntropy, ctx);
  PrngWipe(ctx);
  TPrngContext zero;
  std::memset(&zero, 0, sizeof zero);
  EXPECT_EQ(std::memcmp(&ctx, &zero, sizeof ctx), 0);
}

TEST(CollectEntropy, WritesAtMostEightBytes) {
  uint8_t buf[20];
  std::memset(buf, 0xEE, sizeof buf);
  EXPECT_EQ(CollectEntropy(buf, 3), 3u);
  // The 0xEE fill shows that nothing is written past the returned count.
  EXPECT_EQ(ToHex(buf + 3, 17), ToHex(test::Repeat(0xEE, 17)));
  EXPECT_EQ(CollectEntropy(buf, 20), 8u);
  EXPECT_EQ(ToHex(buf + 8, 12), ToHex(test::Repeat(0xEE, 12)));
}

TEST(CollectEntropy, SeedsGeneratorsThatDiffer) {
  TPrngContext a, b;
  PrngInit(CollectEntropy, a);
  PrngInit(CollectEntropy, b);
  uint8_t x[16], y[16];
  PrngFill(x, 16, a);
  PrngFill(y, 16, b);
  // Relies on the clock having moved between the two seedings, as it is the only input that
  // differs.
  EXPECT_NE(ToHex(x, 16), ToHex(y, 16));
}

TEST(PrngPaths, OutputIsTheSameThroughSha1AccelerationAndPortableCode) {
  if (!DetectCpuFeatures().ShaNi) GTEST_SKIP() << "accelerated path unavailable: this CPU (or build) lacks SHA-NI";
  const TCpuFeatures saved = ActiveCpuFeatures();
  auto run = [](TCryptoPath path) {
    // The path must be set before PrngInit, because each mixing pass picks its compression when it
    // starts.
    SetCryptoPathForTesting(path);
    gChunk = 8;
    TPrngContext ctx;
    PrngInit(FixedEntropy, ctx);
    std::vector<uint8_t> out(600);
    PrngFill(out.data(), 600, ctx);
    return ToHex(out);
  };
  const std::string accelerated = run(TCryptoPath::cpAccelerated);
  const std::string portable = run(TCryptoPath::cpPortable);
  // The feature selection is shared by the whole process, so it is restored before the comparison
  // and later tests see it unchanged.
  SetCpuFeaturesForTesting(saved);
  EXPECT_EQ(accelerated, portable);
}

}  // namespace
}  // namespace kv
