// Password-based AES stream encryption in the WinZip AES layout:
//   salt (8/12/16 bytes) | password verifier (2) | AES-CTR ciphertext (N) | HMAC-SHA1 code (10).
// One object serves any number of consecutive streams; it is used by one thread at a time.
// No exception ever leaves the stream operations: every failure is the result false.
// The object owns every secret it holds and wipes it: the password copy and the work buffer when it
// is destroyed, the cipher context (keys and authentication state) when a stream ends (trailer
// written or read), before the next stream is keyed and when it is destroyed, and prepared keys
// when they are used, replaced or the object is destroyed.
#pragma once

#include <cstdint>
#include <memory>

#include "crypto/callbacks.h"
#include "crypto/fcrypt.h"
#include "crypto/prng.h"
#include "crypto/secure_buffer.h"
#include "platform/stream.h"
#include "platform/text.h"

namespace kv {

class TCrypt {
 public:
  // Keeps a copy of the first 128 bytes of Password, allocates a work buffer of ABufSize (>= 1)
  // bytes and applies the key-mode rule to AMode.
  TCrypt(const RawByteString& Password, int32_t AMode, int32_t ABufSize);
  virtual ~TCrypt();  // wipes the password copy, the work buffer and the derived keys

  // 1, 2 or 3. Writing 1..3 sets it; any other value picks the mode from the password length:
  // < 32 bytes -> 1, < 48 -> 2, else 3.
  int32_t KeyMode() const { return FMode; }
  void SetKeyMode(int32_t AMode);
  int32_t GetHeaderSize() const;         // salt length + 2: 10, 14 or 18
  int32_t GetTrailerSize() const { return static_cast<int32_t>(kFCryptMacLength); }

 protected:
  // Wipes the cipher context: no key of an earlier stream stays behind (a shorter key does not
  // overwrite the whole schedule of a longer one).
  void WipeCipher() noexcept;

  int32_t FMode = 1;
  TFCryptContext FCryptCtx;
  SecureBuffer FPwd;
  uint32_t CBufSize;
  SecureBuffer CBuffer;
};

class TEncryption : public TCrypt {
 public:
  TEncryption(const RawByteString& Password, int32_t AMode, int32_t ABufSize);
  ~TEncryption() override;  // wipes the salt generator state

  bool WriteHeader(TStream& sDest) noexcept;
  void EncryptBlock(uint8_t* Buffer, uint32_t BLen) noexcept;
  bool WriteTrailer(TStream& sDest) noexcept;
  bool EncryptStream(TStream& sSource, TStream& sDest, bool SpeedLimit) noexcept;

  bool ReadHeader(TStream& sSource) noexcept;
  void DecryptBlock(uint8_t* Buffer, uint32_t BLen) noexcept;
  bool ReadTrailer(TStream& sSource) noexcept;
  // Which check of the last stream read did not match: its password verifier (ReadHeader) or its
  // authentication code (ReadTrailer); none after a stream that passed both or failed otherwise.
  enum class TCheckFailure : uint8_t { cfNone, cfPasswordCheck, cfAuthentication };
  TCheckFailure LastCheckFailure() const noexcept { return FCheckFailure; }
  // Before a stream that may fail ahead of its header: no earlier stream's failure is reported.
  void ForgetCheckFailure() noexcept { FCheckFailure = TCheckFailure::cfNone; }
  // sSource stands on the first salt byte; SLength is the whole encrypted stream (header and
  // trailer included). sDest may be null: the stream is then only checked. After true, sSource
  // has advanced by SLength and sDest received SLength - header - 10 bytes; after false, anything
  // written to sDest is invalid.
  bool DecryptStream(TStream& sSource, TStream* sDest, int64_t SLength, bool SpeedLimit) noexcept;

  const TFileProgressEvent& OnProgress() const { return FOnProgress; }
  void SetOnProgress(TFileProgressEvent handler) { FOnProgress = std::move(handler); }

  // Keys of several streams derived in one batch: a reader that knows the salts of the next
  // streams (member names of a directory) prepares their keys together, which runs their
  // derivations side by side, and ReadHeader then takes a prepared key instead of deriving one.
  static constexpr uint32_t kMaxPreparedKeys = 8;
  // Derives the keys of up to kMaxPreparedKeys salts of the current key mode's salt length, in
  // place of every key prepared before. Each prepared key serves one ReadHeader.
  void PrepareKeys(const uint8_t* const* salts, uint32_t count) noexcept;
  // Like PrepareKeys for the salts of the streams after the current batch, but derived on the key
  // helper thread while the caller goes on (by the caller itself when there is no helper). They
  // replace the batch prepared before the last one; the last one stays. ReadHeader waits for them
  // when it needs one that is not ready yet.
  void PrepareKeysAhead(const uint8_t* const* salts, uint32_t count) noexcept;
  // True when a key for this salt under the current key mode is prepared (or being derived ahead).
  bool HasPreparedKey(const uint8_t* salt) const noexcept;

 private:
  struct TPreparedKey {
    int32_t Mode;
    bool Ready;  // Salt and Mode are set; Material is derived unless its batch is still running
    uint8_t Salt[kFCryptMaxSaltLength];
    uint8_t Material[kFCryptMaxMaterialLength];
  };
  // What the helper thread needs for a batch derived ahead; it lives in the object until the batch
  // has been waited for.
  struct TAheadJob {
    const uint8_t* Password;
    uint32_t PasswordLength;
    const uint8_t* Salts[kMaxPreparedKeys];
    uint32_t SaltLength;
    uint32_t Count;
    uint8_t* Material[kMaxPreparedKeys];
    uint32_t MaterialLength;
  };
  static void RunAheadJob(void* arg) noexcept;
  // Fills batch b with the salts (current key mode) and returns the places of their keys.
  void FillBatch(uint32_t b, const uint8_t* const* salts, uint32_t count, uint8_t** material) noexcept;
  // Waits for the batch running on the helper thread, if any.
  void FinishAhead() noexcept;
  int32_t FindPreparedKey(const uint8_t* salt) const noexcept;  // index into FPrepared, or -1

  TPrngContext FPrngCtx;
  TFileProgressEvent FOnProgress;
  TCheckFailure FCheckFailure = TCheckFailure::cfNone;
  // Two batches: the one being used and the one derived ahead of it. FNewest is the batch prepared
  // last; FAheadRunning says it is still being derived on the helper thread.
  TPreparedKey FPrepared[2 * kMaxPreparedKeys] = {};
  uint32_t FNewest = 0;
  bool FAheadRunning = false;
  TAheadJob FAheadJob = {};
};

}  // namespace kv
