/*
 * Tests TMeals against a test database seeded with three meals and loaded back through LoadFromDB.
 * The cases cover time-of-day lookup with both ends included, current codes, lookups by id or
 * name, write-through of update, insert and delete, and loading with a filter or with a row
 * holding NULLs and an unreadable time. The seeded rows are out of id order, carry different dates
 * and include a 22:00–02:00 window.
 */
#include "cache/meals.h"

#include <gtest/gtest.h>

#include "cache/testing/test_db.h"

namespace brivel::cache {
namespace {

class MealsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(
        db_.Exec("INSERT INTO T_B_MealSet (fMeal_Id, fMeal_Name, fBegin_Time, fEnd_Time) VALUES "
                 "('2','午餐','1900-01-01 11:00:00.000','1900-01-01 13:30:00.000'),"
                 "('1','早餐','2024-05-01 06:00:00.000','2024-05-01 09:30:00.000'),"
                 "('3','夜宵','1900-01-01 22:00:00.000','1900-01-01 02:00:00.000')"));
    ASSERT_TRUE(meals_.LoadFromDB());
  }

  // This date differs from every stored row's date, so only times of day decide matches.
  static DateTime At(int h, int m, int s = 0) { return DateTime::Encode(2024, 5, 15, h, m, s); }  // a Wednesday

  testing::TestDatabase db_;
  TMeals meals_;
};

TEST_F(MealsTest, LocateByTimeIncludesBothEnds) {
  // 10:00 falls between breakfast and lunch and defaults to id 1, first by id although row 2 was
  // inserted first. 9:30 and 6:00 hit the ends, 13:30:01 is one second late, and 23:00 and 01:00
  // miss the window across midnight.
  struct {
    DateTime at;
    bool need_default;
    std::string meal;  // "" for none
  } cases[] = {
      {At(11, 30), false, "2"}, {At(10, 0), false, ""},     {At(10, 0), true, "1"}, {At(9, 30), false, "1"},
      {At(6, 0), false, "1"},   {At(13, 30, 1), false, ""}, {At(23, 0), false, ""}, {At(1, 0), false, ""},
  };
  for (const auto& c : cases) {
    const auto m = meals_.LocateByTime(c.at, c.need_default);
    EXPECT_EQ(m ? m->fCode : "", c.meal) << c.at.Format("hh:nn:ss");
  }
}

TEST_F(MealsTest, CurrentCodeAndRequests) {
  EXPECT_EQ(meals_.LocateCurrenctCode(At(11, 30), 1), "3_2");
  EXPECT_EQ(meals_.LocateCurrenctCode(At(11, 30), 0), "2");
  EXPECT_EQ(meals_.LocateCurrenctCode(At(11, 30), 2), "");
  EXPECT_EQ(meals_.LocateCurrenctCode(At(10, 0), 1), "");
  // 2024-05-19 is a Sunday, ISO weekday 7.
  EXPECT_EQ(MealCode(DateTime::Encode(2024, 5, 19), "1"), "7_1");

  EXPECT_EQ(meals_.Items(0)->fCode, "1");  // meal id order
  EXPECT_EQ(meals_.LocateByREQ("2", 0)->fName, "午餐");
  EXPECT_EQ(meals_.LocateByREQ("早餐", 1)->fCode, "1");
  // Class 2 is no lookup kind, and a name given with class 0 is looked up as an id.
  EXPECT_FALSE(meals_.LocateByREQ("2", 2));
  EXPECT_FALSE(meals_.LocateByREQ("午餐", 0));
}

TEST_F(MealsTest, WritesThrough) {
  TMealItem m = *meals_.LocateByREQ("2", 0);
  m.fName = "Lunch";
  m.fEnd = At(14, 0);
  ASSERT_TRUE(meals_.UpdateItemToDB(m));
  EXPECT_EQ(meals_.LocateByREQ("2", 0)->fName, "Lunch");
  auto rows = db_.Query("SELECT fMeal_Name, fEnd_Time FROM T_B_MealSet WHERE fMeal_Id = ?", {"2"});
  ASSERT_EQ(rows.RecordCount(), 1u);
  EXPECT_EQ(rows.AsString(0, "fMeal_Name"), "Lunch");
  EXPECT_EQ(rows.AsDateTime(0, "fEnd_Time"), At(14, 0));

  m.fCode = "9";
  // Id 9 is not cached, so the update fails.
  EXPECT_FALSE(meals_.UpdateItemToDB(m));

  ASSERT_TRUE(meals_.InsertItemToDB({"4", "下午茶", At(15, 0), At(16, 0)}));
  EXPECT_EQ(meals_.LocateByTime(At(15, 30), false)->fCode, "4");
  rows = db_.Query("SELECT fLimitBc FROM T_B_MealSet WHERE fMeal_Id = ?", {"4"});
  ASSERT_EQ(rows.RecordCount(), 1u);
  EXPECT_EQ(rows.AsInteger(0, "fLimitBc"), 0);

  ASSERT_TRUE(meals_.DeleteAll());
  EXPECT_EQ(db_.Query("SELECT * FROM T_B_MealSet").RecordCount(), 0u);
  // The table is empty, but the container still holds four meals.
  EXPECT_EQ(meals_.Count(), 4u);
}

TEST_F(MealsTest, LoadWithFilterAndBadRows) {
  ASSERT_TRUE(
      db_.Exec("INSERT INTO T_B_MealSet (fMeal_Id, fMeal_Name, fBegin_Time, fEnd_Time) "
               "VALUES ('5', NULL, 'not a date', NULL)"));
  ASSERT_TRUE(meals_.LoadFromDB());
  // Row 5, with a NULL name and an unreadable begin, still loads as a fourth item, and its name
  // reads as empty.
  EXPECT_EQ(meals_.Count(), 4u);
  EXPECT_EQ(meals_.LocateByREQ("5", 0)->fName, "");

  ASSERT_TRUE(meals_.LoadFromDB(" where fMeal_Id = ? ", {"2"}));
  ASSERT_EQ(meals_.Count(), 1u);
  EXPECT_EQ(meals_.Items(0)->fCode, "2");
}

}  // namespace
}  // namespace brivel::cache
