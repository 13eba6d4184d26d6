// The owners of POSIX descriptors (platform/fd_owner.h) and directory streams: ScopedHandle
// (platform/scoped_handle.h) over their close calls, as platform/windows_support.h has it for
// Windows handles. Nothing else in fs/ closes a descriptor or a directory stream. OS-free
// declarations, so that a shared header may hold an owner in its POSIX fields; defined for POSIX
// builds only (fd_owner_posix.cpp).
#pragma once

#include <string>

#include "platform/fd_owner.h"
#include "platform/scoped_handle.h"

namespace kv {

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
