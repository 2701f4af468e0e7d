/*
 * Tests the fixed-point amount against worked values: half-to-even rounding from double and to
 * coarser steps, truncating cents, both text forms, and the rounded product of two amounts.
 */
#include "base/currency.h"

#include <gtest/gtest.h>

#include <string>

namespace brivel {
namespace {

TEST(CurrencyTest, FromDoubleRoundsHalfToEven) {
  // Example: 0.03125 scales to 312.5 and rounds to the even 312, while 0.09375 scales to 937.5 and
  // rounds to the even 938.
  struct {
    double in;
    int64_t raw;
  } cases[] = {
      {12.5, 125000}, {0.03125, 312}, {0.09375, 938}, {-0.03125, -312}, {800.0, 8000000}, {-1, -10000}, {6.25, 62500},
  };
  for (const auto& c : cases) EXPECT_EQ(Currency::FromDouble(c.in).raw(), c.raw) << c.in;
  EXPECT_FALSE(Currency::TryFromDouble(1e300).has_value());
  EXPECT_FALSE(Currency::TryFromDouble(std::numeric_limits<double>::quiet_NaN()).has_value());
}

TEST(CurrencyTest, CentsTruncateTowardZero) {
  EXPECT_EQ(Currency::FromRaw(123490).ToCents(), 1234);  // 12.349
  EXPECT_EQ(Currency::FromRaw(-150).ToCents(), -1);      // -0.015
  EXPECT_EQ(Currency::FromCents(1234).raw(), 123400);
}

TEST(CurrencyTest, Formats) {
  EXPECT_EQ(Currency::FromRaw(62500).Format2(), "6.25");
  EXPECT_EQ(Currency().Format2(), "0.00");
  EXPECT_EQ(Currency::FromRaw(-150).Format2(), "-0.02");  // half to even on the third decimal
  // Raw -50 is -0.005, exactly half a cent; even rounding gives 0 cents, so no minus sign is
  // printed.
  EXPECT_EQ(Currency::FromRaw(-50).Format2(), "0.00");
  EXPECT_EQ(Currency::FromInt(18).FormatShort(), "18");
  EXPECT_EQ(Currency::FromRaw(3500).FormatShort(), "0.35");
  EXPECT_EQ(Currency::FromRaw(63000).FormatShort(), "6.3");
  EXPECT_EQ(Currency::FromRaw(-3500).FormatShort(), "-0.35");
}

TEST(CurrencyTest, ProductOfPriceAndWeight) {
  // 12.5 per unit x 0.5 units
  EXPECT_EQ((Currency::FromRaw(125000) * Currency::FromRaw(5000)).raw(), 62500);
  // 12.00 x 0.2501 = 3.0012
  EXPECT_EQ((Currency::FromInt(12) * Currency::FromRaw(2501)).raw(), 30012);
}

TEST(CurrencyTest, RoundsToCoarserStepsHalfToEven) {
  // Each text goes through double first. 7.49 rounds to 7 units, but its 74.9 tenths round to 75.
  // 0.25 gives 2.5 tenths, rounded to the even 2, and -0.05 gives -0.5 tenths, rounded to the even
  // 0.
  struct {
    const char* text;
    int64_t units;
    int64_t tenths;
  } cases[] = {
      {"2.5", 2, 25}, {"3.5", 4, 35}, {"-2.5", -2, -25}, {"0.25", 0, 2}, {"0.35", 0, 4}, {"7.49", 7, 75}, {"-0.05", 0, 0},
  };
  for (const auto& c : cases) {
    const Currency v = Currency::FromDouble(std::stod(c.text));
    EXPECT_EQ(v.ToIntRounded(), c.units) << c.text;
    EXPECT_EQ(v.ToTenthsRounded(), c.tenths) << c.text;
  }
  EXPECT_EQ(Currency::FromRaw(125).ToCentsRounded(), 1);  // 0.0125 -> 0.01
}

}  // namespace
}  // namespace brivel
