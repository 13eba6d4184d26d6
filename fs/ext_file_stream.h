// A file stream over a raw file handle whose open or create failure raises EExtFileStreamError with
// the Windows error code, and whose extra Read/Write report a failed transfer as a code instead of
// raising. Used where copying one file (or one named data stream) into another must turn every
// failure into an error code.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "platform/exceptions.h"
#include "platform/stream.h"

namespace kv {

class EExtFileStreamError : public EInOutError {
 public:
  // Message msg; ErrorCode = error.
  EExtFileStreamError(String msg, int32_t error) : EInOutError(std::move(msg), error) {}
  // Message = format with each "%s" replaced by the next argument in turn; ErrorCode = error.
  static EExtFileStreamError CreateResFmt(const String& format, std::initializer_list<String> args, int32_t error);
  const char* ClassName() const noexcept override { return "EExtFileStreamError"; }
};

// Mode: access in the low two bits (0 read, 1 write, 2 read and write), sharing in Mode and 0xF0
// (0x00/0x10 none, 0x20 others may read, 0x30 others may write, 0x40 both). A high byte of 0xFF
// creates the file instead of opening it: without bit 0x04 it is created or truncated, with it the
// create fails when the file exists; a low byte of 0xFF means "no sharing" (so 0xFFFF is create
// without sharing). An access value of 3 or a sharing value above 0x40 fails without a system call,
// with error 87 (the parameter is incorrect).
//
// The constructor raises EExtFileStreamError with "Cannot create file "%s". %s" or
// "Cannot open file "%s". %s": the expanded full path and the system's text for the code.
// Rights has no effect: a created file gets normal attributes and its directory's default security.
// On POSIX the sharing value is not enforced (there is no mandatory sharing).
class TExtFileStream : public THandleStream {
 public:
  TExtFileStream(const String& fileName, uint16_t mode, uint32_t rights = 0);
  ~TExtFileStream() override;

  using THandleStream::Read;
  using THandleStream::Write;
  // One transfer call. Result 0 and the count transferred (0 at the end of the file; a short
  // write is no error, the caller compares counts), or the Windows error code and a count of -1.
  int32_t Read(void* buffer, int32_t count, int32_t& readCount);
  int32_t Write(const void* buffer, int32_t count, int32_t& writeCount);

  // The name exactly as passed to the constructor (not expanded).
  const String& FileName() const { return FFileName; }

 private:
  String FFileName;
};

}  // namespace kv
