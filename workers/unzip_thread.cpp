#include "workers/unzip_thread.h"

#include <algorithm>
#include <memory>

#include "crypto/encryption.h"
#include "workers/member_chain.h"
#include "zipformat/format.h"

namespace kv {

TUnZipThread::TUnZipThread(const String& ASourceName, const String& ADestName, TEncryption* AEncryption,
                           bool ASuspend, int32_t ABufSize, TThreadPriority APriority)
    : TCopyThread(ASourceName, ADestName, ASuspend, ABufSize, APriority) {
  FCrypting = AEncryption;
  FErrFlag = kUnzipFamily;
}

void TUnZipThread::Execute() {
  RunAndFinish([this] { return StandaloneUnzip(); });
}

int32_t TUnZipThread::ExtractMember(const TZipFileInfo& Info, TStream* Dest) {
  if (FChain) return PumpMember(*FChain, Dest);
  return ExtractMemberFrom(*sSource, Info, Dest);
}

int32_t TUnZipThread::ExtractMemberFrom(TStream& ASource, const TZipFileInfo& Info, TStream* Dest) {
  TMemberChain chain(ASource, Info, FCrypting);
  return PumpMember(chain, Dest);
}

int32_t TUnZipThread::PumpMember(TMemberChain& AChain, TStream* Dest) {
  const TZipFileInfo& Info = AChain.Info();
  // No member produces more than it declares, whatever its data say. A local header of a member
  // with a data descriptor may declare nothing (sizes zero): then there is nothing to hold it to.
  FOutputLimit = !Info.SizesDeclared() ? -1 : Info.USize >= 0 ? Info.USize : 0;
  if (!AChain.Encrypted()) {
    DoProgress(TFileAction::acUnCompress, false, -Info.USize);
    // stored data are copied as USize bytes, others decoded from at most CSize
    const bool stored = AChain.Method().OpenStage == nullptr;
    int32_t code = PumpMethod(AChain.Method(), AChain.Plain(), Dest, stored ? Info.USize : Info.CSize, true);
    if (code == 0 && AChain.CheckOutput(FInflated, FInflateEnded, FCrc) != TZipEvent::zeNone)
      code = Fail(TZipEvent::zeCrcMismatch);
    return code;
  }

  if (!AChain.HasDecryptor()) return Fail(TZipEvent::zeNoPassword);
  DoProgress(TFileAction::acDecrypt, false, -Info.CSize);
  const bool onePass = FOnePass && Dest;
  TZipCause cause = TZipCause::zcUnknown;
  TMemberChain::TDecryptOptions options{
      .OnePass = onePass,
      .BlockSize = static_cast<int32_t>(FBufSize),
      .Progress = onePass ? nullptr : &AChain.Decryptor()->OnProgress(),
      .Staging = [this](int64_t size) { return NewTempStorage(size, u"encrypt.tmp"); },
      .Buffer = FBuffer.data(),
      .BufferSize = FBufSize};
  if (AChain.OpenDecryption(options, cause) != TZipEvent::zeNone) return Fail(TZipEvent::zeNotAuthentic, cause);
  const int64_t size = AChain.PlainLength();
  DoProgress(TFileAction::acUnCompress, false, onePass ? -Info.USize : -size);
  int32_t code = DecodeDecrypted(AChain, Dest, size, onePass);
  if (!onePass || code == RunCode(TZipEvent::zeCancelled)) return code;
  // After damaged data or too much output the rest is still authenticated: a member that is not
  // authentic fails as such, whatever its data did.
  if (!AChain.Authenticate(cause)) {
    FSysError = 0;  // what the data did is no longer the reason
    FSysErrMsg.clear();
    return Fail(TZipEvent::zeNotAuthentic, cause);
  }
  return code;
}

int32_t TUnZipThread::DecodeDecrypted(TMemberChain& AChain, TStream* Dest, int64_t ALength, bool ASpeedLimit) {
  if (AChain.Method().OpenStage == nullptr) {
    // stored before encryption: copied as they are, and their length is known beforehand
    const TZipEvent length = AChain.CheckDecryptedLength(FOutputLimit);
    if (length != TZipEvent::zeNone) return Fail(length);
  }
  const int32_t code = PumpMethod(AChain.Method(), AChain.Plain(), Dest, ALength, ASpeedLimit);
  if (code != 0) return code;
  return Fail(AChain.CheckOutput(FInflated, FInflateEnded, FCrc));
}

}  // namespace kv
