// HMAC-SHA1 (RFC 2104) with an incremental key and data interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/sha1.h"

namespace kv {

// KeyLength value that marks the data phase.
inline constexpr uint32_t kHmacDataPhase = 0xFFFFFFFFu;
// The bytes XORed into the key block before the inner and the outer hash (RFC 2104).
inline constexpr uint8_t kHmacInnerPad = 0x36;
inline constexpr uint8_t kHmacOuterPad = 0x5C;

struct HmacContext {
  uint8_t Key[kSha1BlockSize];  // key bytes so far; in the data phase the key XOR the inner or outer pad
  Sha1Context Hash;     // a long key during the key phase, then the inner or outer message
  uint32_t KeyLength;   // key bytes received so far, or kHmacDataPhase
};

// Clears the whole state: key phase, no key bytes.
void HmacSha1Begin(HmacContext& ctx) noexcept;
// Adds key bytes (any number of calls). Returns 0, or -1 without any change in the data phase.
int HmacSha1Key(const uint8_t* key, uint32_t length, HmacContext& ctx) noexcept;
// Ends the key phase on the first call, then absorbs data.
void HmacSha1Data(const uint8_t* data, uint32_t length, HmacContext& ctx) noexcept;
// Writes the first outLength (<= 20) bytes of the HMAC value.
void HmacSha1End(uint8_t* out, uint32_t outLength, HmacContext& ctx) noexcept;

// One implementation of the inner loop of PBKDF2 over `lanes` independent chains. innerState and
// outerState are the SHA-1 chaining values after the key XOR inner pad and the key XOR outer pad
// blocks. For each lane, `count` times: u = HMAC(u) (u as five big-endian words of the 20-byte
// value), t ^= u.
struct THmacLanesImpl {
  const char* Name;
  void (*Iterate)(const uint32_t innerState[5], const uint32_t outerState[5], uint32_t (*u)[5], uint32_t (*t)[5],
                  size_t lanes, uint32_t count) noexcept;
};

// The implementations a derivation runs its chains through: a vector one (AVX-512 or AVX2) for
// batches of at least WideFrom chains, and one that takes a chain or two at a time (SHA-NI or the
// portable code) for smaller ones.
struct THmacLanes {
  const THmacLanesImpl* Wide = nullptr;  // null: no vector path
  size_t WideFrom = 0;
  const THmacLanesImpl* Narrow = nullptr;

  void Iterate(const uint32_t innerState[5], const uint32_t outerState[5], uint32_t (*u)[5], uint32_t (*t)[5],
               size_t lanes, uint32_t count) const noexcept {
    (Wide != nullptr && lanes >= WideFrom ? Wide : Narrow)->Iterate(innerState, outerState, u, t, lanes, count);
  }
};

// The implementations the active processor features select (see cpu_features.h). A derivation
// chooses once, when it starts, and keeps the choice for all its chains.
THmacLanes HmacSha1ChooseLanes() noexcept;

}  // namespace kv
