/*
 * Tests how TDishes loads, looks up and inserts dishes against a test database, and how
 * TClassDishs builds its class tree and dish-list JSON. Each fixture holds its own TestDatabase
 * and an empty catalogue. Dish builds an item whose names and identity derive from its codes.
 */
#include "cache/dishes.h"

#include <gtest/gtest.h>

#include "cache/testing/test_db.h"

namespace brivel::cache {
namespace {

// Dish("1", "A", "A1") gets name 菜1, simple code S1, class names FA and CA1, and identity g-1.
TDishItem Dish(std::string id, std::string fclass = {}, std::string cclass = {}, Currency price = {}) {
  TDishItem d;
  d.fDishID = std::move(id);
  d.fDishName = "菜" + d.fDishID;
  d.fDishPrice = price;
  d.fSimpleCode = "S" + d.fDishID;
  d.fFClassID = fclass;
  d.fFClassName = "F" + fclass;
  d.fCClassID = cclass;
  d.fCClassName = "C" + cclass;
  d.fGuid = "g-" + d.fDishID;
  return d;
}

class DishesTest : public ::testing::Test {
 protected:
  testing::TestDatabase db_;
  TDishes dishes_;
};

TEST_F(DishesTest, LoadReadsEveryColumnInCodeOrder) {
  ASSERT_TRUE(dishes_.LoadFromDB());
  EXPECT_EQ(dishes_.Count(), 0u);

  ASSERT_TRUE(
      db_.Exec("INSERT INTO T_B_Dish (fDishID, fDishName, fDishUnit, fDishPrice, fBarCode, fSimpleCode, "
               "ffclassID, fcclassID, ffclassName, fcclassName, fRemark, fGuid, fpicture) "
               "VALUES ('002','宫保鸡丁','份',18.5,'690','GBJD','01','0101','热菜','鸡','r','u-2','p.png')"));
  // A row with only a code shows nulls reading as empty strings.
  ASSERT_TRUE(db_.Exec("INSERT INTO T_B_Dish (fDishID) VALUES ('001')"));
  const std::string overlong(5000, 'x');
  // A 5000-character name is read back whole, and the non-numeric price 'n/a' reads as zero.
  ASSERT_TRUE(db_.Exec("INSERT INTO T_B_Dish (fDishID, fDishName, fDishPrice) VALUES ('003', ?, 'n/a')", {overlong}));
  ASSERT_TRUE(dishes_.LoadFromDB());
  ASSERT_EQ(dishes_.Count(), 3u);
  EXPECT_EQ(dishes_.LocateByID("003")->fDishName, overlong);
  EXPECT_EQ(dishes_.LocateByID("003")->fDishPrice, Currency());
  // The items are ordered by code, not by insertion, so 001 comes first.
  EXPECT_EQ(dishes_.Items(0)->fDishID, "001");
  EXPECT_EQ(dishes_.Items(0)->fDishName, "");  // null reads as empty

  const auto d = dishes_.LocateByID("002");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->fDishName, "宫保鸡丁");
  EXPECT_EQ(d->fDishUnit, "份");
  EXPECT_EQ(d->fDishPrice, Currency::FromDouble(18.5));
  EXPECT_EQ(d->fBarCode, "690");
  EXPECT_EQ(d->fSimpleCode, "GBJD");
  EXPECT_EQ(d->fFClassID, "01");
  EXPECT_EQ(d->fCClassID, "0101");
  EXPECT_EQ(d->fFClassName, "热菜");
  EXPECT_EQ(d->fCClassName, "鸡");
  EXPECT_EQ(d->fRemark, "r");
  EXPECT_EQ(d->fPicture, "p.png");
  EXPECT_EQ(d->fGuid, "u-2");
  EXPECT_EQ(dishes_.LocateByUUID("u-2")->fDishID, "002");
  EXPECT_FALSE(dishes_.LocateByID("00"));
  EXPECT_FALSE(dishes_.Items(3));  // one past the end is no item
}

TEST_F(DishesTest, FailedLoadKeepsTheItems) {
  ASSERT_TRUE(db_.Exec("INSERT INTO T_B_Dish (fDishID) VALUES ('001')"));
  ASSERT_TRUE(dishes_.LoadFromDB());
  // Once the database is down the load fails, and the items loaded before stay.
  db_.GoDown();
  EXPECT_FALSE(dishes_.LoadFromDB());
  EXPECT_TRUE(dishes_.LocateByID("001"));
}

TEST_F(DishesTest, InsertKeepsTheCopyAndFirstCodeWins) {
  ASSERT_TRUE(dishes_.InsertItemToDB(Dish("7", "", "", Currency::FromDouble(12.5))));
  TDishItem twin = Dish("7");
  twin.fDishName = "second";
  // A second dish with code 7 is accepted, yet LocateByID still returns the first.
  ASSERT_TRUE(dishes_.InsertItemToDB(twin));
  EXPECT_EQ(dishes_.LocateByID("7")->fDishName, "菜7");

  // Only the first dish is named 菜7; its price was written with two decimals and fLocal is 0.
  const auto rows = db_.Query("SELECT fDishPrice, fLocal FROM T_B_Dish WHERE fDishName = ?", {"菜7"});
  ASSERT_EQ(rows.RecordCount(), 1u);
  EXPECT_EQ(rows.AsCurrency(0, "fDishPrice"), Currency::FromDouble(12.5));
  EXPECT_EQ(rows.AsInteger(0, "fLocal"), 0);

  db_.GoDown();
  // A failed INSERT still leaves the copy in the container.
  EXPECT_FALSE(dishes_.InsertItemToDB(Dish("8")));
  EXPECT_TRUE(dishes_.LocateByID("8"));
}

TEST_F(DishesTest, ClassesFollowTheTwoLevelRule) {
  // Dish 3 has no first-level code and adds nothing; dish 4 adds B at both levels; dish 5 finds A1
  // already known; dish 6 adds C only.
  for (const auto& d : {Dish("1", "A", "A1"), Dish("2", "A", "A2"), Dish("3", "", "X"), Dish("4", "B", "B"),
                        Dish("5", "A1", "A1"), Dish("6", "C", "")}) {
    ASSERT_TRUE(dishes_.InsertItemToDB(d));
  }
  TClassDishs classes;
  ASSERT_TRUE(classes.LoadFRomDishs(dishes_));
  struct Want {
    std::string code;
    int level;
    std::string parent;
  };
  const std::vector<Want> want = {{"A", 0, ""}, {"A1", 1, "A"}, {"A2", 1, "A"},
                                  {"B", 0, ""}, {"B", 1, "B"},  {"C", 0, ""}};
  ASSERT_EQ(classes.Count(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const auto c = classes.Items(i);
    EXPECT_EQ(c->fclassCode, want[i].code) << i;
    EXPECT_EQ(c->flevel, want[i].level) << i;
    EXPECT_EQ(c->ffaCode, want[i].parent) << i;
  }
  EXPECT_EQ(db_.Query("SELECT * FROM T_B_DISH_CLASS").RecordCount(), want.size());

  // A second rebuild starts afresh in table and container alike.
  ASSERT_TRUE(classes.LoadFRomDishs(dishes_));
  EXPECT_EQ(classes.Count(), want.size());
  EXPECT_EQ(db_.Query("SELECT * FROM T_B_DISH_CLASS").RecordCount(), want.size());
  // The first B has level 0, and LocateByID returns the first class with a code.
  EXPECT_EQ(classes.LocateByID("B")->flevel, 0);
}

TEST_F(DishesTest, DishListKeepsMemberOrder) {
  TClassDishs classes;
  std::string out;
  // An empty catalogue gives three nulls and zero counts.
  ASSERT_TRUE(classes.GetDishsList(dishes_, out));
  EXPECT_EQ(out, R"({"dishclasslist":null,"dishsubclasslist":null,"dishlist":null,"dishclasscount":"0",)"
                 R"("dishsubclasscount":"0","dishcount":"0"})");

  ASSERT_TRUE(dishes_.InsertItemToDB(Dish("1", "A", "A1", Currency::FromDouble(18))));
  // Dish 2 has no second-level code, so there is only one subclass, and dish 2's dishsubclasscode
  // is empty.
  ASSERT_TRUE(dishes_.InsertItemToDB(Dish("2", "A", "", Currency::FromDouble(2.5))));
  ASSERT_TRUE(classes.GetDishsList(dishes_, out));
  EXPECT_EQ(out, R"({"dishclasslist":{"0":{"dishclasscode":"A","dishclassname":"FA"}},)"
                 R"("dishsubclasslist":{"0":{"dishsubclasscode":"A1","dishsubclassname":"CA1","dishclasscode":"A"}},)"
                 R"("dishlist":{"0":{"dishcode":"1","dishname":"菜1","dishsubclasscode":"A1","dishclasscode":"A",)"
                 R"("dishprice":"18.00","simplecode":"S1","dishmark":"1"},)"
                 R"("1":{"dishcode":"2","dishname":"菜2","dishsubclasscode":"","dishclasscode":"A",)"
                 R"("dishprice":"2.50","simplecode":"S2","dishmark":"2"}},)"
                 R"("dishclasscount":"1","dishsubclasscount":"1","dishcount":"2"})");
}

}  // namespace
}  // namespace brivel::cache
