#include "workers/member_chain.h"

#include <algorithm>

#include "crypto/encryption.h"
#include "crypto/fcrypt.h"
#include "inflate/zstream.h"
#include "zipformat/format.h"

namespace kv {

namespace {

std::unique_ptr<TStream> OpenInflater(TStream& source, int64_t length) {
  return std::make_unique<TZDecompressionStream>(source, length, -15);  // raw deflate
}

bool InflaterEnded(TStream& stage) { return static_cast<TZDecompressionStream&>(stage).Ended(); }

constexpr TMemberMethod kMemberMethods[] = {
    {kMethodStored, nullptr, nullptr},
    {kMethodDeflated, OpenInflater, InflaterEnded},
};

TZipCause CauseOf(TAesCheckFailure failure) {
  switch (failure) {
    case TAesCheckFailure::cfPasswordCheck: return TZipCause::zcWrongPassword;
    case TAesCheckFailure::cfAuthentication: return TZipCause::zcNotAuthentic;
    default: return TZipCause::zcUnknown;
  }
}

}  // namespace

const TMemberMethod& MemberMethod(int32_t method, uint16_t fallback) {
  const TMemberMethod* other = &kMemberMethods[0];
  for (const TMemberMethod& row : kMemberMethods) {
    if (row.Method == method) return row;
    if (row.Method == fallback) other = &row;
  }
  return *other;
}

TMemberChain::TMemberChain(TStream& stored, const TZipFileInfo& info, TEncryption* decryptor)
    : FStored(stored),
      FInfo(info),
      FDecryptor(decryptor),
      FMethod(Encrypted() ? &MemberMethod(info.AesMethod, kMethodDeflated) : &MemberMethod(info.Method, kMethodStored)),
      FPlainLength(info.CSize) {}

TMemberChain::~TMemberChain() = default;

bool TMemberChain::Encrypted() const { return (FInfo.Flag & kFlagEncrypted) != 0; }

TZipEvent TMemberChain::OpenDecryption(const TDecryptOptions& options, TZipCause& cause) {
  cause = TZipCause::zcUnknown;
  const int32_t mode = FDecryptor->ModeFor(FInfo.KeyMode);
  const int64_t least = static_cast<int64_t>(FCryptSaltLength(mode) + kFCryptVerifierLength + kFCryptMacLength);
  // in the member's own key mode, whatever the decryptor's
  auto stage = FDecryptor->OpenReadStage(
      FStored, FInfo.CSize, FInfo.KeyMode,
      options.OnePass ? TAesReadStage::TOptions{.BlockSize = std::max<int32_t>(options.BlockSize, 4096)}
                      : TAesReadStage::TOptions{.BlockSize = options.BlockSize, .Progress = options.Progress,
                                                .SpeedLimit = true});
  const auto failed = [&] {
    cause = FInfo.CSize >= 0 && FInfo.CSize < least ? TZipCause::zcStoredTooShort : CauseOf(stage->CheckFailure());
    return TZipEvent::zeNotAuthentic;
  };
  if (options.OnePass) {
    if (!stage->Open()) return failed();
    FPlainLength = stage->Size();
    FDecrypt = std::move(stage);
    return TZipEvent::zeNone;
  }
  // Decrypted data are invalid until the authentication code has matched: they go to temporary
  // storage first and are decoded only after that.
  FStaging = options.Staging(FInfo.CSize);
  if (!stage->Open() || !stage->CopyTo(FStaging.get(), options.Buffer, options.BufferSize)) return failed();
  FPlainLength = FStaging->Size();
  FStaging->SetPosition(0);
  return TZipEvent::zeNone;
}

TStream& TMemberChain::Plain() {
  if (FDecrypt) return *FDecrypt;
  if (FStaging) return *FStaging;
  return FStored;
}

bool TMemberChain::Authenticate(TZipCause& cause) {
  cause = TZipCause::zcUnknown;
  if (!FDecrypt || FDecrypt->Finish()) return true;
  cause = CauseOf(FDecrypt->CheckFailure());
  return false;
}

TZipEvent TMemberChain::CheckDecryptedLength(int64_t limit) const {
  if (limit >= 0 && FPlainLength > limit) return TZipEvent::zeBeyondDeclaredSize;
  if (FInfo.SizesDeclared() && FPlainLength < FInfo.USize) return TZipEvent::zeDataDamaged;
  return TZipEvent::zeNone;
}

TZipEvent TMemberChain::CheckOutput(int64_t produced, bool ended, uint32_t crc) const {
  if (!Encrypted()) return crc != FInfo.Crc ? TZipEvent::zeCrcMismatch : TZipEvent::zeNone;
  // Authentic data may still be incomplete: a deflate stream cut short before its final block, or
  // less than the member declares, is no whole member.
  if (!ended || (FInfo.SizesDeclared() && produced != FInfo.USize)) return TZipEvent::zeDataDamaged;
  // AE-1 keeps the CRC-32 of the data beside the authentication code; AE-2's CRC field is unused.
  if (FInfo.AesVersion == 1 && crc != FInfo.Crc) return TZipEvent::zeCrcMismatch;
  return TZipEvent::zeNone;
}

}  // namespace kv
