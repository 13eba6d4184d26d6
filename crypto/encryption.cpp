// Password-based AES stream encryption (see encryption.h).
#include "crypto/encryption.h"

#include <algorithm>
#include <cstring>

namespace kv {

namespace {

// The authentication code is computed into a zeroed area of this size.
constexpr size_t kCodeArea = 32;

}  // namespace

TCrypt::TCrypt(const RawByteString& Password, int32_t AMode, int32_t ABufSize) {
  std::memset(&FCryptCtx, 0, sizeof FCryptCtx);
  FPwd.Assign(Password.data(), std::min<size_t>(Password.size(), kFCryptMaxPassword));
  // A buffer of 0 bytes could never move a stream loop forward.
  CBufSize = static_cast<uint32_t>(std::max<int32_t>(ABufSize, 1));
  CBuffer.Resize(CBufSize);
  // Must follow the password copy, because the rule for other modes reads the length of FPwd.
  SetKeyMode(AMode);
}

TCrypt::~TCrypt() { WipeCipher(); }

void TCrypt::WipeCipher() noexcept { SecureWipe(&FCryptCtx, sizeof FCryptCtx); }

void TCrypt::SetKeyMode(int32_t AMode) { FMode = ModeFor(AMode); }

int32_t TCrypt::ModeFor(int32_t AMode) const noexcept { return AesKeyModeFor(AMode, FPwd.size()); }

int32_t TCrypt::GetHeaderSize() const { return static_cast<int32_t>(FCryptSaltLength(FMode) + kFCryptVerifierLength); }

TEncryption::TEncryption(const RawByteString& Password, int32_t AMode, int32_t ABufSize)
    : TCrypt(Password, AMode, ABufSize) {
  PrngInit(CollectEntropy, FPrngCtx);
}

TEncryption::~TEncryption() { PrngWipe(FPrngCtx); }

// Built anew on each call, so it carries the key cache that was set last.
TAesKeySource TEncryption::Keys() const noexcept {
  return {{FPwd.data(), static_cast<uint32_t>(FPwd.size())}, FKeyCache};
}

std::unique_ptr<TAesReadStage> TEncryption::OpenReadStage(TStream& source, int64_t length, int32_t AMode,
                                                          TAesReadStage::TOptions options) {
  // The stage gets a pointer to a member of this object, so the object has to outlive the stage. A
  // NoteFailure given by the caller is replaced.
  options.NoteFailure = &FCheckFailure;
  return std::make_unique<TAesReadStage>(source, length, ModeFor(AMode), Keys(), options);
}

bool TEncryption::WriteHeader(TStream& sDest) noexcept {
  try {
    const int32_t saltLength = static_cast<int32_t>(FCryptSaltLength(FMode));
    uint8_t salt[kFCryptMaxSaltLength];
    uint8_t verifier[kFCryptVerifierLength];
    // Each stream needs a fresh salt: with the same password and mode, a repeated salt would give
    // the same keys and so the same counter-mode key stream.
    PrngFill(salt, static_cast<uint32_t>(saltLength), FPrngCtx);
    WipeCipher();
    // Keys the context and also produces the verifier, so it has to run before the header is
    // written.
    FCryptInit(FMode, FPwd.data(), static_cast<uint32_t>(FPwd.size()), salt, verifier, FCryptCtx);
    // A short write would leave a stream that cannot be read back.
    if (sDest.Write(salt, saltLength) != saltLength) return false;
    return sDest.Write(verifier, kFCryptVerifierLength) == static_cast<int32_t>(kFCryptVerifierLength);
  } catch (...) {
    return false;
  }
}

// Works in place and carries the cipher and authentication state from call to call. WriteHeader
// must have keyed the context, and WriteTrailer ends the stream.
void TEncryption::EncryptBlock(uint8_t* Buffer, uint32_t BLen) noexcept { FCryptEncrypt(Buffer, BLen, FCryptCtx); }

bool TEncryption::WriteTrailer(TStream& sDest) noexcept {
  try {
    uint8_t code[kCodeArea] = {};
    // The code comes out of the state in the context, so it must be taken before the wipe. Only
    // the first kFCryptMacLength bytes of the area are written out.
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
      // Reports the running count before the data are encrypted and written. An empty source
      // reports 0 once, and a handler that throws makes the result false.
      if (FOnProgress) FOnProgress(TFileAction::acEncrypt, total, SpeedLimit);
      FCryptEncrypt(CBuffer.data(), static_cast<uint32_t>(n), FCryptCtx);
      if (n > 0 && sDest.Write(CBuffer.data(), n) != n) return false;
      // A read shorter than the buffer counts as the end, so the source must fill the buffer until
      // then. With 4096 bytes of buffer, 10000 bytes come as 4096, 4096 and 1808, while 8192 bytes
      // take a third read that returns 0.
      if (static_cast<uint32_t>(n) < CBufSize) break;
    }
  } catch (...) {
    return false;
  }
  return WriteTrailer(sDest);
}

bool TEncryption::ReadHeader(TStream& sSource) noexcept {
  // Cleared first, so that a short read below is not reported with the failed check of an earlier
  // stream.
  FCheckFailure = TCheckFailure::cfNone;
  try {
    const int32_t saltLength = static_cast<int32_t>(FCryptSaltLength(FMode));
    uint8_t salt[kFCryptMaxSaltLength];
    uint8_t expected[kFCryptVerifierLength];
    uint8_t stored[kFCryptVerifierLength];
    if (sSource.Read(salt, saltLength) != saltLength) return false;
    WipeCipher();
    uint8_t material[kFCryptMaxMaterialLength];
    Keys().Material(salt, FMode, material);
    FCryptInitFromMaterial(FMode, material, expected, FCryptCtx);
    SecureWipe(material, sizeof material);
    if (sSource.Read(stored, kFCryptVerifierLength) != static_cast<int32_t>(kFCryptVerifierLength)) return false;
    // Two bytes let about one wrong password in 65536 through, so true here does not prove the
    // password. The authentication code at the end of the stream decides.
    if (stored[0] == expected[0] && stored[1] == expected[1]) return true;
    FCheckFailure = TCheckFailure::cfPasswordCheck;
    return false;
  } catch (...) {
    return false;
  }
}

// Works in place on a context keyed by ReadHeader. The data are not confirmed until ReadTrailer
// has returned true.
void TEncryption::DecryptBlock(uint8_t* Buffer, uint32_t BLen) noexcept { FCryptDecrypt(Buffer, BLen, FCryptCtx); }

bool TEncryption::ReadTrailer(TStream& sSource) noexcept {
  uint8_t stored[kFCryptMacLength] = {};
  bool whole = false;
  try {
    // A truncated code must not pass by matching what was never read.
    whole = sSource.Read(stored, kFCryptMacLength) == static_cast<int32_t>(kFCryptMacLength);
  } catch (...) {
    whole = false;
  }
  // the stream is finished: its keys go, whatever the read did
  const bool matches = AesCodeMatches(FCryptCtx, stored);
  // Only a code that was read whole and differs is an authentication failure. A truncated one
  // gives false with no failed check noted.
  if (whole && !matches) FCheckFailure = TCheckFailure::cfAuthentication;
  return whole && matches;
}

bool TEncryption::DecryptStream(TStream& sSource, TStream* sDest, int64_t SLength, bool SpeedLimit) noexcept {
  try {
    // FMode is already 1, 2 or 3, so the key mode rule in OpenReadStage returns it unchanged.
    const auto stage = OpenReadStage(sSource, SLength, FMode,
                                     {.BlockSize = static_cast<int32_t>(CBufSize),
                                      .Progress = &FOnProgress,
                                      .SpeedLimit = SpeedLimit});
    // Nothing is copied unless the stage opens. The object's work buffer is lent to the copy, so
    // it cannot serve another stream meanwhile.
    return stage->Open() && stage->CopyTo(sDest, CBuffer.data(), CBufSize);
  } catch (...) {
    return false;  // no memory for the stage
  }
}

}  // namespace kv
