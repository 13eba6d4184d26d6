/*
 * Fills a record from what FindFirstFileW reports, which is the directory entry itself, so a link
 * is not followed and the file is never opened.
 */
#include "fs/file_data.h"
#include "fs/paths.h"
#include "platform/windows_support.h"

namespace kv {

namespace {

TFileTime FromFiletime(const FILETIME& ft) {
  // The high half is widened before the shift, as 32 bits cannot be shifted by 32: high 1 and low
  // 2 give 0x100000002.
  return (static_cast<TFileTime>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

}  // namespace

bool GetFileData(const String& FileName, TFileData& Data) {
  ResetFileData(Data);
  Data.FileName = ExtractFileName(FileName);
  if (FileName.find(u'\0') != String::npos) return false;
  WIN32_FIND_DATAW found;
  ScopedFindHandle h(::FindFirstFileW(ToWide(FileName).c_str(), &found));
  if (!h.valid()) return false;
  Data.TimeStamps.Valid = true;
  Data.TimeStamps.CreationTime = FromFiletime(found.ftCreationTime);
  Data.TimeStamps.LastAccessTime = FromFiletime(found.ftLastAccessTime);
  Data.TimeStamps.LastWriteTime = FromFiletime(found.ftLastWriteTime);
  Data.FileSize = static_cast<int64_t>((static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow);
  Data.FileAttr = found.dwFileAttributes;
  return true;
}

}  // namespace kv
