/*
 * Answers path queries and makes or removes single directories through the wide-character Windows
 * calls. Names for the attribute, create and remove calls pass through MakeLongPath, which lets
 * long drive paths exceed the usual MAX_PATH limit. Both exists checks rest on Attributes and
 * differ only in the directory bit they want.
 */
#include "fs/paths.h"
#include "platform/windows_support.h"

namespace kv {

bool PathStartsWith(const String& path, const String& prefix) { return StartsText(prefix, path); }

String GetTempDir() {
  wchar_t buffer[261];
  const DWORD n = ::GetTempPathW(261, buffer);
  // On success n leaves out the terminator; a larger n is the size that would have been needed,
  // and the buffer holds no usable path.
  if (n == 0 || n > 260) {
    // Fall back on the current directory; callers need a directory text ending in '\'.
    return IncludeTrailingPathDelimiter(GetCurrentDir());
  }
  return IncludeTrailingPathDelimiter(FromWide(std::wstring_view(buffer, n)));
}

String GetCurrentDir() {
  // Without a buffer the call returns the size including the terminator; the second call returns
  // the length without it, so the resize drops the NUL.
  const DWORD n = ::GetCurrentDirectoryW(0, nullptr);
  std::wstring buf(n, L'\0');
  const DWORD m = ::GetCurrentDirectoryW(n, buf.data());
  buf.resize(m);
  return FromWide(buf);
}

namespace {
// INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too, so callers must compare with
// it before testing bits.
DWORD Attributes(const String& name, bool followLink) {
  if (name.empty() || name.find(u'\0') != String::npos) return INVALID_FILE_ATTRIBUTES;
  const std::wstring w = ToWide(MakeLongPath(name));
  const DWORD attr = ::GetFileAttributesW(w.c_str());
  if (attr == INVALID_FILE_ATTRIBUTES || !followLink || !(attr & FILE_ATTRIBUTE_REPARSE_POINT)) return attr;
  // Follow a link: open its target.
  ScopedFileHandle h(::CreateFileW(w.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  // A link whose target cannot be opened counts as not existing.
  if (!h.valid()) return INVALID_FILE_ATTRIBUTES;
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h.get(), &info)) return INVALID_FILE_ATTRIBUTES;
  return info.dwFileAttributes;
}
}  // namespace

bool FileExists(const String& name, bool followLink) {
  const DWORD attr = Attributes(name, followLink);
  return attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const String& name, bool followLink) {
  const DWORD attr = Attributes(name, followLink);
  return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY);
}

bool CreateDir(const String& dir) {
  if (dir.find(u'\0') != String::npos) {
    ::SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  return ::CreateDirectoryW(ToWide(MakeLongPath(dir)).c_str(), nullptr) != 0;
}

bool RemoveDir(const String& dir) {
  if (dir.find(u'\0') != String::npos) {
    ::SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  return ::RemoveDirectoryW(ToWide(MakeLongPath(dir)).c_str()) != 0;
}

}  // namespace kv
