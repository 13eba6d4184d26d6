// The owners of POSIX descriptors and directory streams: ScopedHandle (platform/scoped_handle.h)
// over their close calls, as platform/windows_support.h has it for Windows handles. Nothing else in
// fs/ closes a descriptor or a directory stream. OS-free declarations, so that a shared header may
// hold an owner in its POSIX fields; defined for POSIX builds only (fd_owner_posix.cpp).
#pragma once

#include <string>

#include "platform/scoped_handle.h"

namespace kv {

struct FdTraits {
  using handle_type = int;
  static int Invalid() { return -1; }
  // What the close reports is not looked at: Linux frees the descriptor also when the call is
  // broken off, so it is never closed twice.
  static void Close(int fd);
};

// One open file descriptor, closed with its owner. Move-only: the descriptor is closed once, by
// whoever holds it last.
class ScopedFd : public ScopedHandle<FdTraits> {
 public:
  using ScopedHandle::ScopedHandle;
  // Closes now: false with errno when the close reported a failure (a file system that writes late
  // reports a failed write only here; EINTR included, the descriptor is gone either way). True
  // when none was held.
  bool Close();
};

struct DirTraits {
  using handle_type = void*;  // a DIR*
  static void* Invalid() { return nullptr; }
  static void Close(void* dir);
};

// One open directory stream, closed with its owner (its descriptor with it). Move-only.
class ScopedDir {
 public:
  // Opens the folder path (opendir), closing the stream held before. False with errno.
  bool Open(const std::string& path);
  // Opens the folder that folder refers to (fdopendir); the stream takes the descriptor, and it is
  // closed also when no stream can be made. False with errno.
  bool Open(ScopedFd folder);
  bool valid() const { return FDir.valid(); }
  // The next entry's name, "." and ".." included. False at the end (errno 0) or on failure (errno).
  bool Next(std::string& name);
  void reset() { FDir.reset(); }

 private:
  ScopedHandle<DirTraits> FDir;
};

}  // namespace kv
