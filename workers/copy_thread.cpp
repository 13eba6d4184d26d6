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

void TCopyThread::FinishThread(int32_t ACode) noexcept {
  try {
    if (FSysError != 0)
      FSysErrMsg = SafeFormat(u"System error: %s", {SystemErrorText(static_cast<int32_t>(FSysError))});
  } catch (...) {
    // out of memory while building the text: the code still stands
  }
  if (ACode != 0) FError = ACode | FErrFlag;
  // Every result is written before Done turns true (a release store); the signal wakes a creator
  // that waits pumping.
  FDone.store(true, std::memory_order_release);
  SignalMainThread();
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
    code = RunCode(TZipEvent::zeUnexpectedFailure);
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
