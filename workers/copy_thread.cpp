#include "workers/copy_thread.h"

#include <algorithm>

#include "crypto/encryption.h"
#include "fs/paths.h"
#include "platform/bytes.h"
#include "platform/errors.h"
#include "platform/safe_format.h"
#include "platform/stream.h"
#include "workers/exception_text.h"

namespace kv {

TCopyThread::TCopyThread(const String& ASourceName, const String& ADestName, bool ASuspend, int32_t ABufSize,
                         TThreadPriority APriority)
    : TThread(ASuspend),
      SourceName(ASourceName),
      DestName(ADestName),
      SourceNameXL(MakeLongPath(ASourceName)),
      DestNameXL(MakeLongPath(ADestName)),
      // a zero block size would never make progress
      FBufSize(static_cast<uint32_t>(std::max<int32_t>(ABufSize, 1))) {
  SetPriority(APriority);
  FBuffer.resize(FBufSize);
  fTmpDir = GetTempDir();
}

TCopyThread::~TCopyThread() {
  // Normally the TThreadPtr deleter has waited already; a thread must never outlive the fields it uses.
  Terminate();
  WaitFor();
  if (FCrypting) FCrypting->SetOnProgress(nullptr);
}

void TCopyThread::SetNoWriteCache(bool Value) {
  FWriteMode = kFileFlagSequentialScan;
  if (Value) FWriteMode |= kFileFlagWriteThrough;
}

void TCopyThread::SetOnProgress(TFileProgressEvent Value) {
  FOnProgress = std::move(Value);
  if (FCrypting) FCrypting->SetOnProgress(FOnProgress);
}

void TCopyThread::SetTempDir(const String& Value) {
  fTmpDir = !Value.empty() && DirectoryExists(Value, true) ? AddPathDelimiter(Value) : GetTempDir();
}

void TCopyThread::CancelThread() { FUserBreak.store(true, std::memory_order_relaxed); }

void TCopyThread::ReleaseStreams() noexcept {
  sSource = nullptr;
  FOwnedSource.reset();
  sDest = nullptr;
  FOwnedDest.reset();
}

namespace {

// The worker-step code of event, -1 when it has none.
int32_t ZipEventCode(TZipEvent event) noexcept {
  for (const TZipResultRow& row : kZipResults) {
    if (row.Event == event && ZipRowServes(row, TZipOperation::zoWorkerStep)) return row.Code;
  }
  return -1;
}

}  // namespace

void TCopyThread::FinishThread(int32_t ACode) noexcept {
  try {
    if (FSysError != 0)
      FSysErrMsg = SafeFormat(u"System error: %s", {SystemErrorText(static_cast<int32_t>(FSysError))});
  } catch (...) {
    // out of memory while building the text: the code still stands
  }
  if (ACode != 0) FError = ACode | FErrFlag;
  if (ACode == 0) {
    FEvent = TZipEvent::zeNone;
    FCause = TZipCause::zcUnknown;
  } else if (FEvent == TZipEvent::zeNone || ZipEventCode(FEvent) != ACode) {
    // a code given without its event (the standalone unzip's own, or a step's that recorded none)
    TZipEvent event = ZipEventOf(TZipOperation::zoWorkerStep, ACode);
    if (event == TZipEvent::zeUnexpectedFailure) event = ZipEventOf(TZipOperation::zoStandaloneUnzip, ACode);
    FEvent = event;
    FCause = TZipCause::zcUnknown;
  }
  // Every result is written before Done turns true (a release store); the signal wakes a creator
  // that waits pumping.
  FDone.store(true, std::memory_order_release);
  SignalMainThread();
}

int32_t TCopyThread::Fail(TZipEvent AEvent, TZipCause ACause) noexcept {
  if (AEvent == TZipEvent::zeNone) return 0;
  FEvent = AEvent;
  FCause = ACause;
  return RunCode(AEvent);
}

void TCopyThread::DoProgress(TFileAction AAction, bool ASpeedLimit, int64_t ACount) {
  if (!FOnProgress) return;
  FAction = AAction;
  FCount = ACount;
  FEnableSpLimit = ASpeedLimit;
  Synchronize([this] { SyncProgress(); });
}

void TCopyThread::SyncProgress() { FOnProgress(FAction, FCount, FEnableSpLimit); }

bool TCopyThread::SetSysError(uint32_t ACode) {
  if (ACode == 0) return false;
  FSysError = (ACode & kFacilityMask) ? ACode : MakeHiLo(kFacilityWin32, ACode);
  return true;
}

void TCopyThread::RunAndFinish(const std::function<int32_t()>& Body) noexcept {
  int32_t code;
  try {
    code = Body();
  } catch (...) {
    code = Fail(TZipEvent::zeUnexpectedFailure);
    try {
      FSysErrMsg = CurrentExceptionMessage();
    } catch (...) {
      // no memory for the text: the code still stands
    }
    ReleaseStreams();
  }
  FinishThread(code);
}

std::unique_ptr<TStream> TCopyThread::NewTempStorage(int64_t Size, const String& Name) {
  constexpr int64_t kInMemoryLimit = 0x100000;  // 1 MiB
  if (Size > kInMemoryLimit) return std::make_unique<TTempFileStream>(MakeLongPath(fTmpDir + Name));
  return std::make_unique<TMemoryStream>();
}

void TCopyThread::Execute() {
  RunAndFinish([this] { return FShellCopy.Contains(TShellCopyMode::scmCopy) ? ShellCopyFile() : PlainCopy(); });
}

}  // namespace kv
