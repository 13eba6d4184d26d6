/*
 * Does the system-independent arithmetic of file times: FILETIME to and from POSIX time, MS-DOS
 * date-times to and from FILETIME, and the replacement of implausible times. Calendar dates go
 * through a day count since 1601, with a pair of inverse functions for the two directions. The
 * conversions work on their arguments alone and take no time zone into account; only the last
 * function touches a file, through the system-specific setter.
 */
#include "fs/file_times.h"

#include "fs/paths.h"
#include "platform/errors.h"

namespace kv {

namespace {

constexpr int64_t kUnixEpochSeconds = 11644473600;  // 1601-01-01 to 1970-01-01

// Days from 1601-01-01 to the given date of the proleptic Gregorian calendar.
constexpr int64_t DaysSince1601(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, so the leap day falls at the year's end. For 1601-01-01, y
  // becomes 1600, era 4 and yoe 0; doy and doe are 306, and 4 * 146097 + 306 - 719468 + 134774
  // gives 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + 134774;  // 719468: 0000-03-01 to 1970; 134774: 1601 to 1970
}
static_assert(DaysSince1601(1601, 1, 1) == 0);
static_assert(DaysSince1601(1970, 1, 1) * 86400 == kUnixEpochSeconds);

// The first instant a calendar date-time cannot hold: 10000-01-01.
constexpr TFileTime kCalendarEnd = static_cast<TFileTime>(DaysSince1601(10000, 1, 1)) * kFileTimePerDay;

// The calendar date of a day count since 1601-01-01 (the inverse of DaysSince1601).
void DateOfDay(int64_t days1601, int& year, int& month, int& day) {
  const int64_t z = days1601 - 134774 + 719468;  // days since 0000-03-01
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The corrections take out the leap days, so dividing by 365 gives the year within the era, 0 to
  // 399.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the March-based year before, hence the added 1.
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

void ResetTimestamps(TFileTimestamps& T) { T = TFileTimestamps{}; }

TUnixTime FileTimeToUnixTime(TFileTime ft) {
  TUnixTime t;
  // Dividing before the epoch is subtracted keeps the nanoseconds non-negative: one tick before
  // 1970 gives -1 s and 999999900 ns.
  t.Seconds = static_cast<int64_t>(ft / kFileTimePerSecond) - kUnixEpochSeconds;
  t.Nanoseconds = static_cast<int32_t>(ft % kFileTimePerSecond) * 100;
  return t;
}

// ft is written only on success.
bool UnixTimeToFileTime(const TUnixTime& t, TFileTime& ft) {
  constexpr int64_t kLastSecond = static_cast<int64_t>(UINT64_MAX / kFileTimePerSecond) - kUnixEpochSeconds;
  if (t.Nanoseconds < 0 || t.Nanoseconds > 999999999 || t.Seconds < -kUnixEpochSeconds || t.Seconds > kLastSecond)
    return false;
  const uint64_t seconds = static_cast<uint64_t>(t.Seconds + kUnixEpochSeconds);
  const uint64_t whole = seconds * kFileTimePerSecond;
  const uint64_t ticks = static_cast<uint64_t>(t.Nanoseconds / 100);
  // Matters only in the last second, where no more than 9551615 ticks still fit.
  if (ticks > UINT64_MAX - whole) return false;
  ft = whole + ticks;
  return true;
}

bool DecodeDosDateTime(uint32_t DosDateTime, TFileTime& Local) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The field counts 2-second steps: 29 is 58 seconds, and 30 or 31 is refused below.
  const int second = static_cast<int>(DosDateTime & 0x1F) * 2;
  const int minute = static_cast<int>((DosDateTime >> 5) & 0x3F);
  const int hour = static_cast<int>((DosDateTime >> 11) & 0x1F);
  const int day = static_cast<int>((DosDateTime >> 16) & 0x1F);
  const int month = static_cast<int>((DosDateTime >> 21) & 0x0F);
  const int year = static_cast<int>((DosDateTime >> 25) & 0x7F) + 1980;
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return false;
  const int monthDays = kDays[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0);
  if (day > monthDays) return false;
  const int64_t seconds = DaysSince1601(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  Local = static_cast<TFileTime>(seconds) * kFileTimePerSecond;
  return true;
}

uint32_t EncodeDosDateTime(TFileTime Local) {
  constexpr uint32_t kFirst = (0u << 25 | 1u << 21 | 1u << 16);                       // 1980-01-01 00:00:00
  constexpr uint32_t kLast = (127u << 25 | 12u << 21 | 31u << 16 | 23u << 11 | 59u << 5 | 29u);  // 2107-12-31 23:59:58
  const int64_t seconds = static_cast<int64_t>(Local / kFileTimePerSecond);
  // Clamping at both ends first keeps year - 1980 within the 7-bit field.
  if (seconds < DaysSince1601(1980, 1, 1) * 86400) return kFirst;
  if (seconds >= DaysSince1601(2108, 1, 1) * 86400) return kLast;
  int year, month, day;
  DateOfDay(seconds / 86400, year, month, day);
  const int64_t inDay = seconds % 86400;
  // 2024-02-29 gives 44 << 9 | 2 << 5 | 29 = 0x585D.
  const uint32_t date = static_cast<uint32_t>((year - 1980) << 9 | month << 5 | day);
  const uint32_t time = static_cast<uint32_t>(inDay / 3600 << 11 | (inDay / 60 % 60) << 5 | (inDay % 60) / 2);
  return date << 16 | time;
}

TFileTimestamps PlausibleTimestamps(const TFileTimestamps& Times, bool CheckTime, TFileTime LocalNow) {
  TFileTimestamps out = Times;
  if (!Times.Valid) {
    out.CreationTime = out.LastAccessTime = out.LastWriteTime = LocalNow;
  } else if (CheckTime) {
    // The stored UTC time is compared with local time, so the allowance grows by the UTC offset.
    const TFileTime latest = LocalNow + kFileTimePerDay;
    for (TFileTime* t : {&out.CreationTime, &out.LastAccessTime, &out.LastWriteTime}) {
      // A time exactly one day ahead is kept.
      if (*t >= kCalendarEnd || *t > latest) *t = LocalNow;
    }
  }
  return out;
}

bool FileSetDateXL(const String& FileName, uint32_t DosDateTime, bool FollowLink) {
  const uint32_t r = FileSetDosDate(MakeLongPath(FileName), DosDateTime, FollowLink);
  if (r != 0) SetLastOsError(r);
  return r == 0;
}

}  // namespace kv
