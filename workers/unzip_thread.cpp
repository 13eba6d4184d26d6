#include "workers/unzip_thread.h"

#include <memory>

#include "crypto/encryption.h"

namespace kv {

TUnZipThread::TUnZipThread(const String& ASourceName, const String& ADestName, TEncryption* AEncryption,
                           bool ASuspend, int32_t ABufSize, TThreadPriority APriority)
    : TCopyThread(ASourceName, ADestName, ASuspend, ABufSize, APriority) {
  FCrypting = AEncryption;
  FErrFlag = 0x3000;
}

void TUnZipThread::Execute() {
  RunAndFinish([this] { return StandaloneUnzip(); });
}

int32_t TUnZipThread::ExtractMember(const TZipFileInfo& Info, TStream* Dest) {
  return ExtractMemberFrom(*sSource, Info, Dest);
}

int32_t TUnZipThread::ExtractMemberFrom(TStream& ASource, const TZipFileInfo& Info, TStream* Dest) {
  if ((Info.Flag & 1) == 0) {
    DoProgress(TFileAction::acUnCompress, false, -Info.USize);
    int32_t code = Info.Method == 8 ? InflateData(ASource, Dest, Info.CSize, true)
                                    : CopyData(ASource, Dest, Info.USize, true);
    if (code == 0 && FCrc != Info.Crc) code = kReadFailed;
    return code;
  }

  if (!FCrypting) return kDecryptFailed;
  DoProgress(TFileAction::acDecrypt, false, -Info.CSize);
  // Decrypted data are invalid until the authentication code has matched: they go to temporary
  // storage first and reach Dest only after that.
  const std::unique_ptr<TStream> decrypted = NewTempStorage(Info.CSize, u"encrypt.tmp");
  if (!FCrypting->DecryptStream(ASource, decrypted.get(), Info.CSize, true)) return kDecryptFailed;
  const int64_t size = decrypted->Size();
  DoProgress(TFileAction::acUnCompress, false, -size);
  decrypted->SetPosition(0);
  // the authentication code takes the place of the CRC comparison; data stored before encryption
  // are copied as they are
  if (Info.AesMethod == 0) return CopyData(*decrypted, Dest, size, false);
  return InflateData(*decrypted, Dest, size, false);
}

}  // namespace kv
