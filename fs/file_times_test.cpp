/*
 * Tests the time conversions and the plausibility rule, mostly with tables of named cases whose
 * expected numbers are written out. The tables include values at and just past the limits, and
 * seeded random loops check that converting there and back loses nothing. Where the system and the
 * shared arithmetic do the same conversion, both run and must agree. Two tests use the machine's
 * own clock and UTC offset, so they check relations between results and not fixed numbers.
 */
#include "fs/file_times.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "platform/errors.h"

namespace kv {
namespace {

// 11644473600 seconds from 1601 to 1970, times 10000000 ticks per second.
constexpr TFileTime kUnixEpoch = 116444736000000000ull;

TEST(FileTimeConversion, FileTimeAndUnixTimeConvertExactly) {
  struct Case {
    const char* name;
    TFileTime ft;
    int64_t seconds;
    int32_t nanoseconds;
  } cases[] = {
      {"1601", 0, -11644473600, 0},
      {"unix epoch", kUnixEpoch, 0, 0},
      {"one tick after the epoch", kUnixEpoch + 1, 0, 100},
      {"one tick before the epoch", kUnixEpoch - 1, -1, 999999900},
      {"2024-02-29 13:45:58.1234567", 133536879581234567ull, 1709214358, 123456700},
      {"largest FILETIME", UINT64_MAX, 1833029933770, 955161500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TUnixTime t = FileTimeToUnixTime(c.ft);
    EXPECT_EQ(t.Seconds, c.seconds);
    EXPECT_EQ(t.Nanoseconds, c.nanoseconds);
    TFileTime back = 0;
    ASSERT_TRUE(UnixTimeToFileTime(t, back));
    EXPECT_EQ(back, c.ft);
  }
  // The fixed seed repeats the same 10000 counts at each run, drawn from the whole 64-bit range,
  // as every count has a POSIX time.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 10000; ++i) {
    const TFileTime ft = rng();
    TFileTime back = 0;
    ASSERT_TRUE(UnixTimeToFileTime(FileTimeToUnixTime(ft), back));
    ASSERT_EQ(back, ft);
  }
}

TEST(FileTimeConversion, UnixTimesWithoutAFileTime) {
  // A marker value, which must survive all the refused conversions below.
  TFileTime ft = 42;
  // Just 1 ns before 1601, the nearest time that must be refused.
  EXPECT_FALSE(UnixTimeToFileTime({-11644473601, 999999999}, ft));
  EXPECT_FALSE(UnixTimeToFileTime({0, 1000000000}, ft));
  EXPECT_FALSE(UnixTimeToFileTime({0, -1}, ft));
  EXPECT_FALSE(UnixTimeToFileTime({INT64_MAX, 0}, ft));
  // One second past the last that a FILETIME can hold.
  EXPECT_FALSE(UnixTimeToFileTime({1833029933771, 0}, ft));
  EXPECT_EQ(ft, 42u);
  // Parts finer than 100 ns are cut off, not rounded.
  ASSERT_TRUE(UnixTimeToFileTime({0, 199}, ft));
  // 199 / 100 is one whole tick.
  EXPECT_EQ(ft, kUnixEpoch + 1);
}

TEST(FileTimeConversion, DosDateTimes) {
  struct Case {
    const char* name;
    uint32_t dos;
    bool valid;
    // 0 means that no fixed value is checked, only that both conversions agree.
    TFileTime local;
  } cases[] = {
      {"1980-01-01 00:00:00", 0x00210000, true, 119600064000000000ull},
      {"2024-02-29 13:45:58", 0x585D6DBD, true, 133536879580000000ull},
      {"1999-12-31 23:59:58", 0x279FBF7D, true, 125911583980000000ull},
      {"2107-12-31 23:59:58", 0xFF9FBF7D, true, 159992927980000000ull},
      {"2000-02-29 (leap century)", 0x285D0000, true, 0},
      {"date 0: month 0, day 0", 0x00000000, false, 0},
      {"month 13", 0x59A10000, false, 0},
      {"day 0", 0x58200000, false, 0},
      {"2024-02-30", 0x585E0000, false, 0},
      {"2023-02-29", 0x565D0000, false, 0},
      {"2100-02-29 (no leap year)", 0xF05D0000, false, 0},
      {"2024-04-31", 0x589F0000, false, 0},
      {"hour 24", 0x5821C000, false, 0},
      {"minute 60", 0x58210780, false, 0},
      {"second 60", 0x5821001E, false, 0},
      {"second 58", 0x5821001D, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Different start values, so two outputs left unwritten cannot pass as equal.
    TFileTime decoded = 1, system = 2;
    // Cleared so that the code read for an invalid case comes from that case.
    SetLastOsError(0);
    EXPECT_EQ(DecodeDosDateTime(c.dos, decoded), c.valid);
    // The system's conversion (Windows) and the arithmetic (POSIX) must agree.
    EXPECT_EQ(DosDateTimeToLocalFileTime(c.dos, system), c.valid);
    if (c.valid) {
      EXPECT_EQ(system, decoded);
      if (c.local) {
        EXPECT_EQ(decoded, c.local);
      }
    } else {
      EXPECT_EQ(GetLastOsError(), kErrorInvalidParameter);
    }
  }
}

TEST(FileTimeConversion, LocalTimesToDosDateTimes) {
  constexpr TFileTime kSecond = kFileTimePerSecond;
  struct Case {
    const char* name;
    TFileTime local;
    uint32_t dos;
  } cases[] = {
      {"1980-01-01 00:00:00", 119600064000000000ull, 0x00210000},
      {"2024-02-29 13:45:58", 133536879580000000ull, 0x585D6DBD},
      {"odd second rounds down", 133536879580000000ull + kSecond, 0x585D6DBD},
      {"fraction rounds down", 133536879580000000ull + 2 * kSecond - 1, 0x585D6DBD},
      {"1999-12-31 23:59:59.9", 125911583980000000ull + 2 * kSecond - 1, 0x279FBF7D},
      {"2107-12-31 23:59:58", 159992927980000000ull, 0xFF9FBF7D},
      {"before 1980: the first time", 119600064000000000ull - 1, 0x00210000},
      {"1601: the first time", 0, 0x00210000},
      {"2108-01-01: the last time", 159992927980000000ull + 2 * kSecond, 0xFF9FBF7D},
      {"largest FILETIME: the last time", UINT64_MAX, 0xFF9FBF7D},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EncodeDosDateTime(c.local), c.dos);
  }
  // Every valid date-time comes back from its decoded time.
  std::mt19937 rng(11);
  for (int i = 0; i < 20000; ++i) {
    const uint32_t dos = rng();
    TFileTime local;
    // Random bits often form no valid date-time; those are skipped, since only valid ones have a
    // time to come back from.
    if (!DecodeDosDateTime(dos, local)) continue;
    ASSERT_EQ(EncodeDosDateTime(local), dos) << std::hex << dos;
  }
}

TEST(FileTimeConversion, UtcToLocalIsTheInverseOfLocalToUtc) {
  // The first two lie in 2024 and 1980. They come back unchanged whatever offset applied on those
  // dates, since both directions use the offset in force now.
  for (TFileTime utc : {TFileTime{133536879581234567ull}, TFileTime{119600064000000000ull}, LocalNowFileTime()}) {
    TFileTime local = 0, back = 0;
    ASSERT_TRUE(UtcToLocalFileTime(utc, local));
    ASSERT_TRUE(LocalFileTimeToUtc(local, back));
    EXPECT_EQ(back, utc);
  }
}

TEST(FileTimeConversion, LocalNowConvertsToTheUtcNow) {
  TFileTime utc = 0;
  ASSERT_TRUE(LocalFileTimeToUtc(LocalNowFileTime(), utc));
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // Microseconds times 10 are ticks, moved to the 1601 start.
  const int64_t nowTicks =
      static_cast<int64_t>(kUnixEpoch) + std::chrono::duration_cast<std::chrono::microseconds>(since).count() * 10;
  // The signed cast lets the difference be negative, as utc was read earlier and cut to the
  // millisecond. Two seconds allow for that and for the time between the readings.
  EXPECT_NEAR(static_cast<double>(static_cast<int64_t>(utc) - nowTicks), 0.0, 2.0 * kFileTimePerSecond);
}

TEST(FileTimeConversion, PlausibleTimestamps) {
  // A fixed now, 2024-02-29 13:45:58, keeps the cases independent of the clock.
  const TFileTime now = 133536879580000000ull;
  const TFileTime hour = 3600 * kFileTimePerSecond;
  struct Case {
    const char* name;
    bool valid, check;
    TFileTime in, out;
  } cases[] = {
      {"not read from a file: now", false, true, 5, now},
      {"not read, no check: still now", false, false, 5, now},
      {"unchecked future stays", true, false, now + 100 * hour, now + 100 * hour},
      {"past stays", true, true, now - 1000 * hour, now - 1000 * hour},
      {"23 hours ahead stays", true, true, now + 23 * hour, now + 23 * hour},
      {"exactly one day ahead stays", true, true, now + 24 * hour, now + 24 * hour},
      {"25 hours ahead becomes now", true, true, now + 25 * hour, now},
      {"no calendar date", true, true, 0x8000000000000000ull, now},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFileTimestamps t;
    t.Valid = c.valid;
    // One input in all three fields shows that the rule treats each of them alike.
    t.CreationTime = t.LastAccessTime = t.LastWriteTime = c.in;
    const TFileTimestamps r = PlausibleTimestamps(t, c.check, now);
    EXPECT_EQ(r.CreationTime, c.out);
    EXPECT_EQ(r.LastAccessTime, c.out);
    EXPECT_EQ(r.LastWriteTime, c.out);
  }
}

}  // namespace
}  // namespace kv
