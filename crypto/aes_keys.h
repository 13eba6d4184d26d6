// The operations of the WinZip AES format over (password, salt, key mode), the mode always given
// by the caller: the key mode rule, the derivation of a stream's key material (one salt, or a batch
// of salts side by side), the keys prepared ahead of the streams that use them, and where a stream
// takes its keys from. The cipher context a stream runs on is the file cipher's (fcrypt.h), set up
// from the material with FCryptInitFromMaterial.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/fcrypt.h"
#include "crypto/secure_buffer.h"

namespace kv {

// Which check of an encrypted stream did not match: the password verifier behind the salt, or the
// authentication code behind the body.
enum class TAesCheckFailure : uint8_t { cfNone, cfPasswordCheck, cfAuthentication };

// A password as the derivation sees it: at most kFCryptMaxPassword bytes, owned by the caller.
struct TAesPassword {
  const uint8_t* Data = nullptr;
  uint32_t Length = 0;
};

// The key mode rule: 1, 2 or 3 is the mode; any other value picks one from the password's length
// in bytes: < 32 gives 1, < 48 gives 2, else 3.
int32_t AesKeyModeFor(int32_t requested, size_t passwordLength) noexcept;
inline constexpr bool AesValidMode(int32_t mode) { return mode >= kFCryptMinMode && mode <= kFCryptMaxMode; }
// Salt and verifier: 10, 14 or 18 bytes.
inline constexpr int32_t AesHeaderSize(int32_t mode) {
  return static_cast<int32_t>(FCryptSaltLength(mode) + kFCryptVerifierLength);
}

// The key material (FCryptMaterialLength(mode) bytes) of count salts of one mode at once:
// materials[i] receives the material of salts[i]. mode must be valid.
void AesDeriveMaterials(const TAesPassword& password, int32_t mode, const uint8_t* const* salts, uint32_t count,
                        uint8_t* const* materials) noexcept;

// Ends a stream read with ctx: true when stored (10 bytes) is its authentication code. Every byte
// is compared whatever the first difference, so the time taken does not tell where it is. ctx is
// wiped: the stream's keys go.
bool AesCodeMatches(TFCryptContext& ctx, const uint8_t* stored) noexcept;

// Keys of several streams derived before the streams are read: a reader that knows the salts of
// the next streams (the member names of a directory, the members ahead) prepares their keys in one
// batch, which runs their derivations side by side, and the batch after it on the key helper
// thread while the first is in use. A prepared key is found by its salt and key mode together, so
// a key made for one mode never serves another, and each serves one stream. Holds its own copy of
// the password (at most 128 bytes); every copy of a secret is wiped when it is used, replaced or
// the cache is destroyed. Used by one thread at a time.
class TAesKeyCache {
 public:
  static constexpr uint32_t kBatch = 8;

  TAesKeyCache(const void* password, size_t length);
  ~TAesKeyCache();  // waits for a batch still being derived, then wipes
  TAesKeyCache(const TAesKeyCache&) = delete;
  TAesKeyCache& operator=(const TAesKeyCache&) = delete;

  // Derives the keys of up to kBatch salts of mode (salt length FCryptSaltLength(mode)), in place
  // of every key prepared before.
  void Prepare(int32_t mode, const uint8_t* const* salts, uint32_t count) noexcept;
  // The same for the streams after the current batch, derived on the key helper thread while the
  // caller goes on (by the caller when there is no helper). They replace the batch prepared before
  // the last one; the last one stays. A Take that needs one of them waits for it.
  void PrepareAhead(int32_t mode, const uint8_t* const* salts, uint32_t count) noexcept;
  // Whether a key for this salt in this mode is prepared (or being derived ahead).
  bool Has(const uint8_t* salt, int32_t mode) const noexcept;
  // Moves the prepared key of (salt, mode) to material and forgets it; false when there is none.
  bool Take(const uint8_t* salt, int32_t mode, uint8_t* material) noexcept;

 private:
  struct TEntry {
    int32_t Mode;
    bool Ready;  // Salt and Mode are set; Material is derived unless its batch is still running
    uint8_t Salt[kFCryptMaxSaltLength];
    uint8_t Material[kFCryptMaxMaterialLength];
  };
  // What the helper thread needs for a batch derived ahead; it lives here until waited for.
  struct TAheadJob {
    TAesPassword Password;
    int32_t Mode;
    const uint8_t* Salts[kBatch];
    uint32_t Count;
    uint8_t* Material[kBatch];
  };
  static void RunAheadJob(void* arg) noexcept;
  // Fills batch b with the salts and returns the places of their keys.
  void FillBatch(uint32_t b, int32_t mode, const uint8_t* const* salts, uint32_t count, uint8_t** material) noexcept;
  void FinishAhead() noexcept;  // waits for the batch on the helper thread, if any
  int32_t Find(const uint8_t* salt, int32_t mode) const noexcept;  // index into FEntries, or -1
  TAesPassword Password() const noexcept;

  SecureBuffer FPassword;
  // Two batches: the one in use and the one derived ahead of it. FNewest is the batch prepared last;
  // FAheadRunning says it is still being derived on the helper thread.
  TEntry FEntries[2 * kBatch] = {};
  uint32_t FNewest = 0;
  bool FAheadRunning = false;
  TAheadJob FAheadJob = {};
};

// Where a stream takes its keys from: the key prepared for its salt and mode when a cache has one,
// else a derivation of its own from the password.
struct TAesKeySource {
  TAesPassword Password;
  TAesKeyCache* Prepared = nullptr;

  // FCryptMaterialLength(mode) bytes of key material for salt in mode (valid).
  void Material(const uint8_t* salt, int32_t mode, uint8_t* material) const noexcept;
};

}  // namespace kv
