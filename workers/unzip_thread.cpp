#include "workers/unzip_thread.h"

#include <algorithm>
#include <memory>

#include "crypto/encryption.h"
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
  return ExtractMemberFrom(*sSource, Info, Dest);
}

int32_t TUnZipThread::ExtractMemberFrom(TStream& ASource, const TZipFileInfo& Info, TStream* Dest) {
  // No member produces more than it declares, whatever its data say. A local header of a member
  // with a data descriptor may declare nothing (sizes zero): then there is nothing to hold it to.
  FOutputLimit = !Info.SizesDeclared() ? -1 : Info.USize >= 0 ? Info.USize : 0;
  if ((Info.Flag & kFlagEncrypted) == 0) {
    DoProgress(TFileAction::acUnCompress, false, -Info.USize);
    int32_t code = Info.Method == kMethodDeflated ? InflateData(ASource, Dest, Info.CSize, true)
                                    : CopyData(ASource, Dest, Info.USize, true);
    if (code == 0 && FCrc != Info.Crc) code = RunCode(TZipEvent::zeCrcMismatch);
    return code;
  }

  if (!FCrypting) return RunCode(TZipEvent::zeNoPassword);
  DoProgress(TFileAction::acDecrypt, false, -Info.CSize);
  if (FOnePass && Dest) return DecryptInOnePass(ASource, Info, Dest);
  // Decrypted data are invalid until the authentication code has matched: they go to temporary
  // storage first and reach Dest only after that.
  const std::unique_ptr<TStream> decrypted = NewTempStorage(Info.CSize, u"encrypt.tmp");
  // in the member's own key mode, its decryption reported as it goes
  const auto stage = FCrypting->OpenReadStage(
      ASource, Info.CSize, Info.KeyMode,
      {.BlockSize = static_cast<int32_t>(FBufSize), .Progress = &FCrypting->OnProgress(), .SpeedLimit = true});
  if (!stage->Open() || !stage->CopyTo(decrypted.get(), FBuffer.data(), FBufSize)) return RunCode(TZipEvent::zeNotAuthentic);
  const int64_t size = decrypted->Size();
  DoProgress(TFileAction::acUnCompress, false, -size);
  decrypted->SetPosition(0);
  return DecodeDecrypted(*decrypted, Info, Dest, size, false);
}

int32_t TUnZipThread::DecodeDecrypted(TStream& APlain, const TZipFileInfo& Info, TStream* Dest, int64_t ALength,
                                      bool ASpeedLimit) {
  const bool declared = Info.SizesDeclared();
  int32_t code = 0;
  int64_t produced = ALength;
  bool ended = true;
  if (Info.AesMethod == 0) {
    // stored before encryption: copied as they are, and their length is known beforehand
    if (FOutputLimit >= 0 && ALength > FOutputLimit) return RunCode(TZipEvent::zeBeyondDeclaredSize);
    if (declared && ALength < Info.USize) return RunCode(TZipEvent::zeDataDamaged);
    code = CopyData(APlain, Dest, ALength, ASpeedLimit);
  } else {
    code = InflateData(APlain, Dest, ALength, ASpeedLimit);
    produced = FInflated;
    ended = FInflateEnded;
  }
  if (code != 0) return code;
  // Authentic data may still be incomplete: a deflate stream cut short before its final block, or
  // less than the member declares, is no whole member.
  if (!ended || (declared && produced != Info.USize)) return RunCode(TZipEvent::zeDataDamaged);
  // AE-1 keeps the CRC-32 of the data beside the authentication code; AE-2's CRC field is unused.
  if (Info.AesVersion == 1 && FCrc != Info.Crc) return RunCode(TZipEvent::zeCrcMismatch);
  return 0;
}

int32_t TUnZipThread::DecryptInOnePass(TStream& ASource, const TZipFileInfo& Info, TStream* Dest) {
  // in the member's own key mode; a long body is read and decrypted ahead on a thread of its own
  const auto plain = FCrypting->OpenReadStage(ASource, Info.CSize, Info.KeyMode,
                                              {.BlockSize = std::max<int32_t>(static_cast<int32_t>(FBufSize), 4096)});
  if (!plain->Open()) return RunCode(TZipEvent::zeNotAuthentic);
  DoProgress(TFileAction::acUnCompress, false, -Info.USize);
  const int32_t code = DecodeDecrypted(*plain, Info, Dest, plain->Size(), true);
  if (code == RunCode(TZipEvent::zeCancelled)) return code;
  // After damaged data or too much output the rest is still authenticated: a member that is not
  // authentic fails as such, whatever its data did.
  if (!plain->Finish()) {
    FSysError = 0;  // what the data did is no longer the reason
    FSysErrMsg.clear();
    return RunCode(TZipEvent::zeNotAuthentic);
  }
  return code;
}

}  // namespace kv
