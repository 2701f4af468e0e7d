/*
 * Implements the fixed-point amount's conversion from double, its rounding to coarser steps, its
 * two text forms and its product. Rounding to a coarser step, the cents in Format2 and the product
 * all use one half-to-even divider. That divider works in 128 bits, so a product of two raw values
 * cannot overflow before it is divided.
 */
#include "base/currency.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace brivel {
namespace {

// Divides n by d (d > 0) rounding half to even.
int64_t DivRoundHalfEven(__int128 n, int64_t d) {
  __int128 q = n / d;
  __int128 r = n % d;
  if (r < 0) {
    r = -r;
  }
  const __int128 twice = r * 2;
  // More than half a step moves q one away from zero, and exactly half moves it only when q is
  // odd. Example: 150/100 gives q 1 and twice equals d with q odd, so 2; 250/100 stays 2; -150/100
  // gives -2.
  if (twice > d || (twice == d && (q % 2 != 0))) {
    q += (n < 0) ? -1 : 1;
  }
  return static_cast<int64_t>(q);
}

}  // namespace

std::optional<Currency> Currency::TryFromDouble(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  const double scaled = value * kScale;
  // 9.2e18 is the edge of int64; stay clear of it so the cast is defined.
  if (std::fabs(scaled) >= 9.2e18) return std::nullopt;
  // nearbyint uses the default rounding mode, round-half-even.
  return FromRaw(static_cast<int64_t>(std::nearbyint(scaled)));
}

Currency Currency::FromDouble(double value) { return TryFromDouble(value).value_or(Currency()); }

int64_t Currency::RoundedIn(int64_t step) const { return DivRoundHalfEven(raw_, step); }

std::string Currency::Format2() const {
  const int64_t cents = ToCentsRounded();
  // Negating through unsigned as -(x+1)+1 keeps the most negative int64 from overflowing.
  const uint64_t mag = cents < 0 ? static_cast<uint64_t>(-(cents + 1)) + 1 : static_cast<uint64_t>(cents);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s%llu.%02llu", cents < 0 ? "-" : "", static_cast<unsigned long long>(mag / 100),
                static_cast<unsigned long long>(mag % 100));
  return buf;
}

std::string Currency::FormatShort() const {
  const uint64_t mag = raw_ < 0 ? static_cast<uint64_t>(-(raw_ + 1)) + 1 : static_cast<uint64_t>(raw_);
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%s%llu", raw_ < 0 ? "-" : "", static_cast<unsigned long long>(mag / kScale));
  uint64_t frac = mag % kScale;
  if (frac != 0) {
    char f[8];
    std::snprintf(f, sizeof f, "%04llu", static_cast<unsigned long long>(frac));
    int len = 4;
    while (len > 0 && f[len - 1] == '0') --len;
    f[len] = 0;
    std::snprintf(buf + n, sizeof buf - n, ".%s", f);
  }
  return buf;
}

Currency Currency::operator*(Currency o) const {
  return FromRaw(DivRoundHalfEven(static_cast<__int128>(raw_) * o.raw_, kScale));
}

}  // namespace brivel
