// The error vocabulary of the program: Windows error codes and HRESULTs, with their Windows numbers,
// on every system. The POSIX side maps errno onto these codes (platform/errors_posix.cpp) and keeps
// a thread-local last error that its calls set, as GetLastError does on Windows.
#pragma once

#include <cstdint>

#include "platform/text.h"

namespace kv {

enum : uint32_t {
  kErrorSuccess = 0,
  kErrorInvalidFunction = 1,
  kErrorFileNotFound = 2,
  kErrorPathNotFound = 3,
  kErrorTooManyOpenFiles = 4,
  kErrorAccessDenied = 5,
  kErrorInvalidHandle = 6,
  kErrorNotEnoughMemory = 8,
  kErrorInvalidData = 13,
  kErrorOutOfMemory = 14,
  kErrorWriteProtect = 19,
  kErrorNotReady = 21,
  kErrorCrc = 23,
  kErrorSeek = 25,
  kErrorWriteFault = 29,
  kErrorReadFault = 30,
  kErrorGenFailure = 31,
  kErrorSharingViolation = 32,
  kErrorLockViolation = 33,
  kErrorHandleEof = 38,
  kErrorHandleDiskFull = 39,
  kErrorNotSupported = 50,
  kErrorBadNetPath = 53,
  kErrorNetworkBusy = 54,
  kErrorFileExists = 80,
  kErrorCannotMake = 82,
  kErrorInvalidParameter = 87,
  kErrorBrokenPipe = 109,
  kErrorOpenFailed = 110,
  kErrorBufferOverflow = 111,
  kErrorDiskFull = 112,
  kErrorCallNotImplemented = 120,
  kErrorInsufficientBuffer = 122,
  kErrorInvalidName = 123,
  kErrorNegativeSeek = 131,
  kErrorDirNotEmpty = 145,
  kErrorBusy = 170,
  kErrorAlreadyExists = 183,
  kErrorFilenameExcedRange = 206,
  kErrorDirectory = 267,
  kErrorNotAReparsePoint = 4390,
  kErrorCantResolveFilename = 1921,
  kErrorTooManyLinks = 1142,
  kErrorIoDevice = 1117,
  kErrorDiskQuotaExceeded = 1295,
  kErrorNoUnicodeTranslation = 1113,
  kErrorOperationAborted = 995,
  kErrorCancelled = 1223,
  kErrorTimeout = 1460,
  kErrorNotSameDevice = 17,
  kErrorNoMoreFiles = 18,
};

// HRESULT values used by the file services (their Windows numbers).
enum : uint32_t {
  kS_OK = 0,
  kS_FALSE = 1,
  kE_NOTIMPL = 0x80004001,
  kE_FAIL = 0x80004005,
  kE_ACCESSDENIED = 0x80070005,
  kE_OUTOFMEMORY = 0x8007000E,
  kE_INVALIDARG = 0x80070057,
  kSTG_E_FILENOTFOUND = 0x80030002,
  kSTG_E_PATHNOTFOUND = 0x80030003,
  kSTG_E_ACCESSDENIED = 0x80030005,
  kSTG_E_FILEALREADYEXISTS = 0x80030050,
  kSTG_E_INVALIDNAME = 0x800300FC,
};

// HRESULT_FROM_WIN32.
constexpr uint32_t HResultFromWin32(uint32_t code) {
  return code == 0 || (code & 0x80000000u) ? code : ((code & 0xFFFFu) | 0x80070000u);
}

// The calling thread's last error: GetLastError/SetLastError on Windows, a thread-local value on POSIX.
uint32_t GetLastOsError();
void SetLastOsError(uint32_t code);

// The system's own text for a code (no trimming, no code appended); empty when it has none.
// Windows: FormatMessageW from the system table. POSIX: the program's own short English texts.
String OsErrorText(uint32_t code);

// The system's text for code, trailing blanks/control characters and full stops removed, then
// " (0x%.8x)". A code without text gives just "(0x%.8x)".
String SystemErrorText(int32_t code);
// "System error: " + SystemErrorText(last error of this thread). Call it right after the failure.
String LastSystemErrorMessage();

// The system's own words for code, as a user reads them after the name of what failed: strerror's
// text on POSIX ("Permission denied", "No space left on device"), the system message table's on
// Windows, without trailing full stop or code. A code without text gives SystemErrorText(code).
String NativeErrorText(uint32_t code);
// The code SystemErrorText put at the end of text ("... (0x00000005)", also inside an outer
// message that ends right after it); false when text does not end in one.
bool SystemErrorCodeIn(const String& text, uint32_t& code);

#ifndef _WIN32
// errno -> Windows error code, one table (POSIX only).
uint32_t ErrnoToWinError(int err);
// Sets the thread's last error from errno and returns it.
uint32_t SetLastErrorFromErrno(int err);
#endif

}  // namespace kv
