/*
 * Tests DateTime on its day-0 scale: encoding and rejection of impossible parts, decoding and
 * weekday, the Format and Parse forms, and month arithmetic. It also tests Unix conversion under a
 * fixed time zone and a ManualClock installed through ScopedClock.
 */
#include "base/date_time.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "base/clock.h"

namespace brivel {
namespace {

TEST(DateTimeTest, DaySerialMatchesTheDelphiScale) {
  EXPECT_EQ(DateTime::Encode(1899, 12, 30).ms(), 0);
  EXPECT_DOUBLE_EQ(DateTime::Encode(1970, 1, 1).ToDays(), 25569.0);
  EXPECT_DOUBLE_EQ(DateTime::Encode(2000, 1, 1, 12).ToDays(), 36526.5);
  // FromDays round-trips the half-day fraction exactly, since 12 hours is a whole number of
  // milliseconds.
  EXPECT_EQ(DateTime::FromDays(36526.5), DateTime::Encode(2000, 1, 1, 12));
  EXPECT_TRUE(DateTime::FromDays(0.5).IsTimeOnly());
  EXPECT_FALSE(DateTime::Encode(1970, 1, 1).IsTimeOnly());
}

TEST(DateTimeTest, EncodeRejectsImpossibleParts) {
  EXPECT_FALSE(DateTime::TryEncode(2024, 13, 40, 25).has_value());
  // 2023 is not a leap year, so its February 29 is rejected while 2024's is accepted.
  EXPECT_FALSE(DateTime::TryEncode(2023, 2, 29).has_value());
  EXPECT_TRUE(DateTime::TryEncode(2024, 2, 29).has_value());
}

TEST(DateTimeTest, DecodeAndWeekday) {
  const DateTime d = DateTime::Encode(2024, 3, 5, 14, 7, 9, 42);
  const DateParts p = d.Decode();
  EXPECT_EQ(p.year, 2024);
  EXPECT_EQ(p.month, 3);
  EXPECT_EQ(p.day, 5);
  EXPECT_EQ(p.hour, 14);
  EXPECT_EQ(p.minute, 7);
  EXPECT_EQ(p.second, 9);
  EXPECT_EQ(p.millisecond, 42);
  EXPECT_EQ(d.DayOfWeekIso(), 2);  // Tuesday
  // Two adjacent days check the Sunday-to-Monday wrap of the weekday formula.
  EXPECT_EQ(DateTime::Encode(2026, 12, 13).DayOfWeekIso(), 7);
  EXPECT_EQ(DateTime::Encode(2026, 12, 14).DayOfWeekIso(), 1);
  EXPECT_EQ(d.DatePart(), DateTime::Encode(2024, 3, 5));
  EXPECT_EQ(d.TimeOfDayMs(), ((14 * 60 + 7) * 60 + 9) * 1000 + 42);
}

TEST(DateTimeTest, FormatPatterns) {
  const DateTime d = DateTime::Encode(2024, 3, 5, 14, 7, 9, 42);
  // Upper-case pattern letters act as lower-case ones; in the second pattern MM is read as the
  // month because no hour precedes it.
  struct {
    const char* pattern;
    const char* out;
  } cases[] = {
      {"yyyy-mm-dd hh:nn:ss.zzz", "2024-03-05 14:07:09.042"},
      {"YYYYMMDD_hhnnss", "20240305_140709"},
      {"yyyymmdd", "20240305"},
      {"yyyy-mm-dd", "2024-03-05"},
      {"hh:mm", "14:07"},  // m right after an hour means minutes
      {"yymmdd", "240305"},
      {"'at' hh", "at 14"},
  };
  for (const auto& c : cases) EXPECT_EQ(d.Format(c.pattern), c.out) << c.pattern;
}

TEST(DateTimeTest, ParseForms) {
  EXPECT_EQ(DateTime::Parse("2024-02-29 08:30:00"), DateTime::Encode(2024, 2, 29, 8, 30));
  // A one-digit fraction is scaled to milliseconds: .5 becomes 500.
  EXPECT_EQ(DateTime::Parse("2024-02-29 08:30:00.5"), DateTime::Encode(2024, 2, 29, 8, 30, 0, 500));
  EXPECT_EQ(DateTime::Parse("2024-02-29"), DateTime::Encode(2024, 2, 29));
  EXPECT_EQ(DateTime::Parse("2024/2/9 8:30"), DateTime::Encode(2024, 2, 9, 8, 30));
  EXPECT_FALSE(DateTime::Parse("2024-13-40 25:00:00").has_value());
  EXPECT_FALSE(DateTime::Parse("x").has_value());
  EXPECT_FALSE(DateTime::Parse("2024-02-29 08:30:00junk").has_value());
}

TEST(DateTimeTest, AddMonthsCutsBackToMonthEnd) {
  EXPECT_EQ(DateTime::Encode(2024, 2, 29).AddMonths(12), DateTime::Encode(2025, 2, 28));
  EXPECT_EQ(DateTime::Encode(2024, 1, 31).AddMonths(1), DateTime::Encode(2024, 2, 29));
  EXPECT_EQ(DateTime::Encode(2024, 12, 15).AddMonths(1), DateTime::Encode(2025, 1, 15));
}

TEST(DateTimeTest, UnixConversionIsLocalToUtc) {
  // TZ is saved and restored around the checks because mktime and localtime_r read the process
  // time zone, which would otherwise carry into later tests.
  const char* old = getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  const DateTime d = DateTime::Encode(2024, 3, 5, 8, 0, 0, 250);
  // 8:00 local in a UTC+8 zone is midnight UTC, so the expected value is that midnight plus 250
  // ms.
  EXPECT_EQ(d.ToUnixMs(), 1709596800000LL + 250);
  EXPECT_EQ(DateTime::FromUnixMs(1709596800250LL), d);
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(ClockTest, ManualClockIsInstalledAndMoves) {
  ManualClock manual(DateTime::Encode(2026, 12, 9, 11, 30));
  ScopedClock scope(manual);
  EXPECT_EQ(Clock().Now(), DateTime::Encode(2026, 12, 9, 11, 30));
  const int64_t mono = Clock().MonotonicMs();
  // Advance moves both counters by one day, so the wall clock reads the next day and the monotonic
  // difference equals the step.
  manual.Advance(24LL * 3600 * 1000);
  EXPECT_EQ(Clock().Now(), DateTime::Encode(2026, 12, 10, 11, 30));
  EXPECT_EQ(Clock().MonotonicMs() - mono, 24LL * 3600 * 1000);
}

}  // namespace
}  // namespace brivel
