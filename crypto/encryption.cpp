// Password-based AES stream encryption (see encryption.h).
#include "crypto/encryption.h"

#include <algorithm>
#include <cstring>

#include "crypto/lane_helper.h"

namespace kv {

namespace {

// The authentication code is computed into, and read into, zeroed areas of this size and the whole
// areas are compared.
constexpr size_t kCodeArea = 32;

// Without a valid key mode the password length picks one: from these lengths on, mode 2 and mode 3.
constexpr size_t kMode2PasswordLength = 32;
constexpr size_t kMode3PasswordLength = 48;

// Compares all n bytes whatever the first difference, so the time taken does not tell where it is.
bool SameBytes(const uint8_t* a, const uint8_t* b, size_t n) noexcept {
  uint8_t diff = 0;
  for (size_t i = 0; i < n; ++i) diff |= static_cast<uint8_t>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

TCrypt::TCrypt(const RawByteString& Password, int32_t AMode, int32_t ABufSize) {
  std::memset(&FCryptCtx, 0, sizeof FCryptCtx);
  FPwd.Assign(Password.data(), std::min<size_t>(Password.size(), kFCryptMaxPassword));
  // A buffer of 0 bytes could never move a stream loop forward.
  CBufSize = static_cast<uint32_t>(std::max<int32_t>(ABufSize, 1));
  CBuffer.Resize(CBufSize);
  SetKeyMode(AMode);
}

TCrypt::~TCrypt() { WipeCipher(); }

void TCrypt::WipeCipher() noexcept { SecureWipe(&FCryptCtx, sizeof FCryptCtx); }

void TCrypt::SetKeyMode(int32_t AMode) {
  if (AMode >= kFCryptMinMode && AMode <= kFCryptMaxMode) {
    FMode = AMode;
  } else {
    const size_t len = FPwd.size();
    FMode = len < kMode2PasswordLength ? 1 : (len < kMode3PasswordLength ? 2 : 3);
  }
}

int32_t TCrypt::GetHeaderSize() const { return static_cast<int32_t>(FCryptSaltLength(FMode) + kFCryptVerifierLength); }

TEncryption::TEncryption(const RawByteString& Password, int32_t AMode, int32_t ABufSize)
    : TCrypt(Password, AMode, ABufSize) {
  PrngInit(CollectEntropy, FPrngCtx);
}

TEncryption::~TEncryption() {
  FinishAhead();
  PrngWipe(FPrngCtx);
  SecureWipe(FPrepared, sizeof FPrepared);
}

void TEncryption::FillBatch(uint32_t b, const uint8_t* const* salts, uint32_t count, uint8_t** material) noexcept {
  TPreparedKey* batch = FPrepared + b * kMaxPreparedKeys;
  SecureWipe(batch, kMaxPreparedKeys * sizeof(TPreparedKey));
  const uint32_t saltLength = FCryptSaltLength(FMode);
  for (uint32_t i = 0; i < count; ++i) {
    batch[i].Mode = FMode;
    std::memcpy(batch[i].Salt, salts[i], saltLength);
    material[i] = batch[i].Material;
  }
}

void TEncryption::PrepareKeys(const uint8_t* const* salts, uint32_t count) noexcept {
  FinishAhead();
  SecureWipe(FPrepared, sizeof FPrepared);
  FNewest = 0;
  if (count > kMaxPreparedKeys) count = kMaxPreparedKeys;
  if (count == 0 || FPwd.size() > kFCryptMaxPassword) return;
  uint8_t* material[kMaxPreparedKeys];
  FillBatch(0, salts, count, material);
  Pbkdf2Sha1Batch(FPwd.data(), static_cast<uint32_t>(FPwd.size()), salts, FCryptSaltLength(FMode), count,
                  kFCryptIterations, material, FCryptMaterialLength(FMode));
  for (uint32_t i = 0; i < count; ++i) FPrepared[i].Ready = true;
}

void TEncryption::RunAheadJob(void* arg) noexcept {
  const auto* job = static_cast<const TAheadJob*>(arg);
  Pbkdf2Sha1Batch(job->Password, job->PasswordLength, job->Salts, job->SaltLength, job->Count, kFCryptIterations,
                  job->Material, job->MaterialLength);
}

void TEncryption::PrepareKeysAhead(const uint8_t* const* salts, uint32_t count) noexcept {
  FinishAhead();
  if (count > kMaxPreparedKeys) count = kMaxPreparedKeys;
  // the batch before the last one makes room
  const uint32_t b = 1 - FNewest;
  FNewest = b;
  if (count == 0 || FPwd.size() > kFCryptMaxPassword) {
    SecureWipe(FPrepared + b * kMaxPreparedKeys, kMaxPreparedKeys * sizeof(TPreparedKey));
    return;
  }
  FillBatch(b, salts, count, FAheadJob.Material);
  FAheadJob.Password = FPwd.data();
  FAheadJob.PasswordLength = static_cast<uint32_t>(FPwd.size());
  FAheadJob.SaltLength = FCryptSaltLength(FMode);
  FAheadJob.Count = count;
  FAheadJob.MaterialLength = FCryptMaterialLength(FMode);
  for (uint32_t i = 0; i < count; ++i) FAheadJob.Salts[i] = FPrepared[b * kMaxPreparedKeys + i].Salt;
  if (StartOnHelper(&RunAheadJob, &FAheadJob, false)) {
    FAheadRunning = true;
  } else {
    RunAheadJob(&FAheadJob);  // no helper to be had: derived here, as PrepareKeys would
  }
  for (uint32_t i = 0; i < count; ++i) FPrepared[b * kMaxPreparedKeys + i].Ready = true;
}

void TEncryption::FinishAhead() noexcept {
  if (!FAheadRunning) return;
  WaitForHelper();
  FAheadRunning = false;
}

int32_t TEncryption::FindPreparedKey(const uint8_t* salt) const noexcept {
  const uint32_t saltLength = FCryptSaltLength(FMode);
  for (uint32_t i = 0; i < 2 * kMaxPreparedKeys; ++i) {
    const TPreparedKey& key = FPrepared[i];
    if (key.Ready && key.Mode == FMode && std::memcmp(key.Salt, salt, saltLength) == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

bool TEncryption::HasPreparedKey(const uint8_t* salt) const noexcept { return FindPreparedKey(salt) >= 0; }

bool TEncryption::WriteHeader(TStream& sDest) noexcept {
  try {
    const int32_t saltLength = static_cast<int32_t>(FCryptSaltLength(FMode));
    uint8_t salt[kFCryptMaxSaltLength];
    uint8_t verifier[kFCryptVerifierLength];
    PrngFill(salt, static_cast<uint32_t>(saltLength), FPrngCtx);
    WipeCipher();
    FCryptInit(FMode, FPwd.data(), static_cast<uint32_t>(FPwd.size()), salt, verifier, FCryptCtx);
    // A short write would leave a stream that cannot be read back.
    if (sDest.Write(salt, saltLength) != saltLength) return false;
    return sDest.Write(verifier, kFCryptVerifierLength) == static_cast<int32_t>(kFCryptVerifierLength);
  } catch (...) {
    return false;
  }
}

void TEncryption::EncryptBlock(uint8_t* Buffer, uint32_t BLen) noexcept { FCryptEncrypt(Buffer, BLen, FCryptCtx); }

bool TEncryption::WriteTrailer(TStream& sDest) noexcept {
  try {
    uint8_t code[kCodeArea] = {};
    FCryptEnd(code, FCryptCtx);
    WipeCipher();  // the stream is finished: its keys go
    return sDest.Write(code, kFCryptMacLength) == static_cast<int32_t>(kFCryptMacLength);
  } catch (...) {
    return false;
  }
}

bool TEncryption::EncryptStream(TStream& sSource, TStream& sDest, bool SpeedLimit) noexcept {
  if (!WriteHeader(sDest)) return false;
  try {
    int64_t total = 0;
    const int32_t bufSize = static_cast<int32_t>(CBufSize);
    for (;;) {
      const int32_t n = sSource.Read(CBuffer.data(), bufSize);
      if (n < 0) return false;
      total += n;
      if (FOnProgress) FOnProgress(TFileAction::acEncrypt, total, SpeedLimit);
      FCryptEncrypt(CBuffer.data(), static_cast<uint32_t>(n), FCryptCtx);
      if (n > 0 && sDest.Write(CBuffer.data(), n) != n) return false;
      if (static_cast<uint32_t>(n) < CBufSize) break;
    }
  } catch (...) {
    return false;
  }
  return WriteTrailer(sDest);
}

bool TEncryption::ReadHeader(TStream& sSource) noexcept {
  FCheckFailure = TCheckFailure::cfNone;
  try {
    const int32_t saltLength = static_cast<int32_t>(FCryptSaltLength(FMode));
    uint8_t salt[kFCryptMaxSaltLength];
    uint8_t expected[kFCryptVerifierLength];
    uint8_t stored[kFCryptVerifierLength];
    if (sSource.Read(salt, saltLength) != saltLength) return false;
    WipeCipher();
    const int32_t prepared = FindPreparedKey(salt);
    if (prepared >= 0) {
      // a key of the batch still being derived ahead: wait for it
      if (FAheadRunning && static_cast<uint32_t>(prepared) / kMaxPreparedKeys == FNewest) FinishAhead();
      FCryptInitFromMaterial(FMode, FPrepared[prepared].Material, expected, FCryptCtx);
      SecureWipe(&FPrepared[prepared], sizeof FPrepared[prepared]);
    } else {
      FCryptInit(FMode, FPwd.data(), static_cast<uint32_t>(FPwd.size()), salt, expected, FCryptCtx);
    }
    if (sSource.Read(stored, kFCryptVerifierLength) != static_cast<int32_t>(kFCryptVerifierLength)) return false;
    if (stored[0] == expected[0] && stored[1] == expected[1]) return true;
    FCheckFailure = TCheckFailure::cfPasswordCheck;
    return false;
  } catch (...) {
    return false;
  }
}

void TEncryption::DecryptBlock(uint8_t* Buffer, uint32_t BLen) noexcept { FCryptDecrypt(Buffer, BLen, FCryptCtx); }

bool TEncryption::ReadTrailer(TStream& sSource) noexcept {
  try {
    uint8_t expected[kCodeArea] = {};
    uint8_t stored[kCodeArea] = {};
    FCryptEnd(expected, FCryptCtx);
    WipeCipher();  // the stream is finished: its keys go
    // A truncated code must not pass by matching zero bytes of the area.
    if (sSource.Read(stored, kFCryptMacLength) != static_cast<int32_t>(kFCryptMacLength)) return false;
    if (SameBytes(expected, stored, sizeof expected)) return true;
    FCheckFailure = TCheckFailure::cfAuthentication;
    return false;
  } catch (...) {
    return false;
  }
}

bool TEncryption::DecryptStream(TStream& sSource, TStream* sDest, int64_t SLength, bool SpeedLimit) noexcept {
  // Too short to hold header and code: nothing to decrypt.
  if (SLength < static_cast<int64_t>(GetHeaderSize()) + GetTrailerSize()) return false;
  if (!ReadHeader(sSource)) return false;
  try {
    int64_t remaining = SLength - GetHeaderSize() - GetTrailerSize();
    int64_t total = 0;
    do {
      const int32_t want = static_cast<int32_t>(std::min<int64_t>(CBufSize, remaining));
      const int32_t n = sSource.Read(CBuffer.data(), want);
      if (n < 0) return false;
      total += n;
      if (FOnProgress) FOnProgress(TFileAction::acDecrypt, total, SpeedLimit);
      FCryptDecrypt(CBuffer.data(), static_cast<uint32_t>(n), FCryptCtx);
      if (n > 0) {
        if (sDest != nullptr && sDest->Write(CBuffer.data(), n) != n) return false;
        remaining -= n;
      } else if (remaining > 0) {
        return false;  // the source ran dry before the end of the body
      }
    } while (remaining > 0);
  } catch (...) {
    return false;
  }
  return ReadTrailer(sSource);
}

}  // namespace kv
