// Currency: a signed fixed-point amount with four decimals (value x 10000).
//
// Money and measures travel through the system in this form so that sums and
// comparisons are exact. Conversions from floating point round half to even,
// as a fixed-point currency type does. A plain value type: copyable, no
// shared state, safe on any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace brivel {

class Currency {
 public:
  static constexpr int64_t kScale = 10000;

  constexpr Currency() = default;

  // The raw scaled value: Currency::FromRaw(12345) is 1.2345.
  static constexpr Currency FromRaw(int64_t raw) {
    Currency c;
    c.raw_ = raw;
    return c;
  }
  // Rounds value x 10000 half to even. Values outside the int64 range give nullopt.
  static std::optional<Currency> TryFromDouble(double value);
  // As TryFromDouble, with 0 for values that do not fit.
  static Currency FromDouble(double value);
  static constexpr Currency FromInt(int64_t units) { return FromRaw(units * kScale); }
  // Hundredths (fen, cents) to an amount: 1234 gives 12.34.
  static constexpr Currency FromCents(int64_t cents) { return FromRaw(cents * 100); }

  constexpr int64_t raw() const { return raw_; }
  double ToDouble() const { return static_cast<double>(raw_) / kScale; }
  // Hundredths truncated toward zero: 12.349 gives 1234, -0.015 gives -1.
  constexpr int64_t ToCents() const { return raw_ / 100; }
  // Hundredths rounded half to even, for amounts that must not lose a fen to truncation.
  int64_t ToCentsRounded() const { return RoundedIn(100); }
  // Whole units and tenths rounded half to even (terminal frames carry them).
  int64_t ToIntRounded() const { return RoundedIn(kScale); }
  int64_t ToTenthsRounded() const { return RoundedIn(kScale / 10); }
  // The raw value divided by `step` (> 0) and rounded half to even: the one
  // rounding of amounts to a coarser step.
  int64_t RoundedIn(int64_t step) const;

  // "%.2f" of the value (half to even on the third decimal): 6.25 -> "6.25", 0 -> "0.00".
  std::string Format2() const;
  // Shortest decimal form without trailing zeros: 18, 0.35, 6.3.
  std::string FormatShort() const;

  constexpr Currency operator+(Currency o) const { return FromRaw(raw_ + o.raw_); }
  constexpr Currency operator-(Currency o) const { return FromRaw(raw_ - o.raw_); }
  constexpr Currency operator-() const { return FromRaw(-raw_); }
  Currency& operator+=(Currency o) {
    raw_ += o.raw_;
    return *this;
  }
  Currency& operator-=(Currency o) {
    raw_ -= o.raw_;
    return *this;
  }
  // Product of two amounts (price x weight), rounded half to even to four decimals.
  Currency operator*(Currency o) const;
  constexpr auto operator<=>(const Currency&) const = default;

 private:
  int64_t raw_ = 0;
};

}  // namespace brivel
