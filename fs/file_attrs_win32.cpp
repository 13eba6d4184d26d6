/*
 * Reads and writes attributes with the native calls, which act on a link itself, so following one
 * takes an extra step: the reader opens the target and asks its handle, the writer resolves the
 * name first. Setters return the error code that the failing call left.
 */
#include "fs/file_attrs.h"
#include "fs/link_target.h"
#include "platform/windows_support.h"

namespace kv {

uint32_t FileGetAttr(const String& FileName, bool FollowLink) {
  if (FileName.find(u'\0') != String::npos) {
    ::SetLastError(ERROR_INVALID_NAME);
    return kInvalidFileAttributes;
  }
  const std::wstring name = ToWide(FileName);
  const DWORD attr = ::GetFileAttributesW(name.c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, the reparse bit included, so without its own test a
  // missing file would go on to the open.
  if (attr == INVALID_FILE_ATTRIBUTES || !FollowLink || !(attr & FILE_ATTRIBUTE_REPARSE_POINT)) return attr;
  // The open follows the link: the handle is the target's.
  ScopedFileHandle h(::CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  // Reading attributes needs no access rights, but a folder opens only with backup semantics. A
  // link whose target is gone ends here.
  if (!h.valid()) return kInvalidFileAttributes;
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h.get(), &info)) return kInvalidFileAttributes;
  return info.dwFileAttributes;
}

uint32_t FileSetAttr(const String& FileName, uint32_t Attr, bool FollowLink) {
  if (FileName.find(u'\0') != String::npos) {
    ::SetLastError(ERROR_INVALID_NAME);
    return ERROR_INVALID_NAME;
  }
  const std::wstring name = ToWide(ResolveLinkName(FileName, FollowLink));
  if (::SetFileAttributesW(name.c_str(), Attr)) return 0;
  return ::GetLastError();
}

uint32_t FileSetAttrH(THandle Handle, uint32_t Attr) {
  // What SetFileAttributesW passes on: the bits a caller may set, and "normal" for none of them
  // (0 would mean "leave the attributes as they are").
  constexpr DWORD kSettable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                              FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                              FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  // The times stay zero, which tells the system to leave them unchanged.
  FILE_BASIC_INFO info = {};
  // 0x21 passes as it is; 0x10 alone, the directory bit, is masked to 0 and becomes "normal".
  info.FileAttributes = (Attr & kSettable) ? (Attr & kSettable) : FILE_ATTRIBUTE_NORMAL;
  if (::SetFileInformationByHandle(reinterpret_cast<HANDLE>(Handle), FileBasicInfo, &info, sizeof info)) return 0;
  return ::GetLastError();
}

}  // namespace kv
