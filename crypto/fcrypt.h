// The authenticated AES file cipher of the WinZip AES format (AE-1/AE-2): PBKDF2-HMAC-SHA1 with 1000
// iterations derives the AES key, the HMAC key and a 2-byte password verifier from password and salt;
// data run through AES in counter mode (64-bit little-endian block counter, first block 1); the
// ciphertext is authenticated with HMAC-SHA1, truncated to 10 bytes.
#pragma once

#include <cstdint>

#include "crypto/aes.h"
#include "crypto/hmac_sha1.h"

namespace kv {

inline constexpr int32_t kFCryptPasswordTooLong = -100;
inline constexpr int32_t kFCryptBadMode = -101;
inline constexpr uint32_t kFCryptMaxPassword = 128;
inline constexpr uint32_t kFCryptIterations = 1000;
inline constexpr uint32_t kFCryptVerifierLength = 2;
inline constexpr uint32_t kFCryptMacLength = 10;
inline constexpr int32_t kFCryptMinMode = 1;
inline constexpr int32_t kFCryptMaxMode = 3;

// Mode 1, 2, 3: AES-128/192/256.
constexpr uint32_t FCryptKeyLength(int32_t mode) { return 8 * static_cast<uint32_t>(mode) + 8; }
constexpr uint32_t FCryptSaltLength(int32_t mode) { return 4 * static_cast<uint32_t>(mode) + 4; }
inline constexpr uint32_t kFCryptMaxSaltLength = FCryptSaltLength(kFCryptMaxMode);

struct TFCryptContext {
  uint8_t Nonce[16];       // counter block: bytes 0..7 a little-endian block counter, 8..15 zero
  uint8_t EncrBuffer[16];  // key stream block: AES of the counter block
  AesContext Aes;          // the AES key schedule
  HmacContext Auth;        // HMAC-SHA1 under the authentication key, absorbing the ciphertext
  uint32_t EncrPos;        // key stream bytes used, 0..16; 16: the next byte needs a new block
};

// Derives the keys for a new stream (salt of FCryptSaltLength(mode) bytes) and writes the 2-byte
// verifier. Returns 0, kFCryptPasswordTooLong (checked first) or kFCryptBadMode; on failure the
// context is untouched.
int32_t FCryptInit(int32_t mode, const uint8_t* password, uint32_t passwordLength, const uint8_t* salt,
                   uint8_t verifier[2], TFCryptContext& ctx) noexcept;
// Bytes of key material a mode derives: the AES key, the HMAC key and the verifier (34, 50, 66).
inline constexpr uint32_t FCryptMaterialLength(int32_t mode) {
  return 2 * FCryptKeyLength(mode) + kFCryptVerifierLength;
}
inline constexpr uint32_t kFCryptMaxMaterialLength = FCryptMaterialLength(kFCryptMaxMode);
// The derivation of FCryptInit alone: material of FCryptMaterialLength(mode) bytes. Same checks and
// results as FCryptInit.
int32_t FCryptDeriveMaterial(int32_t mode, const uint8_t* password, uint32_t passwordLength, const uint8_t* salt,
                             uint8_t* material) noexcept;
// The rest of FCryptInit: the context and verifier from material derived earlier (mode 1..3).
void FCryptInitFromMaterial(int32_t mode, const uint8_t* material, uint8_t verifier[2], TFCryptContext& ctx) noexcept;
// In place: counter mode, then the ciphertext into the HMAC.
void FCryptEncrypt(uint8_t* data, uint32_t length, TFCryptContext& ctx) noexcept;
// In place: the ciphertext into the HMAC, then counter mode.
void FCryptDecrypt(uint8_t* data, uint32_t length, TFCryptContext& ctx) noexcept;
// Writes the 10-byte authentication code and returns 10. Does not clear the context.
uint32_t FCryptEnd(uint8_t code[10], TFCryptContext& ctx) noexcept;

// PBKDF2 (RFC 2898, 5.2) with HMAC-SHA1.
void Pbkdf2Sha1(const uint8_t* password, uint32_t passwordLength, const uint8_t* salt, uint32_t saltLength,
                uint32_t iterations, uint8_t* out, uint32_t outLength) noexcept;
// The same for `count` salts of one length and one password at once: out[i] receives the key of
// salts[i]. All their chains run side by side, which the vector code path turns into speed.
void Pbkdf2Sha1Batch(const uint8_t* password, uint32_t passwordLength, const uint8_t* const* salts,
                     uint32_t saltLength, uint32_t count, uint32_t iterations, uint8_t* const* out,
                     uint32_t outLength) noexcept;
// The same, every chain on the calling thread: for derivations that already run side by side on
// threads of their own (the key helper thread takes no share of them).
void Pbkdf2Sha1BatchHere(const uint8_t* password, uint32_t passwordLength, const uint8_t* const* salts,
                         uint32_t saltLength, uint32_t count, uint32_t iterations, uint8_t* const* out,
                         uint32_t outLength) noexcept;

}  // namespace kv
