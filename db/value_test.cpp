/*
 * Runs db::Value and the free text helpers against tables of expected results. Each case is
 * wrapped in SCOPED_TRACE, so a failure names its input. The first test reads one value through
 * every getter. The others cover date-time reading, exact decimal parsing, bare times of day and
 * shortest double formatting.
 */
#include "db/value.h"

#include <gtest/gtest.h>

namespace brivel::db {
namespace {

// Each row reads one value every way. 2.5 gives integer 2 and 3.5 gives 4, which is half-to-even
// rounding. Text " 6.35 " parses as a float and as currency but gives integer 0, and "abc" gives 0
// and false. A date-time reads as a number of days, and 45351 is the whole-day part at noon.
TEST(ValueTest, ReadsAsEachTypeTheWayADatasetFieldDoes) {
  const DateTime noon = DateTime::Encode(2024, 2, 29, 12, 0, 0);
  struct Case {
    Value v;
    std::string text;
    int64_t integer;
    double real;
    int64_t currency_raw;
    bool boolean;
  } cases[] = {
      {Value(), "", 0, 0.0, 0, false},
      {Value(int64_t{42}), "42", 42, 42.0, 420000, true},
      {Value(2.5), "2.5", 2, 2.5, 25000, true},  // half to even
      {Value(3.5), "3.5", 4, 3.5, 35000, true},
      {Value(Currency::FromRaw(123456)), "12.3456", 12, 12.3456, 123456, true},
      {Value("17"), "17", 17, 17.0, 170000, true},
      {Value(" 6.35 "), " 6.35 ", 0, 6.35, 63500, true},
      {Value("abc"), "abc", 0, 0.0, 0, false},
      {Value(true), "True", 1, 1.0, 10000, true},
      {Value(noon), "2024-02-29 12:00:00", 45351, noon.ToDays(), Currency::FromDouble(noon.ToDays()).raw(), true},
  };
  for (const auto& c : cases) {
    // The null row has empty text, so its trace line is blank.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.v.AsString(), c.text);
    EXPECT_EQ(c.v.AsInteger(), c.integer);
    EXPECT_DOUBLE_EQ(c.v.AsFloat(), c.real);
    // Currency raw units are ten-thousandths, as FromRaw(123456) reading as "12.3456" shows. So 42
    // gives 420000 and "17" gives 170000.
    EXPECT_EQ(c.v.AsCurrency().raw(), c.currency_raw);
    EXPECT_EQ(c.v.AsBoolean(), c.boolean);
  }
}

TEST(ValueTest, DateTimeFromTextAndNumbers) {
  EXPECT_EQ(Value("2024-03-01 08:30:00.250").AsDateTime(), DateTime::Encode(2024, 3, 1, 8, 30, 0, 250));
  EXPECT_EQ(Value("11:30").AsDateTime(), DateTime::FromMs(11 * 3600000 + 30 * 60000));
  // A number reads as days plus a fraction of a day. Here .5 is twelve hours, and 25569 is the day
  // of 1970-01-01.
  EXPECT_EQ(Value(25569.5).AsDateTime(), DateTime::Encode(1970, 1, 1, 12));
  // Unparseable text and null both fall back to the default DateTime rather than failing.
  EXPECT_EQ(Value("not a date").AsDateTime(), DateTime());
  EXPECT_EQ(Value().AsDateTime(), DateTime());
  EXPECT_EQ(Value(DateTime::Encode(2024, 1, 2, 3, 4, 5, 6)).AsString(), "2024-01-02 03:04:05.006");
}

// The rows around the fourth decimal show the rounding. "0.12345" is an exact tie and stays at
// even 1234, "0.12355" ties up to even 1236, and "0.123451" is above the tie and gives 1235.
// "922337203685477.5807" is exactly INT64_MAX raw, while twenty nines do not fit and give nullopt.
TEST(ValueTest, ParseDecimalTextIsExact) {
  struct Case {
    const char* text;
    std::optional<int64_t> raw;
  } cases[] = {
      {"12.5", 125000},
      {"-0.0035", -35},
      {" 7 ", 70000},
      {"0.12345", 1234},  // half to even
      {"0.12355", 1236},
      {"0.123451", 1235},
      {".5", 5000},
      {"1.", 10000},
      {"1.5E3", 15000000},
      {"", std::nullopt},
      {".", std::nullopt},
      {"1.2.3", std::nullopt},
      {"12a", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"922337203685477.5807", INT64_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = ParseDecimalText(c.text);
    // ASSERT rather than EXPECT, so *c.raw is only dereferenced when the table holds a value.
    ASSERT_EQ(got.has_value(), c.raw.has_value());
    if (got) {
      EXPECT_EQ(got->raw(), *c.raw);
    }
  }
}

// "1899-12-30 11:00:00" equals FromMs of eleven hours, so that date is day 0, the same day a bare
// time of day lands on. "24:00", "7" and "7:5" are rejected.
TEST(ValueTest, ParseDateTimeTextTakesBareTimesOfDay) {
  struct Case {
    const char* text;
    std::optional<DateTime> want;
  } cases[] = {
      {"2024-05-06", DateTime::Encode(2024, 5, 6)},
      {"1899-12-30 11:00:00", DateTime::FromMs(11 * 3600000)},
      {"07:05:09.5", DateTime::FromMs(((7 * 60 + 5) * 60 + 9) * 1000 + 500)},
      {"23:59", DateTime::FromMs((23 * 60 + 59) * 60000)},
      {"24:00", std::nullopt},
      {"7", std::nullopt},
      {"7:5", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseDateTimeText(c.text), c.want);
  }
}

TEST(ValueTest, FormatDoubleIsShortestRoundTrip) {
  EXPECT_EQ(FormatDouble(6.3), "6.3");
  EXPECT_EQ(FormatDouble(1.0), "1");
  // Seventeen significant digits are printed here because no shorter text reads back as the same
  // double.
  EXPECT_EQ(FormatDouble(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(FormatDouble(std::numeric_limits<double>::infinity()), "0");
}

}  // namespace
}  // namespace brivel::db
