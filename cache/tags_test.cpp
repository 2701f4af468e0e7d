/*
 * Tests the tag registry TRFIDs through full, incremental, failing and odd-row loads, checking the
 * dump file a load writes to TRFIDs::DumpFolder. It then covers the tray class caches and the
 * assignment sync, pricing a tray from its tag's class, and staff tag lookups. The fixture inserts
 * four tags, including a repeated E001 and a non-ASCII UID. It fixes the clock at 2024-05-15
 * 11:30:00, which ends up in the dump file's name.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/clock.h"
#include "base/text.h"
#include "cache/dishes.h"
#include "cache/meals.h"
#include "cache/rfids.h"
#include "cache/tag_classes.h"
#include "cache/tag_managers.h"
#include "cache/testing/test_db.h"
#include "cache/tray_pricing.h"

namespace brivel::cache {
namespace {

namespace fs = std::filesystem;

// The error_code overload makes a missing folder give an empty list instead of throwing.
std::vector<fs::path> DumpFiles() {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(TRFIDs::DumpFolder(), ec)) out.push_back(e.path());
  return out;
}

// Read in binary so the bytes compare exactly with the Utf8ToAnsi conversion.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class TagsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // E001 appears twice, with class 3 and then 7, to show that lookups answer with the first
    // line.
    ASSERT_TRUE(
        db_.Exec("INSERT INTO T_B_RfidTag (fUID, fClassCode) VALUES "
                 "('E001', 3), ('E002', 0), ('标签3', 2), ('E001', 7)"));
  }
  // Moving the clock changes the dump file name, so each load at a new time adds a file.
  void SetNow(int h, int m, int s) { clock_.Set(DateTime::Encode(2024, 5, 15, h, m, s)); }

  testing::TestDatabase db_;
  ManualClock clock_{DateTime::Encode(2024, 5, 15, 11, 30, 0)};
  ScopedClock scoped_{clock_};
  TRFIDs tags_;
};

TEST_F(TagsTest, FullLoadListsLinesAndDumpsThem) {
  ASSERT_TRUE(tags_.LoadFromDB({}, true));
  // Lines are "UID=class" in row order, with duplicates kept.
  EXPECT_EQ(tags_.Lines(), (std::vector<std::string>{"E001=3", "E002=0", "标签3=2", "E001=7"}));
  EXPECT_EQ(tags_.Count(), 4u);
  EXPECT_EQ(tags_.LocateByID("E001")->fClassCode, 3);  // the first line of a UID
  EXPECT_EQ(tags_.LocateByID("标签3")->fClassCode, 2);
  EXPECT_FALSE(tags_.LocateByID("E999"));
  EXPECT_FALSE(tags_.LocateByID(""));

  const auto files = DumpFiles();
  ASSERT_EQ(files.size(), 1u);
  // The name is Tag_ followed by the clock's date and time, here 20240515_113000.
  EXPECT_EQ(files[0].filename(), "Tag_20240515_113000.Dat");
  // One line per tag ending in a newline, converted from UTF-8.
  EXPECT_EQ(ReadFile(files[0]), Utf8ToAnsi("E001=3\nE002=0\n标签3=2\nE001=7\n"));
}

TEST_F(TagsTest, IncrementalLoadChangesOnlyWhatChanged) {
  ASSERT_TRUE(tags_.LoadFromDB({}, true));
  ASSERT_TRUE(db_.Exec("UPDATE T_B_RfidTag SET fClassCode = 5 WHERE fUID = 'E002'"));
  ASSERT_TRUE(db_.Exec("INSERT INTO T_B_RfidTag (fUID, fClassCode) VALUES ('E004', 1)"));
  SetNow(11, 31, 0);
  // Only E002 and E004 are read: E002 changes in place and E004 is appended at the end; the new
  // minute adds a second dump.
  ASSERT_TRUE(tags_.LoadFromDB({"E002", "E004"}, false));
  EXPECT_EQ(tags_.Lines(), (std::vector<std::string>{"E001=3", "E002=5", "标签3=2", "E001=7", "E004=1"}));
  EXPECT_EQ(tags_.LocateByID("E002")->fClassCode, 5);
  EXPECT_EQ(DumpFiles().size(), 2u);

  // Only the listed UIDs are read: E001's rows stay as they were.
  ASSERT_TRUE(db_.Exec("UPDATE T_B_RfidTag SET fClassCode = 9"));
  // After every row changes to 9, only E004 is re-read, so E001 keeps 3.
  ASSERT_TRUE(tags_.LoadFromDB({"E004"}, false));
  EXPECT_EQ(tags_.LocateByID("E001")->fClassCode, 3);
  EXPECT_EQ(tags_.LocateByID("E004")->fClassCode, 9);
}

TEST_F(TagsTest, FailedLoadKeepsTheListAndStillDumps) {
  ASSERT_TRUE(tags_.LoadFromDB({}, true));
  db_.GoDown();
  SetNow(12, 0, 0);
  // The failed load keeps the four tags and still writes a dump at 12:00 from them.
  EXPECT_FALSE(tags_.LoadFromDB({}, true));
  EXPECT_EQ(tags_.Count(), 4u);
  EXPECT_EQ(DumpFiles().size(), 2u);
}

// With nothing ever loaded, a failing load writes no dump at all.
TEST_F(TagsTest, AFailedLoadOfAnEmptyRegistryWritesNoDump) {
  db_.GoDown();
  EXPECT_FALSE(tags_.LoadFromDB({}, true));
  EXPECT_FALSE(tags_.LoadFromDB({}, true));
  EXPECT_TRUE(DumpFiles().empty());
}

TEST_F(TagsTest, OddRowsLoadAsFarAsTheyGo) {
  // A non-numeric class code reads as 0 and the empty UID still counts: 4 plus 2 makes 6.
  ASSERT_TRUE(db_.Exec("INSERT INTO T_B_RfidTag (fUID, fClassCode) VALUES ('E005', 'abc'), ('', 4)"));
  ASSERT_TRUE(tags_.LoadFromDB({}, true));
  EXPECT_EQ(tags_.Count(), 6u);
  EXPECT_EQ(tags_.LocateByID("E005")->fClassCode, 0);
}

TEST_F(TagsTest, ClassesAndClassPrices) {
  ASSERT_TRUE(
      db_.Exec("INSERT INTO T_B_RfidTagClass (fCode, fName, fUse, fPopCode, fWeight) VALUES "
               "(3, '红盘', 1, 7, 120), (4, '蓝盘', 0, 0, 90)"));
  TtagClasss classes;
  // A condition that matches nothing still loads both classes.
  ASSERT_TRUE(classes.LoadFromDB(" where 1 = 0 "));  // no place for a condition: all load
  EXPECT_EQ(classes.Count(), 2u);
  const auto red = classes.LocateByREQ("3", 0);
  ASSERT_TRUE(red);
  EXPECT_EQ(red->fWeight, 120);
  EXPECT_EQ(red->fPopCode, 7);
  EXPECT_EQ(red->fUse, 1);
  // The decimal text must match exactly: "03" finds nothing.
  EXPECT_FALSE(classes.LocateByREQ("03", 0));
  EXPECT_EQ(classes.LocateByREQ("蓝盘", 1)->fCode, 4);
  EXPECT_FALSE(classes.LocateByREQ("3", 2));

  ASSERT_TRUE(
      db_.Exec("INSERT INTO T_B_RfidTagClassPre (fClassCode, fMealID, fDishID) VALUES "
               "(3, '3_2', 'X'), (3, '1', 'D1'), (4, '1', 'D2')"));
  TtagClassPres pres;
  ASSERT_TRUE(pres.LoadFromDB());
  // The meal id is matched whole, so "2" does not find the "3_2" row.
  EXPECT_FALSE(pres.LocateByTwoCode("3", "2"));
  EXPECT_EQ(pres.LocateByTwoCode("3", "3_2")->fdishID, "X");

  // The platform's replacement: unchanged rows need no statement and stay.
  ASSERT_TRUE(pres.SetAllUnVaild());
  db_.GoDown();
  EXPECT_TRUE(pres.InsOrUpdateToDB({0, 3, "1", "D1", 0}));
  db_.ComeBack();
  ASSERT_TRUE(pres.InsOrUpdateToDB({0, 4, "1", "D9", 0}));
  ASSERT_TRUE(pres.InsOrUpdateToDB({0, 5, "2", "D5", 0}));
  ASSERT_TRUE(pres.DelAllUnValidToDB());
  ASSERT_TRUE(pres.LoadFromDB());
  EXPECT_EQ(pres.Count(), 3u);
  EXPECT_FALSE(pres.LocateByTwoCode("3", "3_2"));
  EXPECT_EQ(pres.LocateByTwoCode("3", "1")->fdishID, "D1");
  EXPECT_EQ(pres.LocateByTwoCode("4", "1")->fdishID, "D9");
  EXPECT_EQ(pres.LocateByTwoCode("5", "2")->fdishID, "D5");
  // The reload sets every row valid, including the one inserted during the sync.
  EXPECT_EQ(pres.LocateByTwoCode("5", "2")->fValid, 1);

  ASSERT_TRUE(pres.SetAllUnVaild());
  db_.GoDown();
  // Every row is marked and the first DELETE fails, so the call returns false.
  EXPECT_FALSE(pres.DelAllUnValidToDB());
}

TEST_F(TagsTest, TrayPricedByItsClass) {
  // Class 3 weighs 120, its meal 2 assignment is SET1, lunch runs 11:00 to 13:30, and SET1 costs
  // 25.
  ASSERT_TRUE(db_.Exec("INSERT INTO T_B_RfidTagClass (fCode, fName, fWeight) VALUES (3, '红盘', 120)"));
  ASSERT_TRUE(db_.Exec("INSERT INTO T_B_RfidTagClassPre (fClassCode, fMealID, fDishID) VALUES (3, '2', 'SET1')"));
  ASSERT_TRUE(
      db_.Exec("INSERT INTO T_B_MealSet (fMeal_Id, fMeal_Name, fBegin_Time, fEnd_Time) VALUES "
               "('2', '午餐', '1900-01-01 11:00:00.000', '1900-01-01 13:30:00.000')"));
  ASSERT_TRUE(db_.Exec("INSERT INTO T_B_Dish (fDishID, fDishPrice) VALUES ('SET1', 25)"));
  TMeals meals;
  TtagClasss classes;
  TtagClassPres pres;
  TDishes dishes;
  ASSERT_TRUE(tags_.LoadFromDB({}, true) && meals.LoadFromDB() && classes.LoadFromDB() && pres.LoadFromDB() &&
              dishes.LoadFromDB());
  const TagPricingCaches caches{tags_, meals, pres, classes, dishes};

  // E001's first line gives class 3, and 11:30 falls in meal 2; the food weight is 500 minus the
  // tray's 120, which is 380.
  const auto p = PriceTrayByTagClass(caches, "E001", 500, clock_.Now());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->fClassCode, 3);
  EXPECT_EQ(p->fMealID, "2");
  EXPECT_EQ(p->fDishID, "SET1");
  EXPECT_EQ(p->fUnitPrice, Currency::FromInt(25));
  EXPECT_EQ(p->fTrayWeight, 120);
  EXPECT_EQ(p->fFoodWeight, 380);

  EXPECT_FALSE(PriceTrayByTagClass(caches, "E999", 500, clock_.Now()));                          // unknown tag
  // E002 has class 0, which has no assignment.
  EXPECT_FALSE(PriceTrayByTagClass(caches, "E002", 500, clock_.Now()));                          // no class price
  EXPECT_FALSE(PriceTrayByTagClass(caches, "E001", 500, DateTime::Encode(2024, 5, 15, 15, 0)));  // no meal
}

TEST_F(TagsTest, ManagersBySelector) {
  // The NULL tag of mrid 8 must not disturb the lookups below.
  ASSERT_TRUE(db_.Exec("INSERT INTO t_s_tag_manager (mrid, name, tag) VALUES (7, '王师傅', 'M01'), (8, '李', NULL)"));
  Tt_s_tag_managers managers;
  ASSERT_TRUE(managers.LoadFromDB());
  // The mrid is matched as its decimal text.
  EXPECT_EQ(managers.LocateByREQ(0, "7")->ftag, "M01");
  EXPECT_EQ(managers.LocateByREQ(1, "王师傅")->fmrid, 7);
  EXPECT_EQ(managers.LocateByREQ(2, "M01")->fname, "王师傅");
  EXPECT_FALSE(managers.LocateByREQ(3, "M01"));
  EXPECT_FALSE(managers.LocateByREQ(2, "M02"));
  // The condition's "?" takes "M01", so only one row loads.
  ASSERT_TRUE(managers.LoadFromDB(" where tag = ? ", {"M01"}));
  EXPECT_EQ(managers.Count(), 1u);
}

}  // namespace
}  // namespace brivel::cache
