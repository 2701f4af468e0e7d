// db::Value: one cell or one bound parameter.
//
// A small variant over the types the database hands back or takes: null,
// integer, floating point, exact decimal (Currency), text (UTF-8), date-time,
// boolean and blob (raw bytes). Plain value type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/currency.h"
#include "base/date_time.h"

namespace brivel::db {

enum class FieldType { kNull, kInteger, kFloat, kDecimal, kText, kDateTime, kBoolean, kBlob };

struct Blob {
  std::string bytes;
  bool operator==(const Blob&) const = default;
};

class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(int v) : v_(static_cast<int64_t>(v)) {}
  Value(int64_t v) : v_(v) {}
  Value(double v) : v_(v) {}
  Value(Currency v) : v_(v) {}
  Value(const char* v) : v_(std::string(v)) {}
  Value(std::string v) : v_(std::move(v)) {}
  Value(std::string_view v) : v_(std::string(v)) {}
  Value(DateTime v) : v_(v) {}
  Value(bool v) : v_(v) {}
  Value(Blob v) : v_(std::move(v)) {}

  FieldType type() const { return static_cast<FieldType>(v_.index()); }
  bool IsNull() const { return v_.index() == 0; }

  // Conversions as a dataset field reads them: text of a number parses, a
  // number prints, null gives 0 / "" / day 0. Never throw.
  std::string AsString() const;
  int64_t AsInteger() const;
  double AsFloat() const;
  Currency AsCurrency() const;
  DateTime AsDateTime() const;
  bool AsBoolean() const;

  const auto& variant() const { return v_; }
  bool operator==(const Value&) const = default;

 private:
  // Order matches FieldType.
  std::variant<std::monostate, int64_t, double, Currency, std::string, DateTime, bool, Blob> v_;
};

// Decimal text ("12.5", "-0.0035", " 7 ", "1.5E3") as an exact amount, rounded
// half to even at the fourth decimal; nullopt when it is not a number that fits.
std::optional<Currency> ParseDecimalText(std::string_view text);
// The shortest text that reads back as the same double ("6.3", "1e-07");
// "NaN"/"INF" style values give "0".
std::string FormatDouble(double v);
// How a date-time reads as text: "yyyy-mm-dd hh:nn:ss", with ".zzz" when the
// milliseconds are not 0.
std::string FormatDateTimeText(DateTime v);
// Date-time text as a database gives it: what DateTime::Parse reads, or a bare
// time of day "hh:nn[:ss[.zzz]]" (day 0 of the day scale).
std::optional<DateTime> ParseDateTimeText(std::string_view text);

}  // namespace brivel::db
