// Exception classes of the run-time: Exception with a Message, EInOutError (base of the archive and
// file-stream errors), the two file-stream failures EFOpenError / EFCreateError, and the failed
// create or write of a file written for the program (EWriteFileStreamError).
#pragma once

#include <exception>
#include <string>

#include "platform/text.h"

namespace kv {

class Exception : public std::exception {
 public:
  explicit Exception(String message);
  const String& Message() const noexcept { return FMessage; }
  void SetMessage(String message);
  // The class name shown in the report of an unhandled exception.
  virtual const char* ClassName() const noexcept { return "Exception"; }
  const char* what() const noexcept override { return FUtf8.c_str(); }

 private:
  String FMessage;
  std::string FUtf8;
};

class EInOutError : public Exception {
 public:
  EInOutError(String message, int32_t errorCode = 0) : Exception(std::move(message)), ErrorCode(errorCode) {}
  const char* ClassName() const noexcept override { return "EInOutError"; }
  int32_t ErrorCode;
};

class EStreamError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EStreamError"; }
};

class EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
  const char* ClassName() const noexcept override { return "EReadError"; }
};

class EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
  const char* ClassName() const noexcept override { return "EWriteError"; }
};

class EFOpenError : public EStreamError {
 public:
  // "Cannot open file "%s". %s": file name, then the system's error text.
  EFOpenError(const String& fileName, uint32_t osError);
  const char* ClassName() const noexcept override { return "EFOpenError"; }
  uint32_t OsError;
  String FileName;
};

class EFCreateError : public EStreamError {
 public:
  // "Cannot create file "%s". %s"
  EFCreateError(const String& fileName, uint32_t osError);
  const char* ClassName() const noexcept override { return "EFCreateError"; }
  uint32_t OsError;
};

// A failed create or write of a file the program writes (extracted files, archives, staging files).
// Message: SystemErrorText(code), i.e. the system's text followed by " (0x%.8x)".
class EWriteFileStreamError : public Exception {
 public:
  explicit EWriteFileStreamError(int32_t ECode);
  int32_t ErrorCode() const noexcept { return FCode; }
  const char* ClassName() const noexcept override { return "EWriteFileStreamError"; }

 private:
  int32_t FCode;
};

class EOutOfMemory : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EOutOfMemory"; }
};

}  // namespace kv
