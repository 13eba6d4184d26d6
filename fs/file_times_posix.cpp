/*
 * Sets file times on POSIX systems and converts between local and UTC FILETIME counts. The setters
 * that take local time shift it to UTC first, then turn it into a timespec; named files share one
 * writing function, while an open handle is written directly. The UTC offset is asked for anew at
 * each conversion. Conversions report failure as a last error, which the setters pick up and
 * return as their code.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>

#include "fs/file_times.h"
#include "fs/link_target.h"
#include "fs/stat_posix.h"
#include "platform/errors.h"

namespace kv {

namespace {

// Seconds east of UTC in force now.
int64_t CurrentUtcOffset(time_t now) {
  struct tm local;
  // Local time counts as UTC if the system cannot break the time down.
  if (!::localtime_r(&now, &local)) return 0;
  return local.tm_gmtoff;
}

struct timespec ToTimespec(TFileTime ft) {
  const TUnixTime t = FileTimeToUnixTime(ft);
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(t.Seconds);
  // Stays within 0 to 999999900 also for times before 1970, as the system requires.
  ts.tv_nsec = t.Nanoseconds;
  return ts;
}

// The one call that writes times: last-access (unless omitted) and last-write. Creation time has no
// POSIX setter; callers skip it.
uint32_t SetTimes(const String& FileName, bool FollowLink, const TFileTime* lastAccess, TFileTime lastWrite) {
  // Checked before the conversion, because a C string would end at an embedded null and name
  // another file.
  if (FileName.empty() || FileName.find(u'\0') != String::npos) {
    const uint32_t code = FileName.empty() ? kErrorPathNotFound : kErrorInvalidName;
    SetLastOsError(code);
    return code;
  }
  const std::string name = StringToUtf8(ResolveLinkName(FileName, FollowLink));
  struct timespec ts[2];
  if (lastAccess) {
    ts[0] = ToTimespec(*lastAccess);
  } else {
    ts[0].tv_sec = 0;
    // UTIME_OMIT leaves the last-access time as it is; tv_sec is then ignored.
    ts[0].tv_nsec = UTIME_OMIT;
  }
  ts[1] = ToTimespec(lastWrite);
  // Like the Windows open of the named file, this follows a link the name still is.
  if (::utimensat(AT_FDCWD, name.c_str(), ts, 0) != 0) return SetPathError(errno, name);
  return 0;
}

}  // namespace

bool DosDateTimeToLocalFileTime(uint32_t DosDateTime, TFileTime& Local) {
  if (!DecodeDosDateTime(DosDateTime, Local)) {
    SetLastOsError(kErrorInvalidParameter);
    return false;
  }
  return true;
}

bool LocalFileTimeToUtc(TFileTime Local, TFileTime& Utc) {
  const int64_t offset = CurrentUtcOffset(::time(nullptr)) * static_cast<int64_t>(kFileTimePerSecond);
  // Refuses a result below 0 or above the 64-bit range before the unsigned arithmetic could wrap.
  if ((offset > 0 && Local < static_cast<TFileTime>(offset)) ||
      (offset < 0 && Local > UINT64_MAX - static_cast<TFileTime>(-offset))) {
    SetLastOsError(kErrorInvalidParameter);
    return false;
  }
  // Also right for a negative offset: at UTC-5 it is -180000000000 ticks, and subtracting its
  // wrapped unsigned form adds 180000000000.
  Utc = Local - static_cast<TFileTime>(offset);
  return true;
}

bool UtcToLocalFileTime(TFileTime Utc, TFileTime& Local) {
  const int64_t offset = CurrentUtcOffset(::time(nullptr)) * static_cast<int64_t>(kFileTimePerSecond);
  if ((offset < 0 && Utc < static_cast<TFileTime>(-offset)) ||
      (offset > 0 && Utc > UINT64_MAX - static_cast<TFileTime>(offset))) {
    SetLastOsError(kErrorInvalidParameter);
    return false;
  }
  Local = Utc + static_cast<TFileTime>(offset);
  return true;
}

TFileTime LocalNowFileTime() {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  // The shifted seconds are treated like POSIX time, so the result holds the local clock fields.
  const int64_t local = static_cast<int64_t>(now.tv_sec) + CurrentUtcOffset(now.tv_sec);
  TFileTime ft = 0;
  UnixTimeToFileTime(TUnixTime{local, static_cast<int32_t>(now.tv_nsec)}, ft);
  return ft / 10000 * 10000;  // whole milliseconds, as the field-by-field form holds them
}

uint32_t FileSetTimestamps(const String& FileName, TFileTimestamps Times, bool CheckTime, bool AllTimes,
                           bool FollowLink) {
  const TFileTimestamps t = PlausibleTimestamps(Times, CheckTime, LocalNowFileTime());
  // The null pointer makes SetTimes leave the last-access time alone.
  return SetTimes(FileName, FollowLink, AllTimes ? &t.LastAccessTime : nullptr, t.LastWriteTime);
}

uint32_t FileSetWriteTime(const String& FileName, TFileTime LocalTime, bool FollowLink) {
  TFileTime utc;
  if (!LocalFileTimeToUtc(LocalTime, utc)) return GetLastOsError();
  return SetTimes(FileName, FollowLink, nullptr, utc);
}

uint32_t FileSetDosDateH(THandle Handle, uint32_t DosDateTime) {
  TFileTime local, utc;
  // The test stops at the first failure, so the last error read is that of the failing step.
  if (!DosDateTimeToLocalFileTime(DosDateTime, local) || !LocalFileTimeToUtc(local, utc)) return GetLastOsError();
  struct timespec ts[2];
  ts[0].tv_sec = 0;
  ts[0].tv_nsec = UTIME_OMIT;
  ts[1] = ToTimespec(utc);
  if (::futimens(static_cast<int>(Handle), ts) != 0) return SetLastErrorFromErrno(errno);
  return 0;
}

uint32_t FileSetDosDate(const String& FileName, uint32_t DosDateTime, bool FollowLink) {
  TFileTime local;
  if (!DosDateTimeToLocalFileTime(DosDateTime, local)) return GetLastOsError();
  return FileSetWriteTime(FileName, local, FollowLink);
}

}  // namespace kv
