#include "platform/errors.h"
#include "platform/file_io.h"
#include "platform/windows_support.h"

namespace kv {

namespace {
HANDLE H(THandle h) { return reinterpret_cast<HANDLE>(h); }
// Gives a failed open the one value that callers compare with.
THandle T(HANDLE h) { return h == INVALID_HANDLE_VALUE ? kInvalidHandle : reinterpret_cast<THandle>(h); }
}  // namespace

THandle FileCreateW(const String& name, uint32_t access, uint32_t share, uint32_t disposition, uint32_t flags) {
  // c_str() ends at the first NUL, so a name with one inside would otherwise open a shorter name.
  if (name.find(u'\0') != String::npos) {
    ::SetLastError(ERROR_INVALID_NAME);
    return kInvalidHandle;
  }
  return T(::CreateFileW(ToWide(name).c_str(), access, share, nullptr, disposition, flags, nullptr));
}

// Bits 0 and 1 choose the access, bits 4 to 7 the sharing: mode 0x42 gives a = 2 and s = 4,
// reading and writing with both shared. Values outside the tables are refused before they are used
// as indexes. fmCreate is compared whole, before the bits are taken apart.
THandle FileOpenMode(const String& name, uint16_t mode) {
  if (mode == fmCreate) return FileCreateW(name, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  static const DWORD kAccess[3] = {GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE};
  static const DWORD kShare[5] = {0, 0, FILE_SHARE_READ, FILE_SHARE_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE};
  const unsigned a = mode & 3;
  const unsigned s = (mode & 0xF0) >> 4;
  if (a > 2 || s > 4) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return kInvalidHandle;
  }
  const THandle h = FileCreateW(name, kAccess[a], kShare[s], OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (h == kInvalidHandle || !(mode & fmRegularFile)) return h;
  // a pipe, a console or another device is no file to read an archive from
  if (a != 0 || ::GetFileType(H(h)) != FILE_TYPE_DISK) {
    ::CloseHandle(H(h));
    ::SetLastError(a != 0 ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED);
    return kInvalidHandle;
  }
  return h;
}

bool IsSpecialFile(const String& name) {
  // no access asked: the type is read without reading from what it is
  const ScopedFileHandle h(H(FileCreateW(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS)));
  return h.valid() && ::GetFileType(h.get()) != FILE_TYPE_DISK;
}

// Times are in the system's units of 100 ns, 10000000 to the second, unlike the nanoseconds of the
// POSIX version.
bool FileVersionH(THandle h, TFileVersion& version) {
  FILE_BASIC_INFO basic;
  LARGE_INTEGER size;
  if (!::GetFileInformationByHandleEx(H(h), FileBasicInfo, &basic, sizeof basic) || !::GetFileSizeEx(H(h), &size))
    return false;
  version.Size = size.QuadPart;
  version.WriteTime = basic.LastWriteTime.QuadPart;
  version.ChangeTime = basic.ChangeTime.QuadPart;
  return true;
}

// The result may be less than count, for example on a pipe, and is 0 at the end of a file.
int32_t FileReadH(THandle h, void* buffer, int32_t count) {
  if (count <= 0) return 0;
  DWORD n = 0;
  if (!::ReadFile(H(h), buffer, static_cast<DWORD>(count), &n, nullptr)) return -1;
  return static_cast<int32_t>(n);
}

int32_t FileReadAtH(THandle h, void* buffer, int32_t count, int64_t offset) {
  if (count <= 0) return 0;
  if (offset < 0) {
    SetLastOsError(kErrorNegativeSeek);
    return -1;
  }
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD n = 0;
  if (!::ReadFile(H(h), buffer, static_cast<DWORD>(count), &n, &at)) {
    // the end of the file is no failure here: nothing is there to read
    if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
    return -1;
  }
  return static_cast<int32_t>(n);
}

int32_t FileWriteH(THandle h, const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  DWORD n = 0;
  if (!::WriteFile(H(h), buffer, static_cast<DWORD>(count), &n, nullptr)) return -1;
  return static_cast<int32_t>(n);
}

int64_t FileSeekH(THandle h, int64_t offset, int origin) {
  LARGE_INTEGER dist, pos;
  dist.QuadPart = offset;
  const DWORD method = origin == 0 ? FILE_BEGIN : origin == 1 ? FILE_CURRENT : FILE_END;
  if (!::SetFilePointerEx(H(h), dist, &pos, method)) return -1;
  return pos.QuadPart;
}

// SetEndOfFile cuts at the current position, so the position is moved there and put back
// afterwards. From position 500, a cut to 100 ends at position 500 again, now beyond the end.
bool FileTruncateH(THandle h, int64_t size) {
  const int64_t keep = FileSeekH(h, 0, 1);
  if (keep < 0 || FileSeekH(h, size, 0) < 0) return false;
  const bool ok = ::SetEndOfFile(H(h)) != 0;
  // Saved because moving the position back may change the last error.
  const DWORD err = ::GetLastError();
  FileSeekH(h, keep, 0);
  ::SetLastError(err);
  return ok;
}

int64_t FileSizeH(THandle h) {
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(H(h), &size)) return -1;
  return size.QuadPart;
}

bool FileFlushH(THandle h) { return ::FlushFileBuffers(H(h)) != 0; }

void FileCloseH(THandle h) {
  if (h != kInvalidHandle) ::CloseHandle(H(h));
}

bool DeleteFileW_(const String& name) { return ::DeleteFileW(ToWide(name).c_str()) != 0; }

// Without the copy flag, moving a file to another volume fails instead of copying it.
bool MoveFileW_(const String& oldName, const String& newName, bool replaceExisting) {
  if (oldName.find(u'\0') != String::npos || newName.find(u'\0') != String::npos) {
    ::SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  return ::MoveFileExW(ToWide(oldName).c_str(), ToWide(newName).c_str(),
                       replaceExisting ? MOVEFILE_REPLACE_EXISTING : 0) != 0;
}

// Uses pathName as it is, with no suffix added. CREATE_ALWAYS empties an existing file of that
// name, so the caller must pass a name whose contents it can lose.
THandle CreateTempFileH(const String& pathName, String& actualName) {
  actualName = pathName;
  // Deleted by the system when its handle closes, also when the process is killed. Not shared, so
  // nobody else can open it meanwhile (the flag adds DELETE to the access asked for).
  return FileCreateW(pathName, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE);
}

}  // namespace kv
