// The salt generator (see prng.h).
#include "crypto/prng.h"

#include <chrono>
#include <cstring>

#include "crypto/secure_buffer.h"
#include "crypto/sha1.h"
#include "platform/bytes.h"

namespace kv {

namespace {

// Each step chains from the 20 bytes just before it (wrapping to the pool's end for the first) and
// compresses the next 64 pool bytes (wrapping to the start), so later steps see earlier results.
void PrngMix(uint8_t* pool) {
  Sha1Context sha;
  Sha1Begin(sha);  // chooses the compression; the chaining value is set per step below
  for (uint32_t i = 0; i < kPrngPoolSize; i += kSha1DigestSize) {
    const uint32_t prev = i == 0 ? kPrngPoolSize - kSha1DigestSize : i - kSha1DigestSize;
    for (int j = 0; j < 5; ++j) sha.Hash[j] = LoadLE32(pool + prev + 4 * j);
    const uint32_t direct = kPrngPoolSize - i < 64 ? kPrngPoolSize - i : 64;
    std::memcpy(sha.Buffer, pool + i, direct);
    std::memcpy(sha.Buffer + direct, pool, 64 - direct);
    Sha1Compress(sha);
    for (int j = 0; j < 5; ++j) StoreLE32(pool + i + 4 * j, sha.Hash[j]);
  }
  SecureWipe(&sha, sizeof sha);
}

void PrngRefresh(TPrngContext& ctx) {
  std::memcpy(ctx.OutputPool, ctx.RandomPool, kPrngPoolSize);
  for (uint32_t filled = 0; filled < kPrngPoolSize;) {
    filled += ctx.Entropy(ctx.RandomPool + filled, kPrngPoolSize - filled);
  }
  for (uint32_t i = 0; i < kPrngPoolSize; ++i) ctx.RandomPool[i] ^= static_cast<uint8_t>(~ctx.OutputPool[i]);
  PrngMix(ctx.RandomPool);
  PrngMix(ctx.OutputPool);
}

}  // namespace

void PrngInit(TEntropyFunction entropy, TPrngContext& ctx) noexcept {
  std::memset(&ctx, 0, sizeof ctx);
  ctx.Entropy = entropy;
  PrngRefresh(ctx);
  for (int i = 0; i < 20; ++i) PrngMix(ctx.RandomPool);
  PrngRefresh(ctx);
}

void PrngFill(uint8_t* data, uint32_t length, TPrngContext& ctx) noexcept {
  while (length > 0) {
    const uint32_t left = kPrngPoolSize - ctx.Position;
    const uint32_t take = length < left ? length : left;
    std::memcpy(data, ctx.OutputPool + ctx.Position, take);
    data += take;
    length -= take;
    ctx.Position += take;
    if (ctx.Position == kPrngPoolSize) {
      PrngRefresh(ctx);
      ctx.Position = 0;
    }
  }
}

void PrngWipe(TPrngContext& ctx) noexcept { SecureWipe(&ctx, sizeof ctx); }

uint32_t CollectEntropy(uint8_t* buffer, uint32_t length) noexcept {
  // steady_clock is the performance counter on Windows and the monotonic clock on POSIX.
  const uint64_t value = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
  uint8_t bytes[8];
  StoreLE64(bytes, value);
  const uint32_t n = length < 8 ? length : 8;
  std::memcpy(buffer, bytes, n);
  return n;
}

}  // namespace kv
