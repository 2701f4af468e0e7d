/*
 * Tests TArrangeDishs against a test database seeded with five arrangement rows. Meal "3_1" has
 * two rows on device 12, ranked 2 and 1. Meal "3_2" has one shared row on device 0, and meal "4_1"
 * has one row on device 12 and one shared row. SetUp reloads the cache, so each test starts from
 * those rows. The tests check rank order, the lookup of device "0", empty keys, appended rows, and
 * the container and table after each kind of weekday delete and after the database goes down.
 */
#include "cache/arrange_dishs.h"

#include <gtest/gtest.h>

#include <set>

#include "cache/testing/test_db.h"

namespace brivel::cache {
namespace {

class ArrangeDishsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // fDeviceCode goes in as a number; the lookup test expects device 12 to come back as the text
    // "12" in fPosID.
    ASSERT_TRUE(
        db_.Exec("INSERT INTO T_B_Dish_AR (fDishID, fMealCode, fDishShow, fDefRank, fDeviceCode) VALUES "
                 "('B', '3_1', 0, 2, 12), ('A', '3_1', 1, 1, 12), ('S', '3_2', 0, 1, 0),"
                 "('C', '4_1', 0, 1, 12), ('T', '4_1', 0, 1, 0)"));
    ASSERT_TRUE(ar_.LoadFromDB());
  }

  // Gathers the dish ids of a container snapshot, so cases compare contents without depending on
  // row order.
  std::multiset<std::string> Dishes() const {
    std::multiset<std::string> out;
    for (const auto& a : ar_.Snapshot()) out.insert(a.fDishID);
    return out;
  }

  testing::TestDatabase db_;
  TArrangeDishs ar_;
};

TEST_F(ArrangeDishsTest, LowestRankWinsAndSharedRowsNeedDeviceZero) {
  // "A" (rank 1) wins over "B" (rank 2) for device 12 and meal "3_1", although "B" was inserted
  // first.
  const auto a = ar_.LocateByID("12", "3_1");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->fDishID, "A");
  EXPECT_EQ(a->fDishShow, 1);
  EXPECT_EQ(a->fDefRank, 1);
  EXPECT_EQ(a->fPosID, "12");
  // The shared "3_2" row is stored under device "0", and a lookup for device 12 does not fall back
  // to it.
  EXPECT_FALSE(ar_.LocateByID("12", "3_2"));
  EXPECT_EQ(ar_.LocateByID("0", "3_2")->fDishID, "S");
  EXPECT_FALSE(ar_.LocateByID("", "3_1"));
  EXPECT_FALSE(ar_.LocateByID("12", ""));

  // Rows appended later come after the loaded ones.
  ASSERT_TRUE(ar_.InsertItemToDB({0, "Z", "3_1", "12", 0, 0}));
  // "Z" has rank 0, lower than A's 1, yet A is still found because appended rows follow the loaded
  // ones.
  EXPECT_EQ(ar_.LocateByID("12", "3_1")->fDishID, "A");
  EXPECT_EQ(db_.Query("SELECT * FROM T_B_Dish_AR WHERE fDishID = 'Z' AND fDeviceCode = 12").RecordCount(), 1u);
  // A device code that is no number was never a valid statement; the copy stays.
  EXPECT_FALSE(ar_.InsertItemToDB({0, "Y", "3_1", "x1", 0, 0}));
  EXPECT_TRUE(ar_.LocateByID("x1", "3_1"));
}

// Cases for each delete kind. Weekday 3 with kind "all" removes A, B and S. Weekday 4 with kind
// "shared" removes only T, and with kind "single" removes only C. Weekday 9 matches no meal code
// and removes nothing. "N" survives every case.
TEST_F(ArrangeDishsTest, DeleteByWeekDayKinds) {
  struct {
    int kind;  // 0 all, 1 shared, 2 single
    int week;
    std::multiset<std::string> left;
  } cases[] = {
      {0, 3, {"C", "T", "N"}},
      {1, 4, {"A", "B", "S", "C", "N"}},
      {2, 4, {"A", "B", "S", "T", "N"}},
      {0, 9, {"A", "B", "S", "C", "T", "N"}},
  };
  for (const auto& c : cases) {
    // Reload first, because the previous case changed the container and the table has only just
    // been reseeded.
    ASSERT_TRUE(ar_.LoadFromDB());
    // A row whose meal code does not start with a digit belongs to no weekday.
    ASSERT_TRUE(ar_.InsertItemToDB({0, "N", "x_1", "12", 0, 0}));
    const bool ok = c.kind == 0   ? ar_.DeleteAllByWeekDay(c.week)
                    : c.kind == 1 ? ar_.DeleteAllByWeekDayMulti(c.week)
                                  : ar_.DeleteAllByWeekDaySingle(c.week);
    ASSERT_TRUE(ok);
    EXPECT_EQ(Dishes(), c.left) << c.kind << " " << c.week;
    const auto rows = db_.Query("SELECT fDishID FROM T_B_Dish_AR");
    std::multiset<std::string> table;
    for (size_t r = 0; r < rows.RecordCount(); ++r) table.insert(rows.AsString(r, "fDishID"));
    EXPECT_EQ(table, c.left) << c.kind << " " << c.week;
    // Put the table back for the next case.
    ASSERT_TRUE(db_.Exec("DELETE FROM T_B_Dish_AR"));
    ASSERT_TRUE(
        db_.Exec("INSERT INTO T_B_Dish_AR (fDishID, fMealCode, fDishShow, fDefRank, fDeviceCode) VALUES "
                 "('B', '3_1', 0, 2, 12), ('A', '3_1', 1, 1, 12), ('S', '3_2', 0, 1, 0),"
                 "('C', '4_1', 0, 1, 12), ('T', '4_1', 0, 1, 0)"));
  }
}

// With the database down, every delete fails and the container keeps its five rows; after recovery
// DeleteAll empties both the container and the table.
TEST_F(ArrangeDishsTest, FailedDeletesKeepTheContainer) {
  db_.GoDown();
  EXPECT_FALSE(ar_.DeleteAllByWeekDay(3));
  EXPECT_FALSE(ar_.DeleteAllByWeekDayMulti(3));
  EXPECT_FALSE(ar_.DeleteAllByWeekDaySingle(3));
  EXPECT_FALSE(ar_.DeleteAll());
  EXPECT_EQ(ar_.Count(), 5u);
  db_.ComeBack();
  ASSERT_TRUE(ar_.DeleteAll());
  EXPECT_EQ(ar_.Count(), 0u);
  EXPECT_EQ(db_.Query("SELECT * FROM T_B_Dish_AR").RecordCount(), 0u);
}

}  // namespace
}  // namespace brivel::cache
