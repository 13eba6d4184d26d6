// The operations of the WinZip AES format over (password, salt, key mode), the mode always given
// by the caller: the key mode rule, the derivation of a stream's key material (one salt, or a batch
// of salts side by side), the keys prepared ahead of the streams that use them, and where a stream
// takes its keys from. The cipher context a stream runs on is the file cipher's (fcrypt.h), set up
// from the material with FCryptInitFromMaterial.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "crypto/fcrypt.h"
#include "crypto/key_workers.h"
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
// batch, and the batch after it ahead while the first is in use. A batch is split across the
// reader's workers (SetWorkers): the caller and helper threads (key_workers.h) each derive a slice
// of its salts, the slices side by side in the vector lanes; a batch ahead goes to the helpers
// alone, and the caller derives what they have not begun when it needs one of its keys. With one
// worker every key is derived on the calling thread and no thread is woken. A prepared key is
// found by its salt and key mode together, so a key made for one mode never serves another, and
// each serves one stream. Holds its own copy of the password (at most 128 bytes); every copy of a
// secret is wiped when it is used, replaced or the cache is destroyed. Used by one thread at a
// time, except that Prepare, PrepareAhead, Has and Take may be called from several threads at once
// (the workers of members in hand take their keys while the reader prepares the next). Memory: two batches of at most kMaxBatch keys, about 23 KiB, whatever the archive.
class TAesKeyCache {
 public:
  // Salts a worker derives of a batch: enough chains to fill the vector lanes (mode 1 has two per
  // salt, mode 3 four).
  static constexpr uint32_t kPerWorker = 8;
  static constexpr int32_t kMaxWorkers = 16;
  static constexpr uint32_t kMaxBatch = kPerWorker * kMaxWorkers;

  TAesKeyCache(const void* password, size_t length);
  ~TAesKeyCache();  // drops what a batch ahead has not begun, waits for the rest, then wipes
  TAesKeyCache(const TAesKeyCache&) = delete;
  TAesKeyCache& operator=(const TAesKeyCache&) = delete;

  // Threads that derive a batch at once, the caller included (1 to kMaxWorkers; values outside
  // are brought inside). Default: the processors the process may run on. Applies from the next
  // batch on.
  void SetWorkers(int32_t workers) noexcept;
  int32_t Workers() const noexcept { return FWorkers; }
  // Salts a batch takes: kPerWorker for each worker.
  uint32_t BatchSize() const noexcept { return kPerWorker * static_cast<uint32_t>(FWorkers); }

  // Derives the keys of up to BatchSize() salts of mode (salt length FCryptSaltLength(mode)), in
  // place of every key prepared before; returns when they are all derived.
  void Prepare(int32_t mode, const uint8_t* const* salts, uint32_t count) noexcept;
  // The same for the streams after the current batch, derived on the helper threads while the
  // caller goes on (by the caller, before it returns, with one worker or no helper to be had).
  // They replace the batch prepared before the last one; the last one stays. A Take that needs
  // one of them derives what no helper has begun and waits for the rest. soon: the next batch
  // follows within a fraction of a millisecond (names decrypted one after another), so the helpers
  // wait for it a moment before they park.
  void PrepareAhead(int32_t mode, const uint8_t* const* salts, uint32_t count, bool soon = false) noexcept;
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
  // One batch's derivation, split into Parts slices of its salts, each enough chains for the widest
  // vector lanes (kSliceChains); threads claim slices until none is left, so a caller that joins a
  // batch ahead late still takes its share. A batch ahead is read by the helper threads, so it
  // lives here until finished or abandoned.
  struct TBatchJob {
    TAesPassword Password;
    int32_t Mode;
    uint32_t Count;
    uint32_t Parts;
    const uint8_t* Salts[kMaxBatch];
    uint8_t* Material[kMaxBatch];
  };
  static void DerivePart(void* arg, uint32_t part) noexcept;
  static constexpr uint32_t kSliceChains = 16;
  // Fills batch b with the salts and sets up job for them.
  void FillBatch(uint32_t b, int32_t mode, const uint8_t* const* salts, uint32_t count, TBatchJob& job) noexcept;
  int32_t Find(const uint8_t* salt, int32_t mode) const noexcept;  // index into FEntries, or -1
  TAesPassword Password() const noexcept;

  SecureBuffer FPassword;
  int32_t FWorkers = 1;
  // Two batches: the one in use and the one derived ahead of it. FNewest is the batch prepared last;
  // while FAhead is active it is still being derived by the helpers.
  TEntry FEntries[2 * kMaxBatch] = {};
  uint32_t FCount[2] = {};
  uint32_t FNewest = 0;
  TBatchJob FAheadJob = {};
  TKeyWork FAhead;
  // Held by Prepare, PrepareAhead, Has and Take.
  mutable std::mutex FLock;
};

// Where a stream takes its keys from: the key prepared for its salt and mode when a cache has one,
// else a derivation of its own from the password (with a cache, on the calling thread alone: the
// cache's helpers may be deriving beside it).
struct TAesKeySource {
  TAesPassword Password;
  TAesKeyCache* Prepared = nullptr;

  // FCryptMaterialLength(mode) bytes of key material for salt in mode (valid).
  void Material(const uint8_t* salt, int32_t mode, uint8_t* material) const noexcept;
};

}  // namespace kv
