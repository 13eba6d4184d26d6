#include <dirent.h>
#include <unistd.h>

#include <cerrno>

#include "fs/fd_owner.h"

namespace kv {

namespace {

DIR* D(void* dir) { return static_cast<DIR*>(dir); }

}  // namespace

void ScopedFd::reset(int fd) {
  // Linux frees the descriptor also when the close is broken off: it is never closed twice.
  if (FFd >= 0) ::close(FFd);
  FFd = fd;
}

bool ScopedFd::Close() {
  const int fd = release();
  return fd < 0 || ::close(fd) == 0;
}

bool ScopedDir::Open(const std::string& path) {
  reset();
  FDir = ::opendir(path.c_str());
  return FDir != nullptr;
}

bool ScopedDir::Open(ScopedFd folder) {
  reset();
  FDir = ::fdopendir(folder.get());
  if (FDir == nullptr) {
    const int err = errno;
    folder.reset();
    errno = err;
    return false;
  }
  folder.release();  // the stream's now
  return true;
}

bool ScopedDir::Next(std::string& name) {
  errno = 0;
  const struct dirent* entry = FDir ? ::readdir(D(FDir)) : nullptr;
  if (entry == nullptr) {
    if (!FDir) errno = EBADF;
    return false;
  }
  name = entry->d_name;
  return true;
}

void ScopedDir::reset() {
  if (FDir) ::closedir(D(FDir));
  FDir = nullptr;
}

}  // namespace kv
