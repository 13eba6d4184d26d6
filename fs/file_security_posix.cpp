#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <string>

#include "fs/file_security.h"
#include "platform/errors.h"

namespace kv {

namespace {

constexpr char kAccessAcl[] = "system.posix_acl_access";

bool NoAttribute(int err) { return err == ENODATA || err == ENOTSUP || err == EOPNOTSUPP; }

}  // namespace

uint32_t CopyFileSecurity(const String& source, const String& dest) {
  if (source.find(u'\0') != String::npos || dest.find(u'\0') != String::npos) return kErrorInvalidName;
  const std::string src = StringToUtf8(source);
  const std::string dst = StringToUtf8(dest);
  struct stat st;
  if (::stat(src.c_str(), &st) != 0) return SetLastErrorFromErrno(errno);

  // The ACL as the kernel stores it; none when the file system keeps no ACLs.
  std::string acl;
  bool hasAcl = false;
  for (;;) {
    const ssize_t size = ::getxattr(src.c_str(), kAccessAcl, nullptr, 0);
    if (size < 0) {
      if (!NoAttribute(errno)) return SetLastErrorFromErrno(errno);
      break;
    }
    acl.assign(static_cast<size_t>(size), '\0');
    const ssize_t got = ::getxattr(src.c_str(), kAccessAcl, acl.data(), acl.size());
    if (got >= 0) {
      acl.resize(static_cast<size_t>(got));
      hasAcl = true;
      break;
    }
    if (errno != ERANGE) {
      if (!NoAttribute(errno)) return SetLastErrorFromErrno(errno);
      break;
    }
  }

  if (hasAcl) {
    // The bits first: the ACL set afterwards keeps the group bits in line with its mask entry.
    if (::chmod(dst.c_str(), st.st_mode & 07777) != 0) return SetLastErrorFromErrno(errno);
    if (::setxattr(dst.c_str(), kAccessAcl, acl.data(), acl.size(), 0) != 0) return SetLastErrorFromErrno(errno);
  } else {
    // An ACL that dest inherited goes first, so that the bits alone decide afterwards.
    if (::removexattr(dst.c_str(), kAccessAcl) != 0 && !NoAttribute(errno)) return SetLastErrorFromErrno(errno);
    if (::chmod(dst.c_str(), st.st_mode & 07777) != 0) return SetLastErrorFromErrno(errno);
  }
  return 0;
}

}  // namespace kv
