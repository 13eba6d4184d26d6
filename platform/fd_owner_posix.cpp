// The POSIX descriptor owner (see fd_owner.h).
#include "platform/fd_owner.h"

#include <unistd.h>

namespace kv {

void FdTraits::Close(int fd) { ::close(fd); }

bool ScopedFd::Close() {
  const int fd = release();
  return fd < 0 || ::close(fd) == 0;
}

}  // namespace kv
