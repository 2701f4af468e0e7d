/*
 * Converts between the column types a database Value can hold: integer, real, fixed-point
 * currency, text, date-time, boolean and blob. Each As* accessor dispatches over the variant with
 * an Overload of lambdas, so every alternative needs exactly one lambda. Values that cannot be
 * converted come out as zero, false, empty or a default DateTime rather than as an error. The text
 * parsers ParseDecimalText and ParseDateTimeText are public and also back the string cases of
 * AsCurrency and AsDateTime.
 */
#include "db/value.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/text.h"

namespace brivel::db {
namespace {

// Merges several lambdas into one visitor by inheriting each call operator.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// Deduction guide, so Overload{...} builds from lambdas without naming their types.
template <class... F>
Overload(F...) -> Overload<F...>;

// Half to even, as the dataset fields round a real read as an integer.
int64_t RoundToInt64(double v) {
  // NaN, infinities and magnitudes beyond about 9.2e18 give 0, which keeps the cast inside
  // int64_t. In the default rounding mode nearbyint sends 2.5 to 2 and 3.5 to 4.
  if (!std::isfinite(v) || std::fabs(v) >= 9.2e18) return 0;
  return static_cast<int64_t>(std::nearbyint(v));
}

std::optional<bool> ParseBoolean(std::string_view s) {
  s = TrimView(s);
  if (EqualsIgnoreCase(s, "true")) return true;
  if (EqualsIgnoreCase(s, "false")) return false;
  // Any other numeric text is true when it is non-zero; text that is neither a word nor a number,
  // such as "yes", gives nullopt.
  if (auto d = ParseDouble(s)) return *d != 0;
  return std::nullopt;
}

}  // namespace

std::optional<Currency> ParseDecimalText(std::string_view text) {
  std::string_view s = TrimView(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Exact path for plain decimals; anything else (exponents) through double.
  __int128 raw = 0;
  int decimals = -1;  // digits after the point seen so far; -1 before the point
  int digit_count = 0;
  int round_digit = -1;  // the fifth decimal, for rounding
  bool sticky = false;   // a non-zero digit after the fifth decimal
  for (char c : s) {
    if (c == '.') {
      // A second point rejects the text.
      if (decimals >= 0) return std::nullopt;
      decimals = 0;
      continue;
    }
    if (c < '0' || c > '9') {
      // The untrimmed text, sign included, goes to ParseDouble.
      auto d = ParseDouble(text);
      return d ? Currency::TryFromDouble(*d) : std::nullopt;
    }
    ++digit_count;
    // Digits past the fourth decimal only decide rounding; "1.23456" keeps 12345, takes 6 as
    // round_digit and ends as 12346.
    if (decimals >= 4) {
      if (decimals == 4)
        round_digit = c - '0';
      else if (c != '0')
        sticky = true;
      ++decimals;
      continue;
    }
    raw = raw * 10 + (c - '0');
    // Caps raw before padding so the multiplications stay inside __int128.
    if (raw > static_cast<__int128>(INT64_MAX) * 10) return std::nullopt;
    if (decimals >= 0) ++decimals;
  }
  // Text with no digits at all, such as "", "-" or ".", is not a number.
  if (digit_count == 0) return std::nullopt;
  for (int d = decimals < 0 ? 0 : decimals; d < 4; ++d) raw *= 10;
  // Half to even: "0.00005" stays 0 because raw is even, while "0.00015" goes from 1 to 2; any
  // non-zero digit after the fifth decimal always rounds up.
  if (round_digit > 5 || (round_digit == 5 && (sticky || raw % 2 != 0))) raw += 1;
  if (raw > INT64_MAX) return std::nullopt;
  return Currency::FromRaw(static_cast<int64_t>(negative ? -raw : raw));
}

std::string FormatDouble(double v) {
  if (!std::isfinite(v)) return "0";
  char buf[64];
  // to_chars without a format gives the shortest text that reads back as the same double, so 0.1
  // becomes "0.1"; non-finite values and errors give "0".
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

std::string FormatDateTimeText(DateTime v) {
  // Milliseconds are written only when they are non-zero.
  return v.Format(v.ms() % 1000 != 0 ? "yyyy-mm-dd hh:nn:ss.zzz" : "yyyy-mm-dd hh:nn:ss");
}

std::optional<DateTime> ParseDateTimeText(std::string_view text) {
  const std::string_view s = TrimView(text);
  if (auto d = DateTime::Parse(s)) return d;
  // "hh:nn[:ss[.zzz]]"
  int part[3] = {0, 0, 0};
  int ms = 0;
  size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (pos >= s.size()) break;
      if (s[pos] != ':') return std::nullopt;
      ++pos;
    }
    const size_t start = pos;
    while (pos < s.size() && pos - start < 2 && s[pos] >= '0' && s[pos] <= '9')
      part[i] = part[i] * 10 + (s[pos++] - '0');
    // The hour and the seconds take one or two digits, and the minutes take exactly two.
    if (pos == start || (i == 1 && pos - start != 2)) return std::nullopt;
    // The hour must be followed by something, so "12" alone fails while "7:05" parses.
    if (i == 0 && pos >= s.size()) return std::nullopt;  // a lone number is not a time
  }
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    int digits = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits beyond the third are skipped, which truncates the fraction rather than rounding it.
      if (digits < 3) {
        ms = ms * 10 + (s[pos] - '0');
        ++digits;
      }
      ++pos;
    }
    if (digits == 0) return std::nullopt;
    while (digits++ < 3) ms *= 10;
  }
  // Trailing text or an out-of-range field rejects the whole time.
  if (pos != s.size() || part[0] > 23 || part[1] > 59 || part[2] > 59) return std::nullopt;
  // A time of day becomes milliseconds from the zero DateTime: "7:05" gives (7*60+5)*60*1000 =
  // 25,500,000.
  return DateTime::FromMs(((part[0] * 60 + part[1]) * 60 + part[2]) * int64_t{1000} + ms);
}

std::string Value::AsString() const {
  return std::visit(Overload{
                        [](std::monostate) { return std::string(); },
                        [](int64_t v) { return std::to_string(v); },
                        [](double v) { return FormatDouble(v); },
                        [](Currency v) { return v.FormatShort(); },
                        [](const std::string& v) { return v; },
                        [](DateTime v) { return FormatDateTimeText(v); },
                        [](bool v) { return std::string(v ? "True" : "False"); },
                        [](const Blob& v) { return v.bytes; },
                    },
                    v_);
}

int64_t Value::AsInteger() const {
  return std::visit(Overload{
                        [](std::monostate) -> int64_t { return 0; },
                        [](int64_t v) { return v; },
                        [](double v) { return RoundToInt64(v); },
                        [](Currency v) { return RoundToInt64(v.ToDouble()); },
                        [](const std::string& v) -> int64_t {
                          // Text that ParseInt64 rejects gives 0.
                          if (auto i = ParseInt64(v)) return *i;
                          return 0;
                        },
                        [](DateTime v) -> int64_t { return static_cast<int64_t>(std::floor(v.ToDays())); },
                        [](bool v) -> int64_t { return v ? 1 : 0; },
                        [](const Blob&) -> int64_t { return 0; },
                    },
                    v_);
}

double Value::AsFloat() const {
  return std::visit(Overload{
                        [](std::monostate) { return 0.0; },
                        [](int64_t v) { return static_cast<double>(v); },
                        [](double v) { return v; },
                        [](Currency v) { return v.ToDouble(); },
                        [](const std::string& v) { return ParseDouble(v).value_or(0.0); },
                        [](DateTime v) { return v.ToDays(); },
                        [](bool v) { return v ? 1.0 : 0.0; },
                        [](const Blob&) { return 0.0; },
                    },
                    v_);
}

Currency Value::AsCurrency() const {
  return std::visit(Overload{
                        [](std::monostate) { return Currency(); },
                        [](int64_t v) {
                          // Beyond the fixed-point range: 0, as for every value that does not fit.
                          if (v > INT64_MAX / Currency::kScale || v < INT64_MIN / Currency::kScale) return Currency();
                          return Currency::FromInt(v);
                        },
                        [](double v) { return Currency::FromDouble(v); },
                        [](Currency v) { return v; },
                        [](const std::string& v) { return ParseDecimalText(v).value_or(Currency()); },
                        [](DateTime v) { return Currency::FromDouble(v.ToDays()); },
                        [](bool v) { return Currency::FromInt(v ? 1 : 0); },
                        [](const Blob&) { return Currency(); },
                    },
                    v_);
}

DateTime Value::AsDateTime() const {
  return std::visit(Overload{
                        [](std::monostate) { return DateTime(); },
                        [](int64_t v) { return DateTime::FromDays(static_cast<double>(v)); },
                        [](double v) { return DateTime::FromDays(v); },
                        [](Currency v) { return DateTime::FromDays(v.ToDouble()); },
                        [](const std::string& v) { return ParseDateTimeText(v).value_or(DateTime()); },
                        [](DateTime v) { return v; },
                        [](bool) { return DateTime(); },
                        [](const Blob&) { return DateTime(); },
                    },
                    v_);
}

bool Value::AsBoolean() const {
  return std::visit(Overload{
                        [](std::monostate) { return false; },
                        [](int64_t v) { return v != 0; },
                        [](double v) { return v != 0; },
                        [](Currency v) { return v.raw() != 0; },
                        [](const std::string& v) { return ParseBoolean(v).value_or(false); },
                        [](DateTime v) { return v.ms() != 0; },
                        [](bool v) { return v; },
                        [](const Blob&) { return false; },
                    },
                    v_);
}

}  // namespace brivel::db
