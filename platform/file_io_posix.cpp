#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "platform/errors.h"
#include "platform/fd_owner.h"
#include "platform/file_io.h"
#include "platform/interrupt.h"

namespace kv {

namespace {

std::string NativeName(const String& name) { return StringToUtf8(name); }

// Returns -1 so that a caller can record errno and fail in one statement; call it before anything
// else can change errno.
int FailWithErrno() {
  SetLastErrorFromErrno(errno);
  return -1;
}

// A call a signal broke off is made again unless the signal asked the run to end.
bool TryAgain(int err) { return err == EINTR && InterruptRequest() == 0; }

// FileCreateW with further open flags (extra).
THandle CreateWithFlags(const String& name, uint32_t access, uint32_t disposition, uint32_t flags, int extra) {
  if (name.empty()) {
    SetLastOsError(kErrorPathNotFound);
    return kInvalidHandle;
  }
  // A NUL inside the name would make the system see a shorter, different name.
  if (name.find(u'\0') != String::npos) {
    SetLastOsError(kErrorInvalidName);
    return kInvalidHandle;
  }
  int oflags = O_CLOEXEC | extra;
  const bool wantRead = access & kGenericRead;
  const bool wantWrite = access & kGenericWrite;
  // Access with neither bit set still opens for reading, as open() needs one of the three modes.
  oflags |= wantWrite ? (wantRead ? O_RDWR : O_WRONLY) : O_RDONLY;
  switch (disposition) {
    case kCreateNew: oflags |= O_CREAT | O_EXCL; break;
    case kCreateAlways: oflags |= O_CREAT | O_TRUNC; break;
    case kOpenExisting: break;
    case kOpenAlways: oflags |= O_CREAT; break;
    case kTruncateExisting: oflags |= O_TRUNC; break;
    default: SetLastOsError(kErrorInvalidParameter); return kInvalidHandle;
  }
  if (flags & kFileFlagWriteThrough) oflags |= O_DSYNC;
  // With O_NOFOLLOW the open fails when the last part of the name is a symbolic link; links in the
  // folders before it are still followed.
  if (flags & kFileFlagOpenReparsePoint) oflags |= O_NOFOLLOW;
  int fd;
  do {
    fd = ::open(NativeName(name).c_str(), oflags, 0666);
  } while (fd < 0 && TryAgain(errno));
  if (fd < 0) {
    // Kept in a variable because the calls below may change errno.
    const int err = errno;
    SetLastErrorFromErrno(err);
    // Windows tells a missing folder (3) from a missing file (2).
    if (err == ENOENT) {
      const std::string n = NativeName(name);
      const size_t slash = n.find_last_of('/');
      struct stat dir;
      // For "a/b/c.txt" this asks for "a/b": if that is missing too, the code becomes path not
      // found. "c.txt" has no folder part and "/c.txt" only the root, so both keep the code set
      // above.
      if (slash != std::string::npos && slash > 0 && ::stat(n.substr(0, slash).c_str(), &dir) != 0)
        SetLastOsError(kErrorPathNotFound);
    }
    return kInvalidHandle;
  }
  ScopedFd owned(fd);
  struct stat st;
  // open() accepts a directory for reading, while Windows refuses one unless backup semantics are
  // asked for. The descriptor is still held by owned here, so the early return does not hand it
  // out.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && !(flags & kFileFlagBackupSemantics)) {
    SetLastOsError(kErrorAccessDenied);
    return kInvalidHandle;
  }
  SetLastOsError(0);
  return owned.release();
}

// Opens name for reading only if it is a regular file. The open does not wait (a FIFO without a
// writer would hold it until one comes); the descriptor blocks again once it is known to be a file.
THandle OpenRegularFile(const String& name) {
  const THandle h = CreateWithFlags(name, kGenericRead, kOpenExisting, kFileAttributeNormal, O_NONBLOCK);
  if (h == kInvalidHandle) return h;
  ScopedFd owned(static_cast<int>(h));
  const int fd = owned.get();
  struct stat st;
  const bool known = ::fstat(fd, &st) == 0;
  if (!known || !S_ISREG(st.st_mode)) {
    // The code is worked out before the descriptor is closed, since closing may change errno.
    const uint32_t code = known ? kErrorAccessDenied : ErrnoToWinError(errno);
    owned.reset();
    SetLastOsError(code);
    return kInvalidHandle;
  }
  // F_SETFL replaces the whole set of status flags, so the present ones are read first and only
  // O_NONBLOCK is taken out.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    FailWithErrno();
    owned.reset();
    return kInvalidHandle;
  }
  return owned.release();
}

}  // namespace

bool IsSpecialFile(const String& name) {
  struct stat st;
  return !name.empty() && ::stat(NativeName(name).c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

THandle FileCreateW(const String& name, uint32_t access, uint32_t share, uint32_t disposition, uint32_t flags) {
  (void)share;  // advisory only on POSIX
  return CreateWithFlags(name, access, disposition, flags, 0);
}

// fmCreate is compared as a whole value, so it is kept apart from the test of the fmRegularFile
// bit. Otherwise the two low bits choose the access, with reading as the default; the sharing bits
// have no effect here.
THandle FileOpenMode(const String& name, uint16_t mode) {
  if (mode != fmCreate && (mode & fmRegularFile)) {
    if ((mode & 3) != fmOpenRead) {
      SetLastOsError(kErrorInvalidParameter);
      return kInvalidHandle;
    }
    return OpenRegularFile(name);
  }
  if (mode == fmCreate) return FileCreateW(name, kGenericRead | kGenericWrite, 0, kCreateAlways, kFileAttributeNormal);
  uint32_t access = kGenericRead;
  if ((mode & 3) == fmOpenWrite) access = kGenericWrite;
  if ((mode & 3) == fmOpenReadWrite) access = kGenericRead | kGenericWrite;
  return FileCreateW(name, access, kFileShareRead | kFileShareWrite, kOpenExisting, kFileAttributeNormal);
}

namespace {

// Reads up to count bytes through readSome(destination, size, bytes read so far) until the end or
// a failure; a failure after some bytes ends the read with them.
template <typename ReadSome>
int32_t ReadWhole(void* buffer, int32_t count, ReadSome readSome) {
  int32_t total = 0;
  auto* p = static_cast<uint8_t*>(buffer);
  while (total < count) {
    const ssize_t n = readSome(p + total, static_cast<size_t>(count - total), total);
    if (n < 0) {
      if (TryAgain(errno)) continue;
      if (total > 0) break;
      return FailWithErrno();
    }
    if (n == 0) break;
    total += static_cast<int32_t>(n);
  }
  return total;
}

}  // namespace

int32_t FileReadH(THandle h, void* buffer, int32_t count) {
  if (count <= 0) return 0;
  return ReadWhole(buffer, count, [h](uint8_t* p, size_t n, int32_t) { return ::read(static_cast<int>(h), p, n); });
}

int32_t FileReadAtH(THandle h, void* buffer, int32_t count, int64_t offset) {
  if (count <= 0) return 0;
  if (offset < 0) {
    SetLastOsError(kErrorNegativeSeek);
    return -1;
  }
  return ReadWhole(buffer, count, [h, offset](uint8_t* p, size_t n, int32_t done) {
    return ::pread(static_cast<int>(h), p, n, static_cast<off_t>(offset + done));
  });
}

// Either the whole count is written or, on an error, the result is -1. If 60 of 100 bytes went out
// before the disk filled up, those 60 stay in the file and the position has moved past them.
int32_t FileWriteH(THandle h, const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  int32_t total = 0;
  const auto* p = static_cast<const uint8_t*>(buffer);
  while (total < count) {
    const ssize_t n = ::write(static_cast<int>(h), p + total, static_cast<size_t>(count - total));
    if (n < 0) {
      if (TryAgain(errno)) continue;
      // A failed write (a full disk among others) is a failure of the whole call, as on Windows.
      return FailWithErrno();
    }
    if (n == 0) break;
    total += static_cast<int32_t>(n);
  }
  return total;
}

// Times are nanoseconds since 1970: 2 s and 5 ns give 2000000005. The Windows version counts in
// other units, so compare only values taken on the same system. ChangeTime also moves when the
// write time is set back by hand.
bool FileVersionH(THandle h, TFileVersion& version) {
  struct stat st;
  // FailWithErrno returns -1, so the comparison yields false after recording the error.
  if (::fstat(static_cast<int>(h), &st) != 0) return FailWithErrno() == 0;
  version.Size = static_cast<int64_t>(st.st_size);
  version.WriteTime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  version.ChangeTime = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return true;
}

// Origin 0 counts from the start, 1 from the present position and any other value from the end.
// The result is the new position from the start.
int64_t FileSeekH(THandle h, int64_t offset, int origin) {
  const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
  const off_t r = ::lseek(static_cast<int>(h), static_cast<off_t>(offset), whence);
  if (r < 0) return FailWithErrno();
  return r;
}

// Leaves the file position where it was; a size beyond the end extends the file with zero bytes.
bool FileTruncateH(THandle h, int64_t size) {
  if (::ftruncate(static_cast<int>(h), static_cast<off_t>(size)) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

int64_t FileSizeH(THandle h) {
  struct stat st;
  if (::fstat(static_cast<int>(h), &st) != 0) return FailWithErrno();
  return st.st_size;
}

bool FileFlushH(THandle h) {
  if (::fsync(static_cast<int>(h)) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

void FileCloseH(THandle h) {
  if (h != kInvalidHandle) FdTraits::Close(static_cast<int>(h));
}

bool DeleteFileW_(const String& name) {
  struct stat st;
  const std::string n = NativeName(name);
  // lstat looks at the name itself, so a link to a directory is not taken for one and the link is
  // removed. If lstat fails, unlink fails in turn and supplies the error.
  if (::lstat(n.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    SetLastOsError(kErrorAccessDenied);
    return false;
  }
  if (::unlink(n.c_str()) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

// With replaceExisting, rename swaps the target in one step. Without it, the test for an existing
// target must be part of the move itself: a separate check beforehand would leave a gap in which
// another process could create the name.
bool MoveFileW_(const String& oldName, const String& newName, bool replaceExisting) {
  if (oldName.find(u'\0') != String::npos || newName.find(u'\0') != String::npos) {
    SetLastOsError(kErrorInvalidName);
    return false;
  }
  const std::string from = NativeName(oldName), to = NativeName(newName);
  if (replaceExisting) {
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    SetLastErrorFromErrno(errno);
    return false;
  }
  int err = 0;
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  err = errno;
#else
  // Selects the hard link path below where the system headers lack RENAME_NOREPLACE.
  err = EINVAL;
#endif
  // File systems without the no-replace rename: a hard link cannot replace anything either.
  if (err == EINVAL || err == ENOSYS) {
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return true;
    }
    err = errno;
  }
  if (err == EEXIST) {
    SetLastOsError(kErrorAlreadyExists);
  } else {
    SetLastErrorFromErrno(err);
  }
  return false;
}

// Appends a dot and eight random characters, so "data" may become "data.k3Zr80Qa". O_EXCL turns a
// name already taken into EEXIST, which leads to another attempt; any other error ends the search
// at once. actualName is set only on success.
THandle CreateTempFileH(const String& pathName, String& actualName) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string suffix = ".";
    // sizeof counts the terminating NUL, hence the - 1: 62 characters, indexes 0 to 61.
    for (int i = 0; i < 8; ++i) suffix.push_back(kChars[rd() % (sizeof(kChars) - 1)]);
    const std::string name = NativeName(pathName) + suffix;
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      // Nameless from here on: the data live as long as the descriptor, and a killed process
      // leaves nothing behind. Nothing ever opens the file again by its name.
      ::unlink(name.c_str());
      actualName = Utf8ToString(name);
      SetLastOsError(0);
      return fd;
    }
    if (errno != EEXIST) {
      SetLastErrorFromErrno(errno);
      return kInvalidHandle;
    }
  }
  SetLastOsError(kErrorFileExists);
  return kInvalidHandle;
}

}  // namespace kv
