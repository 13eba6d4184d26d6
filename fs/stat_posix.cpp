/*
 * Translates mode bits to Windows attributes and back, and errno values of path calls to Windows
 * codes.
 */
#include "fs/stat_posix.h"

#include <sys/stat.h>

#include <cerrno>

#include "fs/file_attrs.h"
#include "platform/errors.h"

namespace kv {

uint32_t AttributesFromMode(uint32_t mode, bool isLink) {
  if (isLink) return kFileAttributeReparsePoint;
  uint32_t attr = S_ISDIR(mode) ? kFileAttributeDirectory : kFileAttributeArchive;
  // A file with mode 0444 gives 0x21, while 0464 keeps 0x20.
  if ((mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attr |= kFileAttributeReadOnly;
  return attr;
}

uint32_t ModeForAttributes(uint32_t mode, uint32_t attr) {
  if (attr & kFileAttributeReadOnly) return mode & ~static_cast<uint32_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  // 0444 becomes 0644; group and others stay without write permission.
  return mode | S_IWUSR;
}

uint32_t SetPathError(int err, const std::string& path) {
  uint32_t code = SetLastErrorFromErrno(err);
  if (err == ENOENT) {
    const size_t slash = path.find_last_of('/');
    struct stat dir;
    // For "/a/b/f" the folder tested is "/a/b".
    if (slash != std::string::npos && slash > 0 && ::stat(path.substr(0, slash).c_str(), &dir) != 0) {
      code = kErrorPathNotFound;
      SetLastOsError(code);
    }
  }
  return code;
}

}  // namespace kv
