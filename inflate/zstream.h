// A read-only stream that inflates deflate data read from another stream.
//
// The adaptor reads its source in pieces of 64 KiB into one buffer allocated at construction and
// inflates straight into the caller's buffer. It never asks the source for more than the length it
// was given, and when the deflate data end inside a piece it has read ahead, it moves the source
// back so that the source stands exactly behind the last deflate byte. The source may be moved by
// others between two reads: each read first puts it back where the adaptor left it.
//
// Two inflaters can do the work, with the same behaviour: zlib (every build) and Intel's ISA-L
// (Linux builds that found it; about two and a half times as fast). ISA-L takes raw deflate with
// window bits -15, the form archive members use; every other window size goes to zlib. Only where
// deflate data stop before their end may they differ, in how much they have given by then: zlib
// every symbol whose bits it has, ISA-L perhaps a few symbols fewer (it looks several up at once).
// Both then end short with Ended() false, and the output of either is a prefix of the whole.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/exceptions.h"
#include "platform/stream.h"

namespace kv {

enum class TInflateBackEnd { ibZlib, ibIsal };

// Whether this build has the back end (zlib always).
bool InflateBackEndAvailable(TInflateBackEnd backEnd) noexcept;
// The back end new adaptors use for raw deflate: ISA-L where the build has it, unless the
// environment variable KAVREK_INFLATE=zlib asks for zlib (read once, on first use).
TInflateBackEnd InflateBackEnd() noexcept;
// For tests and fuzzing, so that the same cases run through both back ends: the back end of the
// adaptors created from now on (one the build lacks falls back to zlib). Not safe while other
// threads create adaptors.
void SetInflateBackEndForTesting(TInflateBackEnd backEnd) noexcept;

class TInflateEngine;

class EZLibError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EZLibError"; }
};

// Every failure of the adaptor's inflater; the message is zlib's text for the result ("data error",
// ...), whichever back end inflates.
class EZDecompressionError : public EZLibError {
 public:
  using EZLibError::EZLibError;
  const char* ClassName() const noexcept override { return "EZDecompressionError"; }
};

class TCustomZStream;
using TZStreamNotifyEvent = std::function<void(TCustomZStream& Sender)>;

class TCustomZStream : public TStream {
 public:
  ~TCustomZStream() override;

  // Called after every refill of the input buffer.
  const TZStreamNotifyEvent& OnProgress() const { return FOnProgress; }
  void SetOnProgress(TZStreamNotifyEvent handler) { FOnProgress = std::move(handler); }

 protected:
  explicit TCustomZStream(TStream& source);

  TStream& FStream;  // not owned
  int64_t FStreamStartPos;
  int64_t FStreamPos;  // position of the source just after the adaptor's last read from it
  TZStreamNotifyEvent FOnProgress;
  std::unique_ptr<TInflateEngine> FInflater;
  std::vector<uint8_t> FBuffer;  // input buffer
};

class TZDecompressionStream : public TCustomZStream {
 public:
  static constexpr int32_t kBufferSize = 65536;

  // ALength: the number of source bytes the adaptor may read; 0 or less means the size of the
  // source (its whole size, not the part behind the current position). WindowBits as for zlib's
  // inflateInit2: 15 zlib format, -15 raw deflate as stored in ZIP members. Raises
  // EZDecompressionError when the inflater cannot be started.
  explicit TZDecompressionStream(TStream& source, int64_t ALength = 0, int32_t WindowBits = 15);
  ~TZDecompressionStream() override;

  // Inflated bytes, count or fewer. Fewer only when the deflate data have ended, the source has no
  // more bytes or the length is used up; every later read gives 0. Damaged data raise
  // EZDecompressionError "data error".
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Read(std::vector<uint8_t>& Buffer, int32_t Offset, int32_t Count);
  // Always raises EZDecompressionError "Invalid ZStream operation!".
  int32_t Write(const void* buffer, int32_t count) override;
  int32_t Write(const std::vector<uint8_t>& Buffer, int32_t Offset, int32_t Count);
  // Only the current position can be asked (the number of bytes inflated so far); anything else
  // raises EZDecompressionError "Invalid ZStream operation!".
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;
  // Whether the deflate data have ended with their final block (rather than the source or the
  // length running out first).
  bool Ended() const { return FEnded; }

 private:
  int64_t SLength;  // source bytes the adaptor may still request
  int64_t FOutTotal = 0;
  bool FEnded = false;  // the deflate data have ended
};

}  // namespace kv
