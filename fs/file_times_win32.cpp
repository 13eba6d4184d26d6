/*
 * Converts between packed DOS date-times, local file times and UTC file times, and stamps files
 * with the result through SetFileTime. A time travels as one 64-bit number and becomes a FILETIME
 * only around a system call. The setters that take a name open the file themselves, while the
 * handle-based one works on what the caller has open; both kinds return 0 or the system's error
 * code. A DOS date-time counts as local time and is turned into UTC before it reaches the file.
 */
#include "fs/file_times.h"
#include "fs/link_target.h"
#include "platform/windows_support.h"

namespace kv {

namespace {

// The cast keeps bits 0 to 31 and the shift brings down the upper half: 0x0000000200000003 gives
// low 3 and high 2.
FILETIME ToFiletime(TFileTime t) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(t);
  ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
  return ft;
}

// The high half must be widened before the shift, because a 32-bit value cannot be shifted by 32.
TFileTime FromFiletime(const FILETIME& ft) {
  return (static_cast<TFileTime>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// Opened for its attributes only, shared with nobody; directories open too.
ScopedFileHandle OpenForTimes(const String& FileName, bool FollowLink) {
  const std::wstring name = ToWide(ResolveLinkName(FileName, FollowLink));
  return ScopedFileHandle(::CreateFileW(name.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

}  // namespace

bool DosDateTimeToLocalFileTime(uint32_t DosDateTime, TFileTime& Local) {
  // Implementations of the call differ in which fields they refuse and whether they say why (Wine
  // takes 29 February of any year and sets no error): the fields are checked here first, so that an
  // invalid date-time fails with 87 on every system.
  TFileTime checked;
  if (!DecodeDosDateTime(DosDateTime, checked)) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  FILETIME ft;
  // The date is the upper word and the time the lower: 0x58210000 splits into 0x5821, 1 January
  // 2024, and 0, midnight.
  if (!::DosDateTimeToFileTime(static_cast<WORD>(DosDateTime >> 16), static_cast<WORD>(DosDateTime), &ft)) {
    // Callers return GetLastError() after a false result, so a failure that left 0 would read as
    // success.
    if (::GetLastError() == 0) ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  Local = FromFiletime(ft);
  return true;
}

bool LocalFileTimeToUtc(TFileTime Local, TFileTime& Utc) {
  const FILETIME local = ToFiletime(Local);
  FILETIME utc;
  if (!::LocalFileTimeToFileTime(&local, &utc)) return false;
  Utc = FromFiletime(utc);
  return true;
}

bool UtcToLocalFileTime(TFileTime Utc, TFileTime& Local) {
  const FILETIME utc = ToFiletime(Utc);
  FILETIME local;
  if (!::FileTimeToLocalFileTime(&utc, &local)) return false;
  Local = FromFiletime(local);
  return true;
}

TFileTime LocalNowFileTime() {
  SYSTEMTIME st;
  ::GetLocalTime(&st);
  FILETIME ft;
  if (!::SystemTimeToFileTime(&st, &ft)) return 0;
  return FromFiletime(ft);
}

uint32_t FileSetTimestamps(const String& FileName, TFileTimestamps Times, bool CheckTime, bool AllTimes,
                           bool FollowLink) {
  const TFileTimestamps t = PlausibleTimestamps(Times, CheckTime, LocalNowFileTime());
  ScopedFileHandle h = OpenForTimes(FileName, FollowLink);
  if (!h.valid()) return ::GetLastError();
  const FILETIME created = ToFiletime(t.CreationTime);
  const FILETIME accessed = ToFiletime(t.LastAccessTime);
  const FILETIME written = ToFiletime(t.LastWriteTime);
  // A null pointer makes SetFileTime leave that time as it is, so without AllTimes only the write
  // time changes.
  const BOOL ok = AllTimes ? ::SetFileTime(h.get(), &created, &accessed, &written)
                           : ::SetFileTime(h.get(), nullptr, nullptr, &written);
  // read the last error now: closing the handle may overwrite it
  const DWORD err = ok ? 0 : ::GetLastError();
  h.reset();
  if (err) ::SetLastError(err);
  return err;
}

uint32_t FileSetWriteTime(const String& FileName, TFileTime LocalTime, bool FollowLink) {
  ScopedFileHandle h = OpenForTimes(FileName, FollowLink);
  if (!h.valid()) return ::GetLastError();
  const FILETIME local = ToFiletime(LocalTime);
  FILETIME utc;
  DWORD err = 0;
  // When the conversion fails, the || skips SetFileTime, so the unfilled utc is never written.
  if (!::LocalFileTimeToFileTime(&local, &utc) || !::SetFileTime(h.get(), nullptr, nullptr, &utc))
    err = ::GetLastError();
  h.reset();
  if (err) ::SetLastError(err);
  return err;
}

// The handle stays the caller's and is not closed here. The checks stop at the first failure, so
// the last error belongs to the call that failed.
uint32_t FileSetDosDateH(THandle Handle, uint32_t DosDateTime) {
  TFileTime local, utc;
  if (!DosDateTimeToLocalFileTime(DosDateTime, local) || !LocalFileTimeToUtc(local, utc)) return ::GetLastError();
  const FILETIME written = ToFiletime(utc);
  if (!::SetFileTime(reinterpret_cast<HANDLE>(Handle), nullptr, nullptr, &written)) return ::GetLastError();
  return 0;
}

uint32_t FileSetDosDate(const String& FileName, uint32_t DosDateTime, bool FollowLink) {
  TFileTime local;
  // An invalid date-time fails here, before the file is opened; FileSetWriteTime does the
  // conversion to UTC.
  if (!DosDateTimeToLocalFileTime(DosDateTime, local)) return ::GetLastError();
  return FileSetWriteTime(FileName, local, FollowLink);
}

}  // namespace kv
