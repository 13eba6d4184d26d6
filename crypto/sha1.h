// SHA-1 (FIPS 180-4) with its compression function exposed for the salt generator.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kv {

inline constexpr uint32_t kSha1BlockSize = 64;
inline constexpr uint32_t kSha1DigestSize = 20;

// One implementation of the compression: `blocks` consecutive 64-byte blocks into hash.
struct TSha1Impl {
  const char* Name;
  void (*CompressBlocks)(uint32_t hash[5], const uint8_t* data, size_t blocks) noexcept;
};

struct Sha1Context {
  uint32_t Count[2];   // message bytes hashed so far: low word, high word
  uint32_t Hash[5];    // chaining value H0..H4
  uint8_t Buffer[kSha1BlockSize];  // current partial block, bytes in message order
  // The compression, chosen by Sha1Begin; a context never begun runs the portable one.
  const TSha1Impl* Impl;
};

// The compression the active processor features select (see cpu_features.h): SHA-NI when the
// processor has it and it is on, else the portable code. Sha1Begin stores it in the context; other
// callers of the raw compression choose once and keep the choice.
const TSha1Impl& Sha1ChooseImpl() noexcept;
const TSha1Impl& Sha1PortableImpl() noexcept;

// Also chooses the compression (Sha1ChooseImpl).
void Sha1Begin(Sha1Context& ctx) noexcept;
void Sha1Hash(const uint8_t* data, uint32_t length, Sha1Context& ctx) noexcept;
void Sha1End(uint8_t digest[20], Sha1Context& ctx) noexcept;
// One compression of ctx.Buffer into ctx.Hash: no padding, no counting.
void Sha1Compress(Sha1Context& ctx) noexcept;

// The portable compression over one block given as 16 words already in big-endian order.
void Sha1CompressWordsPortable(uint32_t hash[5], const uint32_t w[16]) noexcept;

}  // namespace kv
