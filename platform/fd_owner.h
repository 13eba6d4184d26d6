// The owner of POSIX file descriptors: ScopedHandle (platform/scoped_handle.h) over close, as
// platform/windows_support.h has it for Windows handles. OS-free declarations, so that a shared
// header may hold an owner in its POSIX fields; defined for POSIX builds only (fd_owner_posix.cpp).
// Directory streams have theirs in fs/fd_owner.h.
#pragma once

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

}  // namespace kv
