// File times: the FILETIME count, the timestamps record, conversions between FILETIME, POSIX time
// and MS-DOS date-times, and the setters of a file's times.
//
// The setters return a Windows error code (0 = success) and never raise; the XL wrapper returns a
// Boolean and leaves the code as the thread's last error. Creation time cannot be set on POSIX:
// that part is skipped without error there.
#pragma once

#include <cstdint>

#include "platform/file_io.h"
#include "platform/text.h"

namespace kv {

// FILETIME as one count: 100-nanosecond intervals since 1601-01-01 00:00, UTC unless the name
// says local.
using TFileTime = uint64_t;

inline constexpr TFileTime kFileTimePerSecond = 10000000;
inline constexpr TFileTime kFileTimePerDay = 86400 * kFileTimePerSecond;

struct TFileTimestamps {
  bool Valid = false;  // true when the times were read from a file
  TFileTime CreationTime = 0;
  TFileTime LastAccessTime = 0;
  TFileTime LastWriteTime = 0;
};

void ResetTimestamps(TFileTimestamps& T);

// POSIX time: seconds since 1970-01-01 00:00 UTC, nanoseconds 0..999999999.
struct TUnixTime {
  int64_t Seconds = 0;
  int32_t Nanoseconds = 0;
};

// Every FILETIME has an exact POSIX time.
TUnixTime FileTimeToUnixTime(TFileTime ft);
// Exact for nanoseconds that are multiples of 100 (finer parts are cut off). False for a time
// before 1601, beyond the FILETIME range or with nanoseconds outside 0..999999999.
bool UnixTimeToFileTime(const TUnixTime& t, TFileTime& ft);

// MS-DOS date-time (date in the high 16 bits, time in the low 16 bits) to a FILETIME holding the
// same local time. False with last error 87 when a field is invalid: month not 1-12, day 0 or past
// the month's end, hour over 23, minute over 59, seconds over 59.
bool DosDateTimeToLocalFileTime(uint32_t DosDateTime, TFileTime& Local);
// The calendar arithmetic of that conversion, the same on every system (the POSIX side rests on it;
// Windows asks the system). Sets no last error.
bool DecodeDosDateTime(uint32_t DosDateTime, TFileTime& Local);
// Local time to UTC with the UTC offset in force now (not the one in force at that time). False
// with last error 87 when the result falls outside the FILETIME range.
bool LocalFileTimeToUtc(TFileTime Local, TFileTime& Utc);
// UTC to local time with the UTC offset in force now: the inverse of LocalFileTimeToUtc, so a time
// taken from a file, stored as local time and set again comes back unchanged. False with last
// error 87 when the result falls outside the FILETIME range.
bool UtcToLocalFileTime(TFileTime Utc, TFileTime& Local);
// A local time as an MS-DOS date-time, the seconds rounded down to the format's 2-second step.
// Times before 1980-01-01 00:00:00 give that time; times after 2107-12-31 23:59:58 give that time.
uint32_t EncodeDosDateTime(TFileTime Local);
// The current local date and time, field by field, as a FILETIME (no conversion to UTC), to the
// millisecond.
TFileTime LocalNowFileTime();

// Sets the times of FileName. Times.Valid false: all times become the local now-time. CheckTime:
// a time that cannot be a calendar date (0x8000000000000000 or more, or past the year 9999) or
// that lies more than one day after the local now-time becomes the now-time. AllTimes false sets
// the last-write time only. FollowLink: a symbolic link is resolved to its target first.
uint32_t FileSetTimestamps(const String& FileName, TFileTimestamps Times, bool CheckTime, bool AllTimes,
                           bool FollowLink);
// Sets the last-write time from a local time, converted to UTC with the offset in force now.
uint32_t FileSetWriteTime(const String& FileName, TFileTime LocalTime, bool FollowLink);
// Sets the last-write time from an MS-DOS date-time (local time).
uint32_t FileSetDosDate(const String& FileName, uint32_t DosDateTime, bool FollowLink);
// FileSetDosDate on the extended-length form of FileName. False with the code as last error.
bool FileSetDateXL(const String& FileName, uint32_t DosDateTime, bool FollowLink);
// Sets the last-write time of an open file (writable handle) from an MS-DOS date-time (local time),
// without going through any name. 0 or the code, also left as the last error.
uint32_t FileSetDosDateH(THandle Handle, uint32_t DosDateTime);

// The times a setter writes: Times itself, or with Valid false all three set to now, or with
// CheckTime each implausible one replaced by now (see FileSetTimestamps).
TFileTimestamps PlausibleTimestamps(const TFileTimestamps& Times, bool CheckTime, TFileTime LocalNow);

}  // namespace kv
