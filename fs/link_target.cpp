#include "fs/link_target.h"

#include "fs/file_attrs.h"
#include "fs/paths.h"
#include "platform/errors.h"

namespace kv {

namespace {

bool IsRelativePath(const String& s) {
  if (!s.empty() && s[0] == PathDelim) return false;
  if (kHasDrives && s.size() >= 2 && s[1] == DriveDelim) return false;
  return true;
}

}  // namespace

String ResolveLinkName(const String& FileName, bool FollowLink) {
  if (!FollowLink) return FileName;
  // the attribute query may fail; the caller's own call reports the error, not this look-up
  const uint32_t savedError = GetLastOsError();
  const uint32_t attr = FileGetAttr(FileName, false);
  String target;
  const bool isLink = attr != kInvalidFileAttributes && (attr & kFileAttributeReparsePoint);
  const bool found = isLink && GetLinkTarget(FileName, target);
  SetLastOsError(savedError);
  if (!found) return FileName;
  return IsRelativePath(target) ? ExtractFilePath(FileName) + target : target;
}

}  // namespace kv
