// The salt generator: two pools of 260 bytes stirred with the SHA-1 compression and refilled from
// an entropy function given when the generator starts.
#pragma once

#include <cstdint>

namespace kv {

inline constexpr uint32_t kPrngPoolSize = 260;  // 13 SHA-1 digests, at least 256 bytes

// Writes up to `length` bytes to buffer and returns how many (at least 1).
using TEntropyFunction = uint32_t (*)(uint8_t* buffer, uint32_t length);

struct TPrngContext {
  uint8_t RandomPool[kPrngPoolSize];  // mixed state, refilled with entropy at every refresh
  uint8_t OutputPool[kPrngPoolSize];  // bytes to hand out
  uint32_t Position;                  // output pool bytes already handed out, 0..260
  TEntropyFunction Entropy;
};

// Clears and seeds the generator: afterwards 260 output bytes are ready.
void PrngInit(TEntropyFunction entropy, TPrngContext& ctx) noexcept;
// Writes length pseudo-random bytes; consecutive calls continue one output sequence.
void PrngFill(uint8_t* data, uint32_t length, TPrngContext& ctx) noexcept;
// Overwrites the whole context with zeros.
void PrngWipe(TPrngContext& ctx) noexcept;

// The system's entropy function: the monotonic high-resolution clock (performance counter on
// Windows, nanoseconds on POSIX), min(length, 8) bytes of it, least significant byte first.
uint32_t CollectEntropy(uint8_t* buffer, uint32_t length) noexcept;

}  // namespace kv
