// A worker thread that copies a given number of bytes from one stream to another, reporting
// progress on the creator's thread. The archive base uses it to gather a member that spans
// segment files.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "crypto/callbacks.h"
#include "platform/stream.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "zipformat/results.h"

namespace kv {

// Create it through MakeThread<TCopyStreamThread>(...): unless ASuspend is true it starts as soon
// as it is built. Install OnProgress (a handler installed after the start takes effect from the
// next report), wait pumping until Done, read ErrorCode and SysErrorMsg, then release it. The
// streams stay the caller's and must be left alone until Done.
//
// Result codes (or-ed with 0x1000 in ErrorCode): 4 a read failed or delivered fewer bytes than
// asked, also an exception raised by the progress handler; 5 a write raised; 7 a short write.
class TCopyStreamThread : public TThread {
 public:
  TCopyStreamThread(TStream& ASource, TStream& ADest, int64_t ALength, bool ASuspend, bool ASpeedLimit,
                    int32_t ABufSize, TThreadPriority APriority);

  // True once the copy has ended and its result is recorded; Terminate does not end the copy.
  bool Done() const { return FDone.load(std::memory_order_acquire); }
  int32_t ErrorCode() const { return FError; }
  // The event whose code ErrorCode carries (zeNone for success); valid once Done.
  TZipEvent Event() const { return FEvent; }
  const String& SysErrorMsg() const { return FSysErrMsg; }
  TFileProgressEvent OnProgress() const;
  void SetOnProgress(TFileProgressEvent handler);

  // The copy's result: the code of the event (zipformat/results.h) before kCopyFamily is or-ed in.
  static constexpr int32_t RunCode(TZipEvent Event) { return ZipCode(Event, TZipOperation::zoStreamCopy); }

 protected:
  void Execute() override;

 private:
  int32_t CopyBlocks();
  void Report();
  // Records event as the copy's and returns its code.
  int32_t Fail(TZipEvent event);

  // The handler is installed by the creator while the copy runs and called on the creator's
  // thread; the lock keeps the worker's look at it consistent.
  mutable std::mutex FHandlerLock;
  TFileProgressEvent FOnSProgress;
  std::atomic<bool> FDone{false};
  int32_t FError = 0;
  TZipEvent FEvent = TZipEvent::zeNone;
  String FSysErrMsg;
  int64_t FLength;
  int64_t FTotal = 0;
  bool FSpeedLimit;
  uint32_t FBufSize;
  std::vector<uint8_t> FBuffer;
  TStream& sSource;
  TStream& sDest;
  TFileAction FAction = TFileAction::acNone;
  int64_t FCount = 0;
};

}  // namespace kv
