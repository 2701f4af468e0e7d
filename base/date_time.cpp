/*
 * Implements calendar arithmetic on DateTime's millisecond count from day 0. A days-from-civil
 * conversion and its inverse count days from 1970, and kUnixEpochDays shifts that count onto the
 * day-0 scale. Parse reads text into DateParts and leaves range checks to TryEncode. Decode
 * supplies the parts that Format, AddMonths and ToUnixMs start from. The Unix conversions use the
 * C library's local-time functions, so they depend on the process time zone.
 */
#include "base/date_time.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace brivel {
namespace {

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
constexpr int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counting January and February as months of the previous year puts the leap day last, so the
  // day-of-year step needs no leap test.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of year counted from March 1: (153*mp+2)/5 is the number of days before month mp, e.g. 0
  // for March and 31 for April.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February were counted in the previous year, so they add one back.
  y = static_cast<int>(yy + (m <= 2));
}

// Rounds toward negative infinity by subtracting one when a remainder exists and the signs differ:
// FloorDiv(-1, 1000) is -1, not 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Reads exactly count ASCII digits at pos; on failure neither pos nor out changes, so a caller can
// try again from the same place.
bool ParseDigits(std::string_view s, size_t& pos, int count, int& out) {
  if (pos + count > s.size()) return false;
  int v = 0;
  for (int i = 0; i < count; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  pos += count;
  out = v;
  return true;
}

}  // namespace

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12) return 0;
  return (m == 2 && IsLeapYear(y)) ? 29 : kDays[m - 1];
}

std::optional<DateTime> DateTime::TryEncode(const DateParts& p) {
  if (p.year < 1 || p.year > 9999 || p.month < 1 || p.month > 12 || p.day < 1 || p.day > DaysInMonth(p.year, p.month) ||
      p.hour < 0 || p.hour > 23 || p.minute < 0 || p.minute > 59 || p.second < 0 || p.second > 59 ||
      p.millisecond < 0 || p.millisecond > 999) {
    return std::nullopt;
  }
  const int64_t days = DaysFromCivil(p.year, p.month, p.day) + kUnixEpochDays;
  const int64_t tod = ((p.hour * 60LL + p.minute) * 60 + p.second) * 1000 + p.millisecond;
  return FromMs(days * kMsPerDay + tod);
}

std::optional<DateTime> DateTime::TryEncode(int y, int mo, int d, int h, int mi, int s, int ms) {
  return TryEncode(DateParts{y, mo, d, h, mi, s, ms});
}

DateTime DateTime::Encode(int y, int mo, int d, int h, int mi, int s, int ms) {
  return TryEncode(y, mo, d, h, mi, s, ms).value_or(DateTime());
}

// llround takes the nearest whole millisecond, so 0.5 days is exactly 43200000 ms.
DateTime DateTime::FromDays(double days) { return FromMs(static_cast<int64_t>(std::llround(days * kMsPerDay))); }

DateTime DateTime::FromUnixMs(int64_t unix_ms) {
  // Floor division keeps the millisecond part in 0..999 before 1970: -1 ms gives secs -1 and ms
  // 999.
  const time_t secs = static_cast<time_t>(FloorDiv(unix_ms, 1000));
  const int ms = static_cast<int>(unix_ms - static_cast<int64_t>(secs) * 1000);
  struct tm tm {};
  localtime_r(&secs, &tm);
  // A leap second (tm_sec 60) is clamped to 59, since TryEncode would reject it and Encode would
  // then return day 0.
  return Encode(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec > 59 ? 59 : tm.tm_sec,
                ms);
}

std::optional<DateTime> DateTime::Parse(std::string_view s) {
  DateParts p{};
  size_t pos = 0;
  if (!ParseDigits(s, pos, 4, p.year)) return std::nullopt;
  auto sep = [&](std::string_view allowed) {
    if (pos < s.size() && allowed.find(s[pos]) != std::string_view::npos) {
      ++pos;
      return true;
    }
    return false;
  };
  // Month and day may have one or two digits.
  auto num12 = [&](int& out) {
    // A second digit is taken only when present, so "2024/2/9" reads month 2 and day 9; the hour
    // uses the same reader.
    if (!ParseDigits(s, pos, 1, out)) return false;
    int second;
    size_t save = pos;
    if (ParseDigits(s, pos, 1, second))
      out = out * 10 + second;
    else
      pos = save;
    return true;
  };
  if (!sep("-/") || !num12(p.month) || !sep("-/") || !num12(p.day)) return std::nullopt;
  // Anything after the date must be a time: a space or T, a one- or two-digit hour, a colon and
  // exactly two minute digits. Seconds and a fraction are optional.
  if (pos < s.size()) {
    if (!sep(" T")) return std::nullopt;
    if (!num12(p.hour) || !sep(":") || !ParseDigits(s, pos, 2, p.minute)) return std::nullopt;
    if (sep(":")) {
      if (!ParseDigits(s, pos, 2, p.second)) return std::nullopt;
      if (sep(".")) {
        // Fractions of any length; keep milliseconds.
        int digits = 0, ms = 0;
        while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
          // Only the first three fraction digits count, and the rest are skipped without rounding:
          // .5 gives 500 ms and .12345 gives 123.
          if (digits < 3) {
            ms = ms * 10 + (s[pos] - '0');
            ++digits;
          }
          ++pos;
        }
        if (digits == 0) return std::nullopt;
        while (digits < 3) {
          ms *= 10;
          ++digits;
        }
        p.millisecond = ms;
      }
    }
    if (pos != s.size()) return std::nullopt;
  }
  // TryEncode rejects values the digit readers accept, such as month 13 or hour 25.
  return TryEncode(p);
}

DateParts DateTime::Decode() const {
  DateParts p;
  // Floor division keeps the time of day in 0..86399999 even before day 0.
  const int64_t days = FloorDiv(ms_, kMsPerDay);
  int64_t tod = ms_ - days * kMsPerDay;
  CivilFromDays(days - kUnixEpochDays, p.year, p.month, p.day);
  p.millisecond = static_cast<int>(tod % 1000);
  tod /= 1000;
  p.second = static_cast<int>(tod % 60);
  tod /= 60;
  p.minute = static_cast<int>(tod % 60);
  tod /= 60;
  p.hour = static_cast<int>(tod);
  return p;
}

DateTime DateTime::DatePart() const { return FromMs(FloorDiv(ms_, kMsPerDay) * kMsPerDay); }

int64_t DateTime::TimeOfDayMs() const { return ms_ - FloorDiv(ms_, kMsPerDay) * kMsPerDay; }

int DateTime::DayOfWeekIso() const {
  // Day 0 (1899-12-30) was a Saturday (ISO 6).
  const int64_t days = FloorDiv(ms_, kMsPerDay);
  // Day 0 is ISO 6, so days + 5 maps it to 5 and the + 1 below makes it 6. The % operator keeps
  // the dividend's sign, hence the correction for negative days.
  int64_t r = (days + 5) % 7;
  if (r < 0) r += 7;
  return static_cast<int>(r) + 1;
}

int64_t DateTime::ToUnixMs() const {
  const DateParts p = Decode();
  struct tm tm {};
  tm.tm_year = p.year - 1900;
  tm.tm_mon = p.month - 1;
  tm.tm_mday = p.day;
  tm.tm_hour = p.hour;
  tm.tm_min = p.minute;
  tm.tm_sec = p.second;
  tm.tm_isdst = -1;
  const time_t t = mktime(&tm);
  return static_cast<int64_t>(t) * 1000 + p.millisecond;
}

int64_t DateTime::ToUnixSeconds() const { return FloorDiv(ToUnixMs(), 1000); }

DateTime DateTime::AddMonths(int months) const {
  DateParts p = Decode();
  // Months are counted from year 0 and split back with floor division: year 2024 month 12 plus 1
  // is 24300, which gives 2025 and month 1.
  int64_t total = static_cast<int64_t>(p.year) * 12 + (p.month - 1) + months;
  p.year = static_cast<int>(FloorDiv(total, 12));
  p.month = static_cast<int>(total - static_cast<int64_t>(p.year) * 12) + 1;
  if (p.day > DaysInMonth(p.year, p.month)) p.day = DaysInMonth(p.year, p.month);
  return TryEncode(p).value_or(*this);
}

std::string DateTime::Format(std::string_view pat) const {
  const DateParts p = Decode();
  std::string out;
  out.reserve(pat.size() + 8);
  char buf[16];
  bool last_was_hour = false;
  size_t i = 0;
  while (i < pat.size()) {
    const char c = pat[i];
    const char lc = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The run counts the following letters that equal this one ignoring case, so "YYYY" and "yyyy"
    // both give a run of 4.
    size_t run = 1;
    while (i + run < pat.size() && std::tolower(static_cast<unsigned char>(pat[i + run])) == lc) ++run;
    auto emit = [&](int value, int width) {
      std::snprintf(buf, sizeof buf, "%0*d", width, value);
      out += buf;
    };
    switch (lc) {
      case 'y':
        if (run >= 3)
          emit(p.year, 4);
        else
          emit(p.year % 100, 2);
        last_was_hour = false;
        break;
      case 'm':
        // Only the default case leaves last_was_hour as it stands, so separators between an hour
        // and m keep the minute reading, as in "hh:mm".
        if (last_was_hour)
          emit(p.minute, run >= 2 ? 2 : 1);
        else
          emit(p.month, run >= 2 ? 2 : 1);
        last_was_hour = false;
        break;
      case 'd':
        emit(p.day, run >= 2 ? 2 : 1);
        last_was_hour = false;
        break;
      case 'h':
        emit(p.hour, run >= 2 ? 2 : 1);
        last_was_hour = true;
        break;
      case 'n':
        emit(p.minute, run >= 2 ? 2 : 1);
        last_was_hour = false;
        break;
      case 's':
        emit(p.second, run >= 2 ? 2 : 1);
        last_was_hour = false;
        break;
      case 'z':
        emit(p.millisecond, run >= 3 ? 3 : 1);
        last_was_hour = false;
        break;
      case '"':
      case '\'': {
        // Text up to the matching quote is copied without the quotes; an unclosed quote copies the
        // rest of the pattern.
        const size_t end = pat.find(c, i + 1);
        const size_t stop = end == std::string_view::npos ? pat.size() : end;
        out.append(pat.substr(i + 1, stop - i - 1));
        i = end == std::string_view::npos ? pat.size() : end + 1;
        continue;
      }
      default:
        out.append(pat.substr(i, run));
        break;
    }
    i += run;
  }
  return out;
}

}  // namespace brivel
