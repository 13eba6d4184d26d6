/*
 * Opens, reads and closes directory streams with the POSIX calls, leaving errno for the caller on
 * failure.
 */
#include <dirent.h>
#include <unistd.h>

#include <cerrno>

#include "fs/fd_owner.h"

namespace kv {

void DirTraits::Close(void* dir) { ::closedir(static_cast<DIR*>(dir)); }

bool ScopedDir::Open(const std::string& path) {
  FDir.reset(::opendir(path.c_str()));
  return FDir.valid();
}

bool ScopedDir::Open(ScopedFd folder) {
  FDir.reset(::fdopendir(folder.get()));
  if (!FDir.valid()) {
    // Closing the descriptor may overwrite errno.
    const int err = errno;
    folder.reset();
    errno = err;
    return false;
  }
  // Without this the descriptor would be closed twice.
  folder.release();  // the stream's now
  return true;
}

bool ScopedDir::Next(std::string& name) {
  if (!FDir.valid()) {
    errno = EBADF;
    return false;
  }
  // readdir leaves errno alone at the end, so 0 tells it from a failure.
  errno = 0;
  const struct dirent* entry = ::readdir(static_cast<DIR*>(FDir.get()));
  if (entry == nullptr) return false;
  name = entry->d_name;
  return true;
}

}  // namespace kv
