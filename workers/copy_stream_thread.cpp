#include "workers/copy_stream_thread.h"

#include <algorithm>
#include <exception>

#include "platform/errors.h"
#include "platform/exceptions.h"

namespace kv {

namespace {

String MessageOf(const std::exception& e) {
  if (const auto* ke = dynamic_cast<const Exception*>(&e)) return ke->Message();
  return Utf8ToString(e.what());
}

}  // namespace

TCopyStreamThread::TCopyStreamThread(TStream& ASource, TStream& ADest, int64_t ALength, bool ASuspend,
                                     bool ASpeedLimit, int32_t ABufSize, TThreadPriority APriority)
    : TThread(ASuspend),
      FLength(ALength),
      FSpeedLimit(ASpeedLimit),
      // a zero block size would never make progress on a non-empty copy
      FBufSize(static_cast<uint32_t>(std::max<int32_t>(ABufSize, 1))),
      FBuffer(FBufSize),
      sSource(ASource),
      sDest(ADest) {
  SetPriority(APriority);
}

TFileProgressEvent TCopyStreamThread::OnProgress() const {
  std::lock_guard<std::mutex> lock(FHandlerLock);
  return FOnSProgress;
}

void TCopyStreamThread::SetOnProgress(TFileProgressEvent handler) {
  std::lock_guard<std::mutex> lock(FHandlerLock);
  FOnSProgress = std::move(handler);
}

void TCopyStreamThread::Report() {
  {
    std::lock_guard<std::mutex> lock(FHandlerLock);
    if (!FOnSProgress) return;  // no handler: no synchronous call at all
  }
  FAction = TFileAction::acCopy;
  FCount = FTotal;
  Synchronize([this] {
    TFileProgressEvent handler = OnProgress();
    if (handler) handler(FAction, FCount, FSpeedLimit);
  });
}

int32_t TCopyStreamThread::Fail(TZipEvent event) {
  FEvent = event;
  return RunCode(event);
}

int32_t TCopyStreamThread::CopyBlocks() {
  int32_t code = 0;
  do {
    const int32_t n = static_cast<int32_t>(std::clamp<int64_t>(FLength, 0, FBufSize));
    int32_t got = 0;
    try {
      // a read that fails leaves its error behind; one that meets the source's end leaves none
      SetLastOsError(0);
      got = sSource.Read(FBuffer.data(), n);
      if (got < n) {
        code = Fail(TZipEvent::zeReadFailed);
        if (GetLastOsError() != 0) FSysErrMsg = LastSystemErrorMessage();
      }
    } catch (const std::exception& e) {
      code = Fail(TZipEvent::zeReadFailed);
      FSysErrMsg = MessageOf(e);
    }
    if (code == 0) {
      FTotal += got;
      Report();
      try {
        if (sDest.Write(FBuffer.data(), got) < got) code = Fail(TZipEvent::zeDiskFull);
      } catch (const std::exception& e) {
        code = Fail(TZipEvent::zeWriteFailed);
        FSysErrMsg = MessageOf(e);
      }
    }
    FLength -= got;
  } while (FLength > 0 && code == 0);
  return code;
}

void TCopyStreamThread::Execute() {
  int32_t code;
  try {
    code = CopyBlocks();
  } catch (const std::exception& e) {
    // the progress handler's exception, raised again here by the synchronous call
    code = Fail(TZipEvent::zeReadFailed);
    FSysErrMsg = MessageOf(e);
  } catch (...) {
    code = Fail(TZipEvent::zeUnexpectedFailure);
    FSysErrMsg = u"Unknown exception";
  }
  std::vector<uint8_t>().swap(FBuffer);
  if (code != 0) FError = code | kCopyFamily;
  // results are published before Done turns true; the signal wakes a pumping creator
  FDone.store(true, std::memory_order_release);
  SignalMainThread();
}

}  // namespace kv
