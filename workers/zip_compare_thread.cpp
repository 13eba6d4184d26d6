#include "workers/zip_compare_thread.h"

#include "fs/paths.h"
#include "platform/exceptions.h"
#include "workers/exception_text.h"

namespace kv {

TZipCompareThread::TZipCompareThread(TStream& ZStream, const String& AFileName, TEncryption* AEncryption,
                                     const TZipFileInfo& AZipInfo, bool ASuspend, bool ASpeedLimit,
                                     int32_t ABufSize, TThreadPriority APriority, TFileProgressEvent AOnProgress)
    : TZipReadThread(ZStream, AFileName, AEncryption, AZipInfo, ASuspend, ASpeedLimit, ABufSize, APriority,
                     std::move(AOnProgress)) {}

TZipCompareThread::TZipCompareThread(TStream& ZStream, std::unique_ptr<TStream> ARef, TEncryption* AEncryption,
                                     const TZipFileInfo& AZipInfo, bool ASuspend, bool ASpeedLimit,
                                     int32_t ABufSize, TThreadPriority APriority, TFileProgressEvent AOnProgress)
    : TZipReadThread(ZStream, ARef.get(), AEncryption, AZipInfo, ASuspend, ASpeedLimit, ABufSize, APriority,
                     std::move(AOnProgress)) {
  // The base took the bare pointer while ARef still owned the stream; moving ownership here leaves
  // that pointer valid.
  FOwnedDest = std::move(ARef);
}

TZipCompareThread::TZipCompareThread(TStream& ZStream, std::unique_ptr<TStream> ARef, bool ASuspend,
                                     bool ASpeedLimit, int32_t ABufSize, TThreadPriority APriority,
                                     TFileProgressEvent AOnProgress)
    : TZipReadThread(ZStream, ARef.get(), ASuspend, ASpeedLimit, ABufSize, APriority, std::move(AOnProgress)) {
  FOwnedDest = std::move(ARef);
}

void TZipCompareThread::Execute() {
  RunAndFinish([this] { return CompareToDest(); });
}

int32_t TZipCompareThread::CompareToDest() {
  int32_t code = 0;
  if (DestName.empty()) {
    if (!sDest) {
      code = Fail(TZipEvent::zeNoDestination);
    } else if (RdLocalHeader && !ReadLocalHeader(*sSource, FZipInfo)) {
      code = Fail(TZipEvent::zeHeaderUnreadable);
    }
  } else if (FileExists(DestNameXL, false)) {
    try {
      FOwnedDest = std::make_unique<TFileStream>(DestNameXL, fmOpenRead | fmShareDenyNone);
      sDest = FOwnedDest.get();
    } catch (const EFOpenError& e) {
      FSysErrMsg = e.Message();
      code = Fail(TZipEvent::zeRefOpenFailed);
    }
  } else {
    code = Fail(TZipEvent::zeRefMissing);
  }

  if (code == 0) code = CompareMember(FZipInfo, *sDest);

  // the reference is released at the end of every run
  sDest = nullptr;
  FOwnedDest.reset();
  return code;
}

int32_t TZipCompareThread::CompareMember(const TZipFileInfo& Info, TStream& Ref) {
  // decoded data, although the threshold looks at the stored size
  const std::unique_ptr<TStream> decoded = NewTempStorage(Info.CSize, u"gzip.tmp");
  int32_t code = ExtractMember(Info, decoded.get());
  // A member that fails its CRC or authentication ends with that code, its reference unread.
  if (code == 0) code = CompareData(Ref, *decoded, false);
  return code;
}

}  // namespace kv
