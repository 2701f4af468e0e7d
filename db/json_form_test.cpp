/*
 * Checks JsonFormSink through a small Form helper that feeds it columns and rows and returns
 * Finish's text. The tests cover paging counted from row 1, rows skipped without being read, the
 * JSON type of each value kind, blank compaction inside strings, and a later result set replacing
 * an earlier one.
 */
#include "db/json_form.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/helpers.h"

namespace brivel::db {
namespace {

// Size and index default to 0, which turns paging off so every row is written.
std::string Form(const std::vector<Column>& cols, std::vector<std::vector<Value>> rows, int size = 0, int index = 0) {
  JsonFormSink sink(size, index);
  sink.Columns(cols);
  for (auto& r : rows) sink.AddRow(r);
  return sink.Finish();
}

// Builds rows 1..n, each holding one integer cell equal to its position, so a page's content shows
// exactly which rows were kept.
std::vector<std::vector<Value>> Numbered(int n) {
  std::vector<std::vector<Value>> rows;
  for (int i = 1; i <= n; ++i) rows.push_back({Value(i)});
  return rows;
}

TEST(JsonFormTest, PagesCountFromOne) {
  const std::vector<Column> cols = {{"n", FieldType::kInteger}};
  struct {
    int size, index;
    const char* want;
  } cases[] = {
      {10, 3, R"({"fields":["n"],"recordcount":5,"data":[[21],[22],[23],[24],[25]]})"},
      {10, 4, R"({"fields":["n"],"recordcount":0,"data":[]})"},
      {10, 1, R"({"fields":["n"],"recordcount":10,"data":[[1],[2],[3],[4],[5],[6],[7],[8],[9],[10]]})"},
      {25, 1, nullptr},  // exactly all
      {0, 3, nullptr},   // no paging: all 25
      {10, 0, nullptr},
      {-1, -1, nullptr},
  };
  // Page 3 of size 10 over 25 rows holds only rows 21..25, and page 4 starts at row 31 so it is
  // empty. The null expectations check that a single page of 25, or a size or index of 0 or below,
  // writes all 25 rows.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + "/" + std::to_string(c.index));
    const std::string got = Form(cols, Numbered(25), c.size, c.index);
    if (c.want) {
      EXPECT_EQ(got, c.want);
    } else {
      EXPECT_NE(got.find("\"recordcount\":25,"), std::string::npos) << got;
    }
  }
}

TEST(JsonFormTest, RowsOutsideThePageAreNotRead) {
  JsonFormSink sink(2, 2);  // rows 3 and 4
  sink.Columns({{"n", FieldType::kInteger}});
  std::vector<bool> wanted;
  // Mimics the fetch loop: it asks WantsMore before each row, then calls AddRow or SkipRow
  // according to WantsRow. With page 2 of size 2 the loop must end after row 4 rather than reach
  // the guard of 10.
  for (int i = 1; sink.WantsMore(); ++i) {
    ASSERT_LE(i, 10) << "the fetch does not stop";
    wanted.push_back(sink.WantsRow());
    std::vector<Value> row = {Value(i)};
    if (wanted.back()) {
      sink.AddRow(row);
    } else {
      sink.SkipRow();
    }
  }
  EXPECT_EQ(wanted, (std::vector<bool>{false, false, true, true}));
  EXPECT_EQ(sink.Finish(), R"({"fields":["n"],"recordcount":2,"data":[[3],[4]]})");
  // A sink without paging wants every row and never stops early, because last_ stays at INT64_MAX.
  JsonFormSink all(0, 0);
  EXPECT_TRUE(all.WantsRow());
  EXPECT_TRUE(all.WantsMore());
}

TEST(JsonFormTest, ValuesKeepTheirJsonTypes) {
  // The manual clock fixes today at 2024-06-03, so the time-only value 11:30 is expected on that
  // date.
  ManualClock clock(DateTime::Encode(2024, 6, 3, 15, 0));
  ScopedClock use(clock);
  const DateTime moment = DateTime::Encode(2024, 5, 1, 8, 30, 0, 125);
  // A time-only value is a DateTime on day 0 plus its milliseconds: (11*60+30)*60000 = 41,400,000.
  const DateTime time_only = DateTime::FromMs((11 * 60 + 30) * 60000);  // 1899-12-30 11:30
  const std::string got = Form({{"a", FieldType::kText},
                                {"b", FieldType::kInteger},
                                {"c", FieldType::kFloat},
                                {"d", FieldType::kDecimal},
                                {"e", FieldType::kDateTime},
                                {"f", FieldType::kDateTime},
                                {"g", FieldType::kBoolean},
                                {"h", FieldType::kBlob},
                                {"i", FieldType::kText}},
                               {{Value("x\"y\\z\n\x01"), Value(-7), Value(6.3), Value(Currency::FromRaw(125000)),
                                 Value(moment), Value(time_only), Value(true), Value(Blob{"abc"}), Value()}});
  const std::string want = std::string(R"({"fields":["a","b","c","d","e","f","g","h","i"],"recordcount":1,"data":[[)") +
                           R"("x\"y\\z\n\u0001",-7,6.3,12.5,)" + std::to_string(DateTimeToUnixMs(moment)) + "," +
                           std::to_string(DateTimeToUnixMs(DateTime::Encode(2024, 6, 3, 11, 30))) +
                           R"(,true,"YWJj",""]]})";
  EXPECT_EQ(got, want);
}

TEST(JsonFormTest, DoubledBlanksGoEvenInsideStrings) {
  // Each pair goes: two blanks leave none, three leave one.
  EXPECT_EQ(Form({{"t", FieldType::kText}}, {{Value("a  b   c")}}),
            R"({"fields":["t"],"recordcount":1,"data":[["ab c"]]})");
}

// Columns clears rows already added, so only the last result set's fields and rows survive. A sink
// that never received Columns still yields a well-formed object with empty fields.
TEST(JsonFormTest, ALaterResultSetReplacesTheEarlierOne) {
  JsonFormSink sink(0, 0);
  std::vector<Value> row = {Value(1)};
  sink.Columns({{"old", FieldType::kInteger}});
  sink.AddRow(row);
  sink.Columns({{"new", FieldType::kInteger}});
  EXPECT_EQ(sink.Finish(), R"({"fields":["new"],"recordcount":0,"data":[]})");
  EXPECT_EQ(JsonFormSink(0, 0).Finish(), R"({"fields":[],"recordcount":0,"data":[]})");
}

}  // namespace
}  // namespace brivel::db
