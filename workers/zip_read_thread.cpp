#include "workers/zip_read_thread.h"

#include <memory>

#include "fs/file_attrs.h"
#include "fs/paths.h"
#include "workers/exception_text.h"
#include "zipformat/write_streams.h"

namespace kv {

TZipReadThread::TZipReadThread(TStream& ZStream, const String& AFileName, TEncryption* AEncryption,
                               const TZipFileInfo& AZipInfo, bool ASuspend, bool ASpeedLimit, int32_t ABufSize,
                               TThreadPriority APriority, TFileProgressEvent AOnProgress)
    : TZipReadThread(ZStream, AFileName, nullptr, AEncryption, &AZipInfo, ASuspend, ASpeedLimit, ABufSize, APriority,
                     std::move(AOnProgress)) {}

TZipReadThread::TZipReadThread(TStream& ZStream, TStream* ADest, TEncryption* AEncryption,
                               const TZipFileInfo& AZipInfo, bool ASuspend, bool ASpeedLimit, int32_t ABufSize,
                               TThreadPriority APriority, TFileProgressEvent AOnProgress)
    : TZipReadThread(ZStream, String(), ADest, AEncryption, &AZipInfo, ASuspend, ASpeedLimit, ABufSize, APriority,
                     std::move(AOnProgress)) {}

TZipReadThread::TZipReadThread(TStream& ZStream, TStream* ADest, bool ASuspend, bool ASpeedLimit, int32_t ABufSize,
                               TThreadPriority APriority, TFileProgressEvent AOnProgress)
    : TZipReadThread(ZStream, String(), ADest, nullptr, nullptr, ASuspend, ASpeedLimit, ABufSize, APriority,
                     std::move(AOnProgress)) {}

// The caller's TZipFileInfo is copied into FZipInfo, so it is not needed after construction. The
// source name stays empty because the source is an open stream.
TZipReadThread::TZipReadThread(TStream& ZStream, const String& AFileName, TStream* ADest, TEncryption* AEncryption,
                               const TZipFileInfo* AZipInfo, bool ASuspend, bool ASpeedLimit, int32_t ABufSize,
                               TThreadPriority APriority, TFileProgressEvent AOnProgress)
    : TUnZipThread(String(), AFileName, AEncryption, ASuspend, ABufSize, APriority),
      FZipInfo(AZipInfo ? *AZipInfo : TZipFileInfo()),
      RdLocalHeader(AZipInfo == nullptr),
      FSpeedLimit(ASpeedLimit) {
  sDest = ADest;
  SetOnProgress(std::move(AOnProgress));
  sSource = &ZStream;
  // Replaces the kUnzipFamily that the base constructor has just set, so it has to stay in this
  // body.
  FErrFlag = kMemberFamily;
}

void TZipReadThread::Execute() {
  RunAndFinish([this] { return ExtractToDest(); });
}

int32_t TZipReadThread::ExtractToDest() {
  int32_t code = 0;
  if (!DestName.empty()) {
    if (FileExists(DestNameXL, false) && FileSetAttr(DestNameXL, kFileAttributeArchive, false) != 0) {
      code = Fail(TZipEvent::zeResetAttrFailed);
    } else {
      try {
        FOwnedDest = std::make_unique<TWriteFileStream>(DestNameXL, true, kFileFlagSequentialScan, 0);
        sDest = FOwnedDest.get();
      } catch (...) {
        FSysErrMsg = CurrentExceptionMessage();
        code = Fail(TZipEvent::zeCreateDestFailed);
      }
    }
  } else if (!sDest) {
    code = Fail(TZipEvent::zeNoDestination);
  } else if (RdLocalHeader && !ReadLocalHeader(*sSource, FZipInfo)) {
    code = Fail(TZipEvent::zeHeaderUnreadable);
  }

  if (code == 0) code = ExtractMember(FZipInfo, sDest);

  if (!DestName.empty()) {
    // the file this worker opened is closed before the run ends
    sDest = nullptr;
    FOwnedDest.reset();
  }
  return code;
}

}  // namespace kv
