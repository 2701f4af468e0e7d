// DateTime: a local wall-clock moment with millisecond precision.
//
// The system counts days from 1899-12-30 00:00 (day 0) with the time of day
// as a fraction, in local time; several stored values and peers rely on that
// scale (a value before 1970-01-01 is a bare time of day, day 25569 is
// 1970-01-01). Internally the moment is whole milliseconds on that scale, so
// arithmetic is exact. A plain value type, safe on any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brivel {

struct DateParts {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

class DateTime {
 public:
  static constexpr int64_t kMsPerDay = 86400000;
  static constexpr int64_t kUnixEpochDays = 25569;  // 1970-01-01 on the day scale

  constexpr DateTime() = default;
  static constexpr DateTime FromMs(int64_t ms) {
    DateTime d;
    d.ms_ = ms;
    return d;
  }
  // Nullopt when a part is out of range (month 13, day 31 of April, hour 24 ...).
  static std::optional<DateTime> TryEncode(const DateParts& p);
  static std::optional<DateTime> TryEncode(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0);
  // REQUIRES: valid parts (tests and constants); invalid parts give day 0.
  static DateTime Encode(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0);
  static DateTime FromDays(double days);
  // Local time of a Unix instant (UTC milliseconds).
  static DateTime FromUnixMs(int64_t unix_ms);
  // Parses "yyyy-mm-dd", "yyyy-mm-dd hh:nn", "yyyy-mm-dd hh:nn:ss", "yyyy-mm-dd hh:nn:ss.zzz"
  // (also with "/" or "T" as a database may print them); nullopt otherwise.
  static std::optional<DateTime> Parse(std::string_view text);

  constexpr int64_t ms() const { return ms_; }
  double ToDays() const { return static_cast<double>(ms_) / kMsPerDay; }
  DateParts Decode() const;
  DateTime DatePart() const;    // midnight of the same day
  int64_t TimeOfDayMs() const;  // 0 .. 86399999
  // True for values before 1970-01-01, which the system reads as a time of day.
  bool IsTimeOnly() const { return ms_ < kUnixEpochDays * kMsPerDay; }
  // ISO weekday: Monday 1 .. Sunday 7.
  int DayOfWeekIso() const;

  // Milliseconds since 1970-01-01 UTC of this local moment (local converted to UTC).
  int64_t ToUnixMs() const;
  int64_t ToUnixSeconds() const;

  // Formats with the date-time patterns the system uses, letters in any case:
  // yyyy yy, mm m (minutes right after an hour), dd d, hh h, nn n, ss s, zzz z;
  // text in quotes is copied; anything else is copied as it stands.
  // Examples: "yyyy-mm-dd hh:nn:ss.zzz", "YYYYMMDD_hhnnss", "yyyymmdd".
  std::string Format(std::string_view pattern) const;

  constexpr DateTime AddMs(int64_t ms) const { return FromMs(ms_ + ms); }
  constexpr DateTime AddSeconds(int64_t s) const { return AddMs(s * 1000); }
  constexpr DateTime AddMinutes(int64_t m) const { return AddMs(m * 60000); }
  constexpr DateTime AddHours(int64_t h) const { return AddMs(h * 3600000); }
  constexpr DateTime AddDays(int64_t d) const { return AddMs(d * kMsPerDay); }
  // Adds calendar months, cutting the day back to the month's last day (Jan 31 + 1 -> Feb 28/29).
  DateTime AddMonths(int months) const;
  constexpr int64_t MsSince(DateTime earlier) const { return ms_ - earlier.ms_; }

  constexpr auto operator<=>(const DateTime&) const = default;

 private:
  int64_t ms_ = 0;
};

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

}  // namespace brivel
