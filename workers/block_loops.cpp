// The block loops of the copy worker: stored copy, inflate and comparison.
#include <algorithm>
#include <cstring>
#include <memory>

#include "crypto/crc32.h"
#include "inflate/zstream.h"
#include "platform/errors.h"
#include "platform/thread.h"
#include "platform/write_behind.h"
#include "workers/copy_thread.h"
#include "workers/exception_text.h"
#include "workers/member_chain.h"
#include "zipformat/format.h"
#include "zipformat/write_streams.h"

namespace kv {

namespace {

TZipEvent WriteErrorEvent(const EWriteFileStreamError& e) {
  return e.ErrorCode() == static_cast<int32_t>(kErrorDiskFull) ? TZipEvent::zeDiskFull : TZipEvent::zeWriteFailed;
}

// From this many deflate bytes on, the inflated blocks are written behind the inflating.
constexpr int64_t kWriteBehindFrom = 4 << 20;

int32_t BlockLength(uint32_t bufSize, int64_t remaining) {
  return static_cast<int32_t>(std::clamp<int64_t>(remaining, 0, bufSize));
}

}  // namespace

int32_t TCopyThread::CopyData(TStream& ASource, TStream* ADest, int64_t ALength, bool ASpeedLimit) {
  int32_t code = 0;
  int64_t remaining = ALength;
  do {
    const int32_t n = BlockLength(FBufSize, remaining);
    int32_t got = 0;
    try {
      got = ASource.Read(FBuffer.data(), n);
      if (got < n) {
        FSysError = GetLastOsError();
        code = Fail(TZipEvent::zeReadFailed);
      } else {
        UTotal += got;
        DoProgress(TFileAction::acCopy, ASpeedLimit, UTotal);
        FCrc = UpdateCrc32(FCrc, FBuffer.data(), static_cast<uint32_t>(got));
      }
    } catch (...) {
      // the read's own failure, or the progress handler's, raised again by the synchronous call
      FSysErrMsg = CurrentExceptionMessage();
      code = Fail(TZipEvent::zeReadFailed);
    }
    if (code == 0) {
      try {
        const int32_t written = ADest ? ADest->Write(FBuffer.data(), got) : got;
        if (written < got) code = Fail(TZipEvent::zeDiskFull);
      } catch (const EWriteFileStreamError& e) {
        FSysErrMsg = e.Message();
        code = Fail(WriteErrorEvent(e));
      } catch (...) {
        FSysErrMsg = CurrentExceptionMessage();
        code = Fail(TZipEvent::zeWriteFailed);
      }
      // the block in hand is written; a cancel stands above a write failure
      if (FUserBreak.load(std::memory_order_relaxed)) code = Fail(TZipEvent::zeCancelled);
    }
    remaining -= got;
  } while (remaining > 0 && code == 0);
  return code;
}

int32_t TCopyThread::InflateData(TStream& ASource, TStream* ADest, int64_t ALength, bool ASpeedLimit) {
  return PumpMethod(MemberMethod(kMethodDeflated, kMethodDeflated), ASource, ADest, ALength, ASpeedLimit);
}

int32_t TCopyThread::PumpMethod(const TMemberMethod& AMethod, TStream& ASource, TStream* ADest, int64_t ALength,
                                bool ASpeedLimit) {
  if (!AMethod.OpenStage) {
    // the data as they are stored: exactly ALength bytes
    const int32_t code = CopyData(ASource, ADest, ALength, ASpeedLimit);
    FInflated = code == 0 ? ALength : 0;
    FInflateEnded = true;
    return code;
  }
  const std::unique_ptr<TStream> stage = AMethod.OpenStage(ASource, ALength);
  const int32_t code = PumpDecoded(*stage, ADest, ALength, ASpeedLimit);
  FInflateEnded = !AMethod.Ended || AMethod.Ended(*stage);
  return code;
}

int32_t TCopyThread::PumpDecoded(TStream& ADecoded, TStream* ADest, int64_t ALength, bool ASpeedLimit) {
  const int32_t blockSize = static_cast<int32_t>(FBufSize);
  // A long member is checksummed and written behind the inflating, on a second processor: that
  // part of the work then costs the run no time. A write that fails is learnt at the next block or
  // at the end; it stands above a later failure of the data, as when it was found at once.
  std::unique_ptr<TWriteBehind> behind;
  if (ADest != nullptr && ALength >= kWriteBehindFrom && ProcessorCount() > 1) {
    try {
      behind = std::make_unique<TWriteBehind>(*ADest, blockSize, [this](const uint8_t* data, int32_t count) {
        FCrc = UpdateCrc32(FCrc, data, static_cast<uint32_t>(count));
      });
    } catch (...) {
      behind.reset();  // no thread or no memory for it: the blocks are written as they come
    }
  }
  int64_t total = 0;
  int32_t code = 0;
  int32_t got;
  do {
    got = 0;
    uint8_t* block = behind ? behind->Take() : FBuffer.data();
    try {
      got = ADecoded.Read(block, blockSize);
    } catch (...) {
      FSysErrMsg = CurrentExceptionMessage();  // "data error" and the like
      code = Fail(TZipEvent::zeDataDamaged);
    }
    if (code == 0 && FOutputLimit >= 0 && got > FOutputLimit - total)
      code = Fail(TZipEvent::zeBeyondDeclaredSize);
    if (code == 0) {
      if (!behind) FCrc = UpdateCrc32(FCrc, block, static_cast<uint32_t>(got));
      total += got;
      DoProgress(TFileAction::acUnCompress, ASpeedLimit, total);
      try {
        int32_t written = got;
        if (behind) {
          if (!behind->Put(block, got)) written = 0;
          block = nullptr;
        } else if (ADest) {
          written = ADest->Write(block, got);
        }
        UTotal += written;
        if (written < got) code = Fail(TZipEvent::zeDiskFull);
      } catch (const EWriteFileStreamError& e) {
        FSysErrMsg = e.Message();
        code = Fail(WriteErrorEvent(e));
      }
      if (code == 0 && FUserBreak.load(std::memory_order_relaxed)) code = Fail(TZipEvent::zeCancelled);
    }
    if (behind && block != nullptr) behind->Drop(block);  // not written: the run ends here
    // the first short read is the end; the caller's CRC comparison finds data cut short
  } while (got >= blockSize && code == 0);
  if (behind) {
    // What was handed over is written before the run ends, whatever ends it; a cancel stands above
    // a write failure, as for the block in hand.
    const bool cancelled = code == RunCode(TZipEvent::zeCancelled);
    try {
      if (!behind->Flush() && !cancelled) code = Fail(TZipEvent::zeDiskFull);
    } catch (const EWriteFileStreamError& e) {
      if (!cancelled) {
        FSysErrMsg = e.Message();
        code = Fail(WriteErrorEvent(e));
      }
    }
  }
  FInflated = total;
  return code;
}

int32_t TCopyThread::CompareData(TStream& ARef, TStream& AData, bool ASpeedLimit) {
  const int64_t size = ARef.Size();
  std::vector<uint8_t> second(FBufSize);
  DoProgress(TFileAction::acVerify, false, -size);
  if (AData.Size() != size) return Fail(TZipEvent::zeSizesDiffer);

  ARef.SetPosition(0);
  AData.SetPosition(0);
  int32_t code = 0;
  int64_t remaining = size;
  int64_t position = 0;
  do {
    const int32_t n = BlockLength(FBufSize, remaining);
    int32_t got = 0;
    try {
      got = ARef.Read(FBuffer.data(), n);
      if (got < n) {
        FSysError = GetLastOsError();
        code = Fail(TZipEvent::zeReadFailed);
      } else {
        position += got;
        DoProgress(TFileAction::acVerify, ASpeedLimit, position);
      }
    } catch (...) {
      FSysErrMsg = CurrentExceptionMessage();
      code = Fail(TZipEvent::zeReadFailed);
    }
    if (code == 0) {
      try {
        if (AData.Read(second.data(), got) < got) {
          FSysError = GetLastOsError();
          code = Fail(TZipEvent::zeDecodedReadFailed);
        }
      } catch (...) {
        FSysErrMsg = CurrentExceptionMessage();
        code = Fail(TZipEvent::zeDecodedReadFailed);
      }
      if (FUserBreak.load(std::memory_order_relaxed)) code = Fail(TZipEvent::zeCancelled);
    }
    remaining -= got;
    if (code == 0 && std::memcmp(FBuffer.data(), second.data(), static_cast<size_t>(got)) != 0)
      code = Fail(TZipEvent::zeContentsDiffer);
  } while (remaining > 0 && code == 0);
  return code;
}

}  // namespace kv
