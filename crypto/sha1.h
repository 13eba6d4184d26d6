// SHA-1 (FIPS 180-4) with its compression function exposed for the salt generator.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kv {

inline constexpr uint32_t kSha1BlockSize = 64;
inline constexpr uint32_t kSha1DigestSize = 20;

struct Sha1Context {
  uint32_t Count[2];   // message bytes hashed so far: low word, high word
  uint32_t Hash[5];    // chaining value H0..H4
  uint8_t Buffer[64];  // current partial block, bytes in message order
};

void Sha1Begin(Sha1Context& ctx) noexcept;
void Sha1Hash(const uint8_t* data, uint32_t length, Sha1Context& ctx) noexcept;
void Sha1End(uint8_t digest[20], Sha1Context& ctx) noexcept;
// One compression of ctx.Buffer into ctx.Hash: no padding, no counting.
void Sha1Compress(Sha1Context& ctx) noexcept;

// The compression over `blocks` consecutive 64-byte blocks, through SHA-NI when it is active.
void Sha1CompressBlocks(uint32_t hash[5], const uint8_t* data, size_t blocks) noexcept;

// The portable compression over one block given as 16 words already in big-endian order.
void Sha1CompressWordsPortable(uint32_t hash[5], const uint32_t w[16]) noexcept;

}  // namespace kv
