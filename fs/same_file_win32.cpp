#include "fs/same_file.h"
#include "platform/errors.h"
#include "platform/windows_support.h"

namespace kv {

namespace {

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace

uint32_t CheckReplaceable(THandle sourceHandle, const String& dest) {
  BY_HANDLE_FILE_INFORMATION src, dst;
  if (!::GetFileInformationByHandle(reinterpret_cast<HANDLE>(sourceHandle), &src)) return 0;
  if (dest.find(u'\0') != String::npos) return 0;
  // Attribute access only: it conflicts with no share mode, and a link is followed as the create
  // that replaces the file would follow it.
  ScopedFileHandle h(::CreateFileW(ToWide(dest).c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid() || !::GetFileInformationByHandle(h.get(), &dst)) return 0;  // nothing to replace
  return SameFile(src, dst) ? uint32_t{kErrorSharingViolation} : 0u;
}

}  // namespace kv
