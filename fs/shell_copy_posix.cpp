/*
 * Carries out copy, move and delete with POSIX calls and turns each failure into an HRESULT. The
 * entry points that take names all end in Operation, and the owner window, title and flags are
 * dropped on the way. A copy opens the source, asks whether the destination may be replaced, and
 * only then truncates it; data, named streams, mode and times follow in that order, because later
 * writes would disturb the mode and times.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "fs/alt_streams_os.h"
#include "fs/fd_owner.h"
#include "fs/same_file.h"
#include "fs/shell_copy.h"
#include "platform/errors.h"

namespace kv {

namespace {

// Besides returning the HRESULT, this leaves the matching Windows code as the thread's last error.
uint32_t HResultFromErrno(int err) { return HResultFromWin32(SetLastErrorFromErrno(err)); }

// Returns 0 for a usable name. An embedded NUL is refused because c_str() would end there: "a\0b"
// would act on the file "a".
uint32_t NameError(const String& name) {
  if (name.empty()) return HResultFromWin32(kErrorPathNotFound);
  if (name.find(u'\0') != String::npos) return HResultFromWin32(kErrorInvalidName);
  return 0;
}

// The largest piece moved between two looks at the cancel check.
constexpr size_t kPiece = 1 << 20;

// Calling an empty std::function throws, so the check is tested before it is asked.
bool Cancelled(const TShellCancelCheck& cancel) { return cancel && cancel(); }

enum class CopyEnd { kDone, kFailed, kCancelled };

// Moves the bytes with copy_file_range while the kernel can, else with read and write, in pieces
// of at most 1 MiB; the cancel check is asked before each piece. kFailed leaves errno.
CopyEnd CopyBytes(int in, int out, const TShellCancelCheck& cancel) {
  bool kernelCopy = true;
  std::vector<char> buffer;
  for (;;) {
    if (Cancelled(cancel)) return CopyEnd::kCancelled;
    if (kernelCopy) {
      // Null offset pointers make the kernel advance the descriptors' own positions, so a later
      // switch to read and write resumes at the right byte.
      const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kPiece, 0);
      if (n > 0) continue;
      if (n == 0) return CopyEnd::kDone;
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != ENOTSUP)
        return CopyEnd::kFailed;
      kernelCopy = false;  // offsets are unchanged by a failed call
      buffer.resize(kPiece);
    }
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n == 0) return CopyEnd::kDone;
    if (n < 0) {
      if (errno == EINTR) continue;
      return CopyEnd::kFailed;
    }
    // write may take less than it was given: of 1048576 bytes it may accept 600000, and the next
    // round sends the remaining 448576.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return CopyEnd::kFailed;
      }
      done += w;
    }
  }
}

// The whole-file copy: dest created or replaced, with source's permission bits and last-write time.
uint32_t KernelCopy(const String& source, const String& dest, const TShellCancelCheck& cancel) {
  if (const uint32_t bad = NameError(source)) return bad;
  if (const uint32_t bad = NameError(dest)) return bad;
  if (Cancelled(cancel)) return kShellCancelled;
  ScopedFd in(::open(StringToUtf8(source).c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return HResultFromErrno(errno);
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return HResultFromErrno(errno);
  if (S_ISDIR(st.st_mode)) return HResultFromWin32(kErrorAccessDenied);
  const std::string target = StringToUtf8(dest);
  // This has to come before the open below: O_TRUNC would empty the source if both names led to
  // one file.
  if (const uint32_t busy = CheckReplaceable(in.get(), dest)) return HResultFromWin32(busy);
  // A newly created file is limited to its owner while it fills; the source's bits are set only
  // once the data are complete.
  ScopedFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (out.get() < 0) {
    // The stat call below may overwrite errno, so it is saved first.
    const int err = errno;
    uint32_t code = ErrnoToWinError(err);
    // a missing folder is "path not found", as on Windows
    const size_t slash = target.find_last_of('/');
    struct stat dir;
    // For "/a/b/f" the folder probed is "/a/b". A name without a slash, or directly under "/",
    // keeps the code mapped from errno.
    if (err == ENOENT && slash != std::string::npos && slash > 0 && ::stat(target.substr(0, slash).c_str(), &dir) != 0)
      code = kErrorPathNotFound;
    SetLastOsError(code);
    return HResultFromWin32(code);
  }
  switch (CopyBytes(in.get(), out.get(), cancel)) {
    case CopyEnd::kDone: break;
    case CopyEnd::kFailed: return HResultFromErrno(errno);
    case CopyEnd::kCancelled: SetLastOsError(kErrorCancelled); return kShellCancelled;
  }
  // the copy's named streams are the source's, none of those the replaced file had
  if (const uint32_t err = detail::ReplaceNamedStreamsH(in.get(), out.get())) return HResultFromWin32(err);
  if (::fchmod(out.get(), st.st_mode & 07777) != 0) return HResultFromErrno(errno);
  // The first entry is the access time, set to now; the second is the source's last-write time.
  const struct timespec times[2] = {{0, UTIME_NOW}, st.st_mtim};
  if (::futimens(out.get(), times) != 0) return HResultFromErrno(errno);
  // Closed explicitly because a write error may surface only at close and must fail the copy.
  if (!out.Close()) return HResultFromErrno(errno);
  return 0;
}

// remove() also takes an empty directory, and it removes a symbolic link rather than its target.
uint32_t Remove(const String& source) {
  if (const uint32_t bad = NameError(source)) return bad;
  if (::remove(StringToUtf8(source).c_str()) != 0) return HResultFromErrno(errno);
  return 0;
}

uint32_t Move(const String& source, const String& dest, const TShellCancelCheck& cancel) {
  if (const uint32_t bad = NameError(source)) return bad;
  if (const uint32_t bad = NameError(dest)) return bad;
  if (Cancelled(cancel)) return kShellCancelled;
  if (::rename(StringToUtf8(source).c_str(), StringToUtf8(dest).c_str()) == 0) return 0;
  if (errno != EXDEV) return HResultFromErrno(errno);
  // The source is deleted only after a copy that returned 0, so a failed or cancelled one leaves
  // it in place.
  const uint32_t r = KernelCopy(source, dest, cancel);
  return r != 0 ? r : Remove(source);
}

uint32_t Operation(const String& source, const String& dest, uint32_t op, const TShellCancelCheck& cancel) {
  switch (op) {
    case kShellOpCopy: return KernelCopy(source, dest, cancel);
    // Remove has no check of its own, so the single look happens here.
    case kShellOpDelete: return Cancelled(cancel) ? kShellCancelled : Remove(source);
    default: return Move(source, dest, cancel);
  }
}

}  // namespace

bool IsWinVistaOrLater() { return false; }

uint32_t ShellItemCopy(uintptr_t owner, const String& source, const String& dest, bool quiet,
                       const TShellCancelCheck& cancel) {
  return ShellItemOperation(owner, source, dest, quiet ? 0x102694u : 0x102690u, kShellOpCopy, cancel);
}

uint32_t ShellItemOperation(uintptr_t, const String& source, const String& dest, uint32_t, uint32_t op,
                            const TShellCancelCheck& cancel) {
  return Operation(source, dest, op, cancel);
}

uint32_t ShellFileCopy(uintptr_t owner, const String& source, const String& dest, bool quiet, const String& title,
                       const TShellCancelCheck& cancel) {
  return ShellFileOperation(owner, source, dest, title, kShellOpCopy, quiet ? 0x2695 : 0x2691, cancel);
}

uint32_t ShellFileOperation(uintptr_t, const String& source, const String& dest, const String&, uint32_t func,
                            uint16_t, const TShellCancelCheck& cancel) {
  // FO_RENAME (4) renames, like a move.
  return Operation(source, dest, func, cancel);
}

}  // namespace kv
