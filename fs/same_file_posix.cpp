/*
 * Compares the device and inode of the open source with those of whatever dest resolves to; a
 * lookup that fails counts as no conflict.
 */
#include <sys/stat.h>

#include "fs/same_file.h"
#include "platform/errors.h"

namespace kv {

uint32_t CheckReplaceable(THandle sourceHandle, const String& dest) {
  struct stat src, dst;
  if (::fstat(static_cast<int>(sourceHandle), &src) != 0) return 0;
  if (dest.find(u'\0') != String::npos || ::stat(StringToUtf8(dest).c_str(), &dst) != 0) return 0;  // nothing to replace
  if (src.st_dev == dst.st_dev && src.st_ino == dst.st_ino) return kErrorSharingViolation;
  return 0;
}

}  // namespace kv
