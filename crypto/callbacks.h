// Callback and progress types shared by every module that reports long-running work.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/text.h"

namespace kv {

enum class TFileAction : uint8_t {
  acNone = 0,
  acCopy = 1,
  acCompress = 2,
  acUnCompress = 3,
  acEncrypt = 4,
  acDecrypt = 5,
  acVerify = 6,
  acZipVerify = 7,
  acAddVerify = 8,
  acFtpWrite = 9,
  acFtpRead = 10,
  acScan = 11,
  acSegmentCopy = 12,
};

// ACount < 0 announces an action of -ACount bytes (-1: size not followed); ACount >= 0 is the
// running count of the current action. A handler may throw to stop the work.
using TFileProgressEvent = std::function<void(TFileAction AAction, int64_t ACount, bool ASpeedLimit)>;
// Called per directory entry with its zero-based index and its name.
using TGetNumStrProc = std::function<void(int32_t Value, const String& s)>;
// Polled once per pass of a wait loop; true ends the wait.
using TTimeOutEvent = std::function<bool()>;
// A plain procedure (not bound to an object) with the shape of TGetNumStrProc.
using TDirStat = void (*)(int32_t n, const String& s);

}  // namespace kv
