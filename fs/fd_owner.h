// The owners of POSIX descriptors and directory streams: what ScopedHandle (platform/
// windows_support.h) is on Windows. Nothing else in fs/ closes a descriptor or a directory stream.
// OS-free declarations, so that a shared header may hold an owner in its POSIX fields; defined
// for POSIX builds only (fd_owner_posix.cpp).
#pragma once

#include <string>
#include <utility>

namespace kv {

// One open file descriptor, closed with its owner. Move-only: the descriptor is closed once, by
// whoever holds it last.
class ScopedFd {
 public:
  ScopedFd() = default;
  explicit ScopedFd(int fd) : FFd(fd) {}
  ~ScopedFd() { reset(); }
  ScopedFd(ScopedFd&& o) noexcept : FFd(o.release()) {}
  ScopedFd& operator=(ScopedFd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;

  int get() const { return FFd; }
  bool valid() const { return FFd >= 0; }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(FFd, -1); }
  // Closes the descriptor held, if any (what the close reports is not looked at), and holds fd.
  void reset(int fd = -1);
  // Closes now: false with errno when the close reported a failure (a file system that writes late
  // reports a failed write only here; EINTR included, the descriptor is gone either way). True
  // when none was held.
  bool Close();

 private:
  int FFd = -1;
};

// One open directory stream (a DIR*), closed with its owner. Move-only.
class ScopedDir {
 public:
  ScopedDir() = default;
  ~ScopedDir() { reset(); }
  ScopedDir(ScopedDir&& o) noexcept : FDir(std::exchange(o.FDir, nullptr)) {}
  ScopedDir& operator=(ScopedDir&& o) noexcept {
    if (this != &o) {
      reset();
      FDir = std::exchange(o.FDir, nullptr);
    }
    return *this;
  }
  ScopedDir(const ScopedDir&) = delete;
  ScopedDir& operator=(const ScopedDir&) = delete;

  // Opens the folder path (opendir), closing the stream held before. False with errno.
  bool Open(const std::string& path);
  // Opens the folder that folder refers to (fdopendir); the stream takes the descriptor, and it is
  // closed also when no stream can be made. False with errno.
  bool Open(ScopedFd folder);
  bool valid() const { return FDir != nullptr; }
  // The next entry's name, "." and ".." included. False at the end (errno 0) or on failure (errno).
  bool Next(std::string& name);
  // Closes the stream and its descriptor.
  void reset();

 private:
  void* FDir = nullptr;  // the DIR*
};

}  // namespace kv
