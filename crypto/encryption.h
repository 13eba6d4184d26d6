// Password-based AES stream encryption in the WinZip AES layout:
//   salt (8/12/16 bytes) | password verifier (2) | AES-CTR ciphertext (N) | HMAC-SHA1 code (10).
// One object serves any number of consecutive streams; it is used by one thread at a time.
// No exception ever leaves the stream operations: every failure is the result false.
// A thin layer over the operations of aes_keys.h, which take the key mode as an argument, and the
// reading stage of aes_read_stage.h, through which every stream is decrypted.
// The object owns every secret it holds and wipes it: the password copy and the work buffer when it
// is destroyed, the cipher context (keys and authentication state) when a stream ends (trailer
// written or read), before the next stream is keyed and when it is destroyed. Keys prepared ahead
// live in the key cache (aes_keys.h), which wipes them when they are used, replaced or it is
// destroyed; a reading stage wipes its own context when its stream ends or it is destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "crypto/aes_keys.h"
#include "crypto/aes_read_stage.h"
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
  // The mode the rule gives for AMode with this password, the object's own mode left as it is.
  int32_t ModeFor(int32_t AMode) const noexcept;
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
  // Streams read through a stage of OpenReadStage count as well.
  using TCheckFailure = TAesCheckFailure;
  TCheckFailure LastCheckFailure() const noexcept { return FCheckFailure.load(std::memory_order_relaxed); }
  // Before a stream that may fail ahead of its header: no earlier stream's failure is reported.
  void ForgetCheckFailure() noexcept { FCheckFailure.store(TCheckFailure::cfNone, std::memory_order_relaxed); }
  // sSource stands on the first salt byte; SLength is the whole encrypted stream (header and
  // trailer included). sDest may be null: the stream is then only checked. After true, sSource
  // has advanced by SLength and sDest received SLength - header - 10 bytes; after false, anything
  // written to sDest is invalid. Read through a stage of OpenReadStage in the current key mode.
  bool DecryptStream(TStream& sSource, TStream* sDest, int64_t SLength, bool SpeedLimit) noexcept;

  const TFileProgressEvent& OnProgress() const { return FOnProgress; }
  void SetOnProgress(TFileProgressEvent handler) { FOnProgress = std::move(handler); }

  // Keys prepared ahead (a reader's): ReadHeader and the stages of OpenReadStage take the key
  // prepared for their salt and key mode from it, once, instead of deriving one. Null: every key is
  // derived. The cache must stay until it is replaced here.
  void SetKeyCache(TAesKeyCache* cache) noexcept { FKeyCache = cache; }
  // The reading stage of one stream of length bytes (header and code included) in the mode the key
  // mode rule gives for AMode, keyed with this object's password and key cache; this object's key
  // mode stays as it is. Its failed checks are noted here too (LastCheckFailure).
  std::unique_ptr<TAesReadStage> OpenReadStage(TStream& source, int64_t length, int32_t AMode,
                                               TAesReadStage::TOptions options);

 private:
  TAesKeySource Keys() const noexcept;

  TPrngContext FPrngCtx;
  TFileProgressEvent FOnProgress;
  std::atomic<TCheckFailure> FCheckFailure = TCheckFailure::cfNone;
  TAesKeyCache* FKeyCache = nullptr;
};

}  // namespace kv
