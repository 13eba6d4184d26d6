/*
 * Expresses Windows attributes through POSIX permission bits: reading turns a stat mode into
 * attributes, writing derives a new mode from the current one and changes it only if it differs.
 * Path errors are translated with the name at hand, because errno alone does not tell a missing
 * file from a missing folder.
 */
#include <sys/stat.h>

#include <cerrno>

#include "fs/file_attrs.h"
#include "fs/link_target.h"
#include "fs/stat_posix.h"
#include "platform/errors.h"

namespace kv {

uint32_t FileGetAttr(const String& FileName, bool FollowLink) {
  // c_str() would end at an embedded NUL and name a different file.
  if (FileName.empty() || FileName.find(u'\0') != String::npos) {
    SetLastOsError(FileName.empty() ? kErrorPathNotFound : kErrorInvalidName);
    return kInvalidFileAttributes;
  }
  const std::string name = StringToUtf8(FileName);
  struct stat st;
  if ((FollowLink ? ::stat(name.c_str(), &st) : ::lstat(name.c_str(), &st)) != 0) {
    SetPathError(errno, name);
    return kInvalidFileAttributes;
  }
  return AttributesFromMode(st.st_mode, S_ISLNK(st.st_mode));
}

uint32_t FileSetAttr(const String& FileName, uint32_t Attr, bool FollowLink) {
  if (FileName.empty() || FileName.find(u'\0') != String::npos) {
    const uint32_t code = FileName.empty() ? kErrorPathNotFound : kErrorInvalidName;
    SetLastOsError(code);
    return code;
  }
  const std::string name = StringToUtf8(ResolveLinkName(FileName, FollowLink));
  struct stat st;
  // chmod follows links, so lstat is used to notice a link that is still there after resolving.
  if (::lstat(name.c_str(), &st) != 0) return SetPathError(errno, name);
  // A link's own permission bits mean nothing: its attributes are set without effect.
  if (S_ISLNK(st.st_mode)) return 0;
  // Drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100644 gives
  // 0644, which read-only turns into 0444.
  const mode_t current = st.st_mode & 07777;
  const mode_t wanted = static_cast<mode_t>(ModeForAttributes(current, Attr));
  if (wanted != current && ::chmod(name.c_str(), wanted) != 0) return SetPathError(errno, name);
  return 0;
}

uint32_t FileSetAttrH(THandle Handle, uint32_t Attr) {
  const int fd = static_cast<int>(Handle);
  struct stat st;
  if (::fstat(fd, &st) != 0) return SetLastErrorFromErrno(errno);
  const mode_t current = st.st_mode & 07777;
  const mode_t wanted = static_cast<mode_t>(ModeForAttributes(current, Attr));
  if (wanted != current && ::fchmod(fd, wanted) != 0) return SetLastErrorFromErrno(errno);
  return 0;
}

}  // namespace kv
