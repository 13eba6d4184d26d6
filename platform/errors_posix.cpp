/*
 * Translates errno values to Windows error codes and back, and supplies English texts for those
 * codes. A failed call's errno goes through SetLastErrorFromErrno into a per-thread value, which
 * GetLastOsError hands out later. From a code there are two ways to a text: OsErrorText looks it
 * up in the table here, while NativeErrorText goes back to an errno and takes strerror's words,
 * falling back on SystemErrorText when no errno fits. The two switches are separate tables, so a
 * code added to one has to be considered for the other.
 */
#include <cerrno>
#include <cstring>

#include "platform/errors.h"

namespace kv {

namespace {
// One value per thread, so a failure in one thread does not replace the code another is about to
// report. Reading does not clear it; it stays until the next set.
thread_local uint32_t tLastError = 0;
}  // namespace

uint32_t GetLastOsError() { return tLastError; }
void SetLastOsError(uint32_t code) { tLastError = code; }

// Several errno values share a code, so the translation loses detail: EACCES, EPERM and EISDIR all
// become 5.
uint32_t ErrnoToWinError(int err) {
  switch (err) {
    case 0: return kErrorSuccess;
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES: return kErrorAccessDenied;
    case EPERM: return kErrorAccessDenied;
    case EROFS: return kErrorWriteProtect;
    case EEXIST: return kErrorFileExists;
    case ENOSPC: return kErrorDiskFull;
    // An exhausted quota and a file over the size limit count as a full disk too. NativeErrorText
    // then reports all three with the words for ENOSPC.
    case EDQUOT: return kErrorDiskFull;
    case EFBIG: return kErrorDiskFull;
    case EBADF: return kErrorInvalidHandle;
    case ENOMEM: return kErrorNotEnoughMemory;
    case EMFILE: return kErrorTooManyOpenFiles;
    case ENFILE: return kErrorTooManyOpenFiles;
    case EINVAL: return kErrorInvalidParameter;
    case ENAMETOOLONG: return kErrorFilenameExcedRange;
    case EISDIR: return kErrorAccessDenied;
    case ENOTEMPTY: return kErrorDirNotEmpty;
    case EBUSY: return kErrorBusy;
    // Writing to a program file that is being executed: the closest match to a sharing conflict on
    // Windows.
    case ETXTBSY: return kErrorSharingViolation;
    case EIO: return kErrorIoDevice;
    case EXDEV: return kErrorNotSameDevice;
    case ELOOP: return kErrorCantResolveFilename;
    case EMLINK: return kErrorTooManyLinks;
    case ESPIPE: return kErrorSeek;
    case EPIPE: return kErrorBrokenPipe;
    case ENOTSUP: return kErrorNotSupported;
#if defined(EOPNOTSUPP) && EOPNOTSUPP != ENOTSUP
    // Compiled only where the two constants differ. On Linux they are the same number, and a
    // second case label with an equal value would not compile.
    case EOPNOTSUPP: return kErrorNotSupported;
#endif
#if defined(ENODATA)
    // Linux reports this for an extended attribute that does not exist, hence the "not found"
    // code.
    case ENODATA: return kErrorFileNotFound;
#endif
    case ERANGE: return kErrorInsufficientBuffer;
    case EILSEQ: return kErrorNoUnicodeTranslation;
    case ETIMEDOUT: return kErrorTimeout;
    case ECANCELED: return kErrorOperationAborted;
    // An interrupted call gets the same code as a cancelled one, 995, which callers can test for
    // as an aborted operation.
    case EINTR: return kErrorOperationAborted;
    case ENXIO: return kErrorFileNotFound;
    case ENODEV: return kErrorNotReady;
    // An errno without a case still becomes a failure code (31), never 0, so an error cannot turn
    // into success here.
    default: return kErrorGenFailure;
  }
}

uint32_t SetLastErrorFromErrno(int err) {
  tLastError = ErrnoToWinError(err);
  return tLastError;
}

String OsErrorText(uint32_t code) {
  const char* text = nullptr;
  switch (code) {
    case kErrorSuccess: text = "The operation completed successfully"; break;
    case kErrorInvalidFunction: text = "Incorrect function"; break;
    case kErrorFileNotFound: text = "The system cannot find the file specified"; break;
    case kErrorPathNotFound: text = "The system cannot find the path specified"; break;
    case kErrorTooManyOpenFiles: text = "The system cannot open the file"; break;
    case kErrorAccessDenied: text = "Access is denied"; break;
    case kErrorInvalidHandle: text = "The handle is invalid"; break;
    case kErrorNotEnoughMemory: text = "Not enough memory resources are available to process this command"; break;
    case kErrorInvalidData: text = "The data is invalid"; break;
    case kErrorWriteProtect: text = "The media is write protected"; break;
    case kErrorNotReady: text = "The device is not ready"; break;
    case kErrorSeek: text = "The drive cannot locate a specific area or track on the disk"; break;
    case kErrorGenFailure: text = "A device attached to the system is not functioning"; break;
    case kErrorSharingViolation:
      text = "The process cannot access the file because it is being used by another process";
      break;
    case kErrorHandleEof: text = "Reached the end of the file"; break;
    case kErrorNotSupported: text = "The request is not supported"; break;
    case kErrorFileExists: text = "The file exists"; break;
    case kErrorInvalidParameter: text = "The parameter is incorrect"; break;
    case kErrorBrokenPipe: text = "The pipe has been ended"; break;
    case kErrorDiskFull: text = "No space left on the device"; break;
    case kErrorInsufficientBuffer: text = "The data area passed to a system call is too small"; break;
    case kErrorInvalidName: text = "The filename, directory name, or volume label syntax is incorrect"; break;
    case kErrorDirNotEmpty: text = "The directory is not empty"; break;
    case kErrorBusy: text = "The requested resource is in use"; break;
    case kErrorAlreadyExists: text = "Cannot create a file when that file already exists"; break;
    case kErrorFilenameExcedRange: text = "The filename or extension is too long"; break;
    case kErrorDirectory: text = "The directory name is invalid"; break;
    case kErrorNotSameDevice: text = "The system cannot move the file to a different disk drive"; break;
    case kErrorNoMoreFiles: text = "There are no more files"; break;
    case kErrorIoDevice: text = "The request could not be performed because of an I/O device error"; break;
    case kErrorTooManyLinks: text = "An attempt was made to create more links on a file than the file system supports"; break;
    case kErrorCantResolveFilename: text = "The name of the file cannot be resolved by the system"; break;
    case kErrorNoUnicodeTranslation:
      text = "No mapping for the Unicode character exists in the target multi-byte code page";
      break;
    case kErrorOperationAborted: text = "The I/O operation has been aborted"; break;
    case kErrorCancelled: text = "The operation was canceled by the user"; break;
    case kErrorTimeout: text = "This operation returned because the timeout period expired"; break;
    case kErrorCallNotImplemented: text = "This function is not supported on this system"; break;
    // A code without a case leaves text null and gives an empty String. SystemErrorText then shows
    // the code alone: kErrorCrc (23) reads "(0x00000017)".
    default: break;
  }
  return text ? Ascii(text) : String();
}

namespace {

// The errno a code comes from: the reverse of ErrnoToWinError for the codes a user meets.
int WinErrorToErrno(uint32_t code) {
  // Where several errno values share a code, one stands for them all: EPERM becomes 5 and comes
  // back as EACCES, so the user reads "Permission denied". Some codes here, such as
  // kErrorAlreadyExists and kErrorDirectory, are not produced by ErrnoToWinError at all but have a
  // fitting errno.
  switch (code) {
    case kErrorFileNotFound: return ENOENT;
    case kErrorPathNotFound: return ENOTDIR;
    case kErrorDirectory: return ENOTDIR;
    case kErrorAccessDenied: return EACCES;
    case kErrorWriteProtect: return EROFS;
    case kErrorFileExists: return EEXIST;
    case kErrorAlreadyExists: return EEXIST;
    case kErrorDiskFull: return ENOSPC;
    case kErrorHandleDiskFull: return ENOSPC;
    case kErrorInvalidHandle: return EBADF;
    case kErrorNotEnoughMemory: return ENOMEM;
    case kErrorOutOfMemory: return ENOMEM;
    case kErrorTooManyOpenFiles: return EMFILE;
    case kErrorFilenameExcedRange: return ENAMETOOLONG;
    case kErrorDirNotEmpty: return ENOTEMPTY;
    case kErrorBusy: return EBUSY;
    case kErrorSharingViolation: return ETXTBSY;
    case kErrorIoDevice: return EIO;
    case kErrorNotSameDevice: return EXDEV;
    case kErrorCantResolveFilename: return ELOOP;
    case kErrorTooManyLinks: return EMLINK;
    case kErrorBrokenPipe: return EPIPE;
    case kErrorNotSupported: return ENOTSUP;
    case kErrorNotReady: return ENODEV;
    case kErrorTimeout: return ETIMEDOUT;
    // 0 means "no errno" and is not looked up with strerror. EINVAL, for example, becomes 87,
    // which has no case here, so NativeErrorText gives "The parameter is incorrect (0x00000057)".
    // kErrorSuccess takes the same path.
    default: return 0;
  }
}

}  // namespace

String NativeErrorText(uint32_t code) {
  const int err = WinErrorToErrno(code);
  if (err == 0) return SystemErrorText(static_cast<int32_t>(code));
  // Converted to a String at once, because a later strerror call may overwrite the text it
  // returned.
  return Utf8ToString(std::strerror(err));
}

}  // namespace kv
