// The operations over (password, salt, key mode) and the keys prepared ahead: the key mode rule,
// batches that derive what single derivations derive, and a cache that gives a prepared key only
// for its own salt and mode, once.
#include "crypto/aes_keys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/crypto_test_util.h"
#include "crypto/key_workers.h"

namespace kv {
namespace {

using ByteVec = std::vector<uint8_t>;

const std::string kPassword = "prepared";

TAesPassword Password(const std::string& p = kPassword) {
  return {reinterpret_cast<const uint8_t*>(p.data()), static_cast<uint32_t>(p.size())};
}

// The material of one salt derived alone.
ByteVec Derived(const uint8_t* salt, int32_t mode, const std::string& password = kPassword) {
  ByteVec material(FCryptMaterialLength(mode));
  uint8_t* out = material.data();
  AesDeriveMaterials(Password(password), mode, &salt, 1, &out);
  return material;
}

// What the cache gives for (salt, mode), or nothing.
ByteVec Taken(TAesKeyCache& cache, const uint8_t* salt, int32_t mode) {
  ByteVec material(kFCryptMaxMaterialLength);
  if (!cache.Take(salt, mode, material.data())) return {};
  material.resize(FCryptMaterialLength(mode));
  return material;
}

TEST(AesKeys, KeyModeRule) {
  struct Case {
    int32_t requested;
    size_t passwordLength;
    int32_t mode;
  } cases[] = {{1, 100, 1}, {2, 0, 2},  {3, 5, 3},   {0, 31, 1},  {0, 32, 2},   {0, 47, 2},
               {0, 48, 3},  {-1, 0, 1}, {4, 40, 2}, {0, 128, 3}, {99, 200, 3}};
  for (const Case& c : cases) {
    EXPECT_EQ(AesKeyModeFor(c.requested, c.passwordLength), c.mode) << c.requested << " " << c.passwordLength;
  }
}

// Each prepared key is the key of its own salt in its own mode, and serves one stream: taken once,
// then gone. A key prepared in one mode is never given for another, not even for a salt that
// begins with the same bytes; a salt the cache does not hold is not given either.
TEST(AesKeys, CacheGivesAKeyForItsOwnSaltAndModeOnce) {
  const ByteVec salt16 = test::Pattern(16, 7);
  std::vector<ByteVec> salts;
  std::vector<const uint8_t*> saltOf;
  for (uint32_t i = 0; i < 10; ++i) salts.push_back(test::Pattern(16, 100 + i));
  for (const ByteVec& s : salts) saltOf.push_back(s.data());
  TAesKeyCache cache(kPassword.data(), kPassword.size());
  cache.SetWorkers(1);
  ASSERT_EQ(cache.BatchSize(), 8u);
  // more than fit: the first BatchSize() are prepared
  cache.Prepare(2, saltOf.data(), static_cast<uint32_t>(saltOf.size()));
  for (uint32_t i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    const bool prepared = i < cache.BatchSize();
    EXPECT_EQ(cache.Has(saltOf[i], 2), prepared);
    EXPECT_FALSE(cache.Has(saltOf[i], 3));  // the same first 12 bytes, another mode
    EXPECT_FALSE(cache.Has(saltOf[i], 1));
    EXPECT_TRUE(Taken(cache, saltOf[i], 3).empty());
    EXPECT_TRUE(Taken(cache, saltOf[i], 1).empty());
    EXPECT_EQ(test::ToHex(Taken(cache, saltOf[i], 2)), prepared ? test::ToHex(Derived(saltOf[i], 2)) : "");
    EXPECT_FALSE(cache.Has(saltOf[i], 2));  // used up
    EXPECT_TRUE(Taken(cache, saltOf[i], 2).empty());
  }
  // prepared again, then replaced: the new batch alone is there
  cache.Prepare(3, saltOf.data(), 2);
  cache.Prepare(3, saltOf.data() + 2, 2);
  EXPECT_FALSE(cache.Has(saltOf[0], 3));
  EXPECT_TRUE(cache.Has(saltOf[2], 3));
  // a mode outside 1..3 prepares nothing
  cache.Prepare(0, saltOf.data(), 2);
  EXPECT_FALSE(cache.Has(saltOf[0], 3));
  EXPECT_FALSE(cache.Has(saltOf[2], 3));
  // the key source takes a prepared key when there is one and derives otherwise: the same bytes
  cache.Prepare(1, saltOf.data(), 1);
  const TAesKeySource keys{Password(), &cache};
  for (const uint8_t* salt : {saltOf[0], saltOf[1], salt16.data()}) {
    ByteVec material(FCryptMaterialLength(1));
    keys.Material(salt, 1, material.data());
    EXPECT_EQ(test::ToHex(material), test::ToHex(Derived(salt, 1)));
  }
  EXPECT_FALSE(cache.Has(saltOf[0], 1));
}

// The batch derived ahead (on the helper threads, or here with one worker) is there beside the
// batch prepared before it; the next batch ahead replaces the older of the two. A take of a key
// still being derived waits for it.
TEST(AesKeys, BatchesAheadReplaceTheOlderBatch) {
  std::vector<ByteVec> salts;
  std::vector<const uint8_t*> saltOf;
  for (uint32_t i = 0; i < 24; ++i) salts.push_back(test::Pattern(8, 200 + i));
  for (const ByteVec& s : salts) saltOf.push_back(s.data());
  for (const int32_t workers : {1, 2, 3, 16}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    TAesKeyCache cache(kPassword.data(), kPassword.size());
    cache.SetWorkers(workers);
    cache.Prepare(1, saltOf.data(), 8);
    cache.PrepareAhead(1, saltOf.data() + 8, 8);
    // taken at once: waits for the batch ahead
    EXPECT_EQ(test::ToHex(Taken(cache, saltOf[15], 1)), test::ToHex(Derived(saltOf[15], 1)));
    for (uint32_t i = 0; i < 15; ++i) EXPECT_TRUE(cache.Has(saltOf[i], 1)) << i;
    cache.PrepareAhead(1, saltOf.data() + 16, 8);
    for (uint32_t i = 0; i < 24; ++i) EXPECT_EQ(cache.Has(saltOf[i], 1), i >= 8 && i != 15) << i;
    EXPECT_EQ(test::ToHex(Taken(cache, saltOf[20], 1)), test::ToHex(Derived(saltOf[20], 1)));
    EXPECT_EQ(test::ToHex(Taken(cache, saltOf[9], 1)), test::ToHex(Derived(saltOf[9], 1)));
    // an empty batch ahead still makes room
    cache.PrepareAhead(1, saltOf.data(), 0);
    EXPECT_FALSE(cache.Has(saltOf[10], 1));
    EXPECT_TRUE(cache.Has(saltOf[21], 1));
  }
}

// However many workers derive a batch (the caller alone, two, more than the batch has salts, or
// helpers asked for and none to be had), each key is the one derived alone for its own salt and
// mode, in each mode, and is given once; a cache destroyed while its batch ahead is still being
// derived waits for the helpers' slices and leaves nothing running.
TEST(AesKeys, BatchesSplitAcrossWorkersGiveEachSaltItsOwnKey) {
  std::vector<ByteVec> salts;
  std::vector<const uint8_t*> saltOf;
  for (uint32_t i = 0; i < 2 * TAesKeyCache::kMaxBatch; ++i) salts.push_back(test::Pattern(16, 1000 + i));
  for (const ByteVec& s : salts) saltOf.push_back(s.data());
  struct Case {
    int32_t workers;
    uint32_t count;  // salts in each of the two batches
    bool unavailable;
  } cases[] = {{1, 8, false}, {2, 16, false}, {2, 3, false}, {5, 40, false}, {16, 3, false},
               {16, 128, false}, {8, 1, false}, {4, 32, true}};
  for (const Case& c : cases) {
    for (const int32_t mode : {1, 2, 3}) {
      SCOPED_TRACE(std::to_string(c.workers) + " workers, " + std::to_string(c.count) + " salts, mode " +
                   std::to_string(mode) + (c.unavailable ? ", no helper to be had" : ""));
      SetKeyHelpersUnavailableForTesting(c.unavailable);
      TAesKeyCache cache(kPassword.data(), kPassword.size());
      cache.SetWorkers(c.workers);
      ASSERT_GE(cache.BatchSize(), c.count);
      cache.Prepare(mode, saltOf.data(), c.count);
      cache.PrepareAhead(mode, saltOf.data() + c.count, c.count);
      // taken from the end: the batch ahead first, while its helpers may still be at work
      for (uint32_t i = 2 * c.count; i-- > 0;) {
        EXPECT_TRUE(Taken(cache, saltOf[i], mode == 3 ? 1 : mode + 1).empty()) << i;
        EXPECT_EQ(test::ToHex(Taken(cache, saltOf[i], mode)), test::ToHex(Derived(saltOf[i], mode))) << i;
        EXPECT_FALSE(cache.Has(saltOf[i], mode)) << i;
      }
      // a batch ahead that nobody waits for
      cache.PrepareAhead(mode, saltOf.data(), c.count);
    }
  }
  SetKeyHelpersUnavailableForTesting(false);
  EXPECT_LE(KeyHelpersStartedForTesting(), kMaxKeyHelpers);
  // the number of workers is brought inside 1..kMaxWorkers
  TAesKeyCache cache(kPassword.data(), kPassword.size());
  const int32_t given[] = {0, -3, 1, 7, TAesKeyCache::kMaxWorkers, 1000};
  const int32_t kept[] = {1, 1, 1, 7, TAesKeyCache::kMaxWorkers, TAesKeyCache::kMaxWorkers};
  for (size_t i = 0; i < std::size(given); ++i) {
    cache.SetWorkers(given[i]);
    EXPECT_EQ(cache.Workers(), kept[i]) << given[i];
    EXPECT_EQ(cache.BatchSize(), TAesKeyCache::kPerWorker * static_cast<uint32_t>(kept[i]));
  }
}

// The end of a stream: the code that matches, and no other, passes, and the keys are gone.
TEST(AesKeys, CodeMatchesOnlyTheStreamsOwnCodeAndWipes) {
  const ByteVec salt = test::Pattern(16, 9);
  const ByteVec material = Derived(salt.data(), 3);
  auto started = [&] {
    TFCryptContext ctx{};
    uint8_t verifier[2];
    FCryptInitFromMaterial(3, material.data(), verifier, ctx);
    ByteVec body = test::Pattern(1000, 10);
    FCryptDecrypt(body.data(), static_cast<uint32_t>(body.size()), ctx);
    return ctx;
  };
  TFCryptContext ctx = started();
  TFCryptContext copy = ctx;
  uint8_t code[10];
  FCryptEnd(code, copy);
  EXPECT_TRUE(AesCodeMatches(ctx, code));
  const TFCryptContext zero{};
  EXPECT_EQ(std::memcmp(&ctx, &zero, sizeof ctx), 0);
  for (int at = 0; at < 10; ++at) {
    TFCryptContext again = started();
    uint8_t wrong[10];
    std::memcpy(wrong, code, 10);
    wrong[at] ^= 0x80;
    EXPECT_FALSE(AesCodeMatches(again, wrong)) << at;
  }
}

}  // namespace
}  // namespace kv
