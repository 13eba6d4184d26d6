// AES block encryption (FIPS-197) with 128-, 192- and 256-bit keys. Only the forward direction
// exists: counter mode uses it for encryption and decryption alike.
//
// Two implementations of the bulk operations: the table-driven one (aes_table.cpp), which runs
// everywhere but is not constant-time (its table lookups are indexed by key and data bytes, so
// their timing through the cache can reveal them to code sharing the processor), and AES-NI
// (aes_ni.h), which is. AesSetEncryptKey chooses one and stores it in the context.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kv {

inline constexpr uint32_t kAesBlockSize = 16;

struct TAesImpl;

struct AesContext {
  // Expanded key; 44, 52 or 60 words are used. Each word holds four schedule bytes, the first byte
  // in the most significant position.
  uint32_t RoundKeys[64];
  uint32_t Rounds;  // 10, 12 or 14; 0 after a rejected key length
  uint32_t Flags;   // bit 0: an encryption key schedule is present
  // The bulk operations, chosen by AesSetEncryptKey; a context never keyed runs the table-driven
  // code.
  const TAesImpl* Impl;
};

inline constexpr uint32_t kAesHasEncryptKey = 1;

// One implementation of the bulk operations (contracts at AesEncryptBlocks and AesCtrXorBlocks).
struct TAesImpl {
  const char* Name;
  void (*EncryptBlocks)(const AesContext& ctx, const uint8_t* in, uint8_t* out, size_t blocks) noexcept;
  void (*CtrXorBlocks)(const AesContext& ctx, uint8_t counter[16], uint8_t* data, size_t blocks) noexcept;
};

// The table-driven implementation (not constant-time, see above).
const TAesImpl& AesTableImpl() noexcept;

// keyLength in bytes (16, 24, 32) or bits (128, 192, 256). Returns 1; 0 for any other length,
// which leaves the context without a key (Rounds 0). On success the context also receives the
// implementation of the bulk operations: AES-NI when the processor has it and it is active (see
// cpu_features.h), else the table-driven one. It keeps that choice until it is keyed again.
int AesSetEncryptKey(const uint8_t* key, uint32_t keyLength, AesContext& ctx) noexcept;

// Returns 1; 0 with out untouched when ctx holds no key schedule. in and out may be the same.
// Always the table-driven code; the bulk operations below run through ctx.Impl.
int AesEncryptBlock(const uint8_t in[16], uint8_t out[16], const AesContext& ctx) noexcept;

// Many blocks at once (ECB). ctx must hold a key schedule.
void AesEncryptBlocks(const AesContext& ctx, const uint8_t* in, uint8_t* out, size_t blocks) noexcept;

// Counter mode over whole blocks, in place. For each block: the 64-bit little-endian counter in
// counter[0..7] is incremented (wrapping, never carrying into byte 8), the counter block is
// encrypted and the result XORed into the data. counter keeps the last value.
void AesCtrXorBlocks(const AesContext& ctx, uint8_t counter[16], uint8_t* data, size_t blocks) noexcept;

// Adds 1 to the counter in bytes 0..7, least significant byte first; bytes 8..15 are not touched.
inline void AesCtrIncrement(uint8_t counter[16]) noexcept {
  for (int i = 0; i < 8; ++i) {
    if (++counter[i] != 0) break;
  }
}

}  // namespace kv
