/*
 * Checks TDBBaseInfo against a test database seeded with 25 dishes and four tray tags, then checks
 * TGroups in the same file. The fixture builds `info_` with a lambda that reads `meal_`, so a test
 * changes the current meal by assigning `meal_`. Each test reads the JSON back, either by parsing
 * it or by comparing the exact text, to check paging, pricing order, counts and error texts.
 * `db_.GoDown()` makes the database fail, so each operation's false return can be seen.
 */
#include "cache/base_info.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "cache/groups.h"
#include "cache/testing/test_db.h"
#include "db/sqlite_procedures.h"

namespace brivel::cache {
namespace {

class BaseInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Dish i costs 100*i+50 cents, so D02 is 2.50. That is the unit price the tag test expects for
    // T2, which is priced through its class.
    for (int i = 1; i <= 25; ++i) {
      char id[8];
      std::snprintf(id, sizeof id, "D%02d", i);
      ASSERT_TRUE(db_.Exec("insert into T_B_Dish (fDishID, fDishName, fDishPrice) values (?, ?, ?)",
                           {id, std::string("dish ") + id, Currency::FromCents(100 * i + 50)}));
    }
    // Tag T1 has a link (D01) and a class priced D02 in meal "2"; T2 only the
    // class; T3 a class without a price; T4 is unknown.
    ASSERT_TRUE(
        db_.Exec("insert into T_B_RfidLink (fPOSID, fUID, fDishID, fUnitPrice, fMeasure, fTotalPrice, fDate) "
                 "values ('10', 'T1', 'D01', 1.5, 0.25, 0.375, '2024-01-15 11:00:00.000')"));
    // T1 and T2 share class 5. Class 5 has a price row only in meal "2", so pricing by class
    // depends on `meal_`.
    ASSERT_TRUE(db_.Exec("insert into T_B_RfidTag (fUID, fClassCode) values ('T1', 5), ('T2', 5), ('T3', 6)"));
    ASSERT_TRUE(db_.Exec("insert into T_B_RfidTagClassPre (fClassCode, fMealID, fDishID) values (5, '2', 'D02')"));
  }

  static boost::json::value Parse(const std::string& json) { return boost::json::parse(json); }

  testing::TestDatabase db_;
  std::optional<std::string> meal_ = "2";
  // Declared after `meal_`, so the lambda captures a fixture whose `meal_` is already set. It
  // returns the value at call time, not a copy taken at construction.
  TDBBaseInfo info_{[this] { return meal_; }};
};

TEST_F(BaseInfoTest, PagesOfTheDishTable) {
  struct {
    int size, index;
    int64_t count;
    std::string first;
  } cases[] = {{10, 3, 5, "D21"}, {10, 4, 0, ""}, {0, 0, 25, "D01"}, {10, 1, 10, "D01"}};
  for (const auto& c : cases) {
    std::string json;
    ASSERT_TRUE(info_.LoadJson_Dish(json, c.size, c.index));
    const auto v = Parse(json);
    EXPECT_EQ(v.at("recordcount").as_int64(), c.count) << c.index;
    const auto& fields = v.at("fields").as_array();
    // The column of fDishID is looked up in "fields" rather than assumed, so the check does not
    // depend on column order.
    const auto col = std::find(fields.begin(), fields.end(), boost::json::value("fDishID")) - fields.begin();
    const auto& data = v.at("data").as_array();
    if (!c.first.empty()) {
      EXPECT_EQ(data.at(0).as_array().at(col).as_string(), c.first);
    }
  }
  std::string json;
  EXPECT_TRUE(info_.LoadJson_MealSet(json));
  EXPECT_TRUE(info_.LoadJson_DishArrange(json, 100, 1));
  EXPECT_TRUE(info_.LoadJson_DishDefault(json, 100, 1));
  db_.GoDown();
  json = "kept";
  // On failure the output string must keep its old value, so "kept" is preset to catch any partial
  // write.
  EXPECT_FALSE(info_.LoadJson_Dish(json, 10, 1));
  EXPECT_EQ(json, "kept");
}

TEST_F(BaseInfoTest, TagsArePricedByLinkThenByClass) {
  std::string json, err;
  // T1 takes its link (1.5 × 0.25 = 0.375) even though its class also has a price. T2 falls back
  // to the class price D02, with measure 1. T3's class has no price row, so it is still priced but
  // with empty dish and price fields. T4 is unknown and goes to data02. " R1 " is trimmed and the
  // empty refused tag is dropped, giving counts 3, 1 and 1.
  ASSERT_TRUE(info_.LoadJson_Tags({"T1", "T2", "T3", "T4"}, {" R1 ", ""}, json, err));
  EXPECT_EQ(
      json,
      R"({"data01":[)"
      R"({"mark":1,"uid":"T1","dishid":"D01","dishname":"dish D01",)"
      R"("unitprice":1.5,"measure":0.25,"totalprice":0.375},)"
      R"({"mark":1,"uid":"T2","dishid":"D02","dishname":"dish D02","unitprice":2.5,"measure":1,"totalprice":2.5},)"
      R"({"mark":1,"uid":"T3","dishid":"","dishname":"","unitprice":"","measure":1,"totalprice":""}],)"
      R"("data02":[{"mark":2,"uid":"T4","dishid":"","dishname":"","unitprice":0,"measure":0,"totalprice":0}],)"
      R"("data03":[{"mark":3,"uid":"R1","dishid":"","dishname":"","unitprice":0,"measure":0,"totalprice":0}],)"
      R"("recordcount01":3,"recordcount02":1,"recordcount03":1})");
}

// Nothing left to price by class (every tag had a link, or only refused tags
// came) is an answer, not a failed "in ()" query.
TEST_F(BaseInfoTest, CountsWhenLinksOrRefusalsAreAllThereIs) {
  struct {
    bool meal;
    std::vector<std::string> valid, refused;
    int64_t priced, unpriced, refused_count;
  } cases[] = {
      {false, {"T1", "T2"}, {}, 1, 1, 0},  // between meals only links price
      {true, {"T1"}, {}, 1, 0, 0},
      {true, {}, {"R1", "R2"}, 0, 0, 2},
  };
  for (const auto& c : cases) {
    // With no current meal only links price. T2 has just a class, so it becomes unpriced: counts
    // 1, 1, 0.
    meal_ = c.meal ? std::optional<std::string>("2") : std::nullopt;
    std::string json, err;
    ASSERT_TRUE(info_.LoadJson_Tags(c.valid, c.refused, json, err)) << err;
    const auto v = Parse(json);
    EXPECT_EQ(v.at("recordcount01").as_int64(), c.priced);
    EXPECT_EQ(v.at("recordcount02").as_int64(), c.unpriced);
    EXPECT_EQ(v.at("recordcount03").as_int64(), c.refused_count);
  }
}

TEST_F(BaseInfoTest, TagErrors) {
  std::string json, err;
  // Both lists empty is the empty-tags error, not an empty answer. A refused-only call, as in the
  // previous test, succeeds.
  EXPECT_FALSE(info_.LoadJson_Tags({}, {}, json, err));
  EXPECT_EQ(err, "传入的标签为空");
  EXPECT_FALSE(info_.EndTagsDish({}, json, err));
  EXPECT_EQ(err, "传入的标签为空");

  TDBBaseInfo without_context;
  EXPECT_FALSE(without_context.LoadJson_Tags({"T1"}, {}, json, err));
  EXPECT_EQ(err, "内部对象错误");
  EXPECT_FALSE(without_context.EndTagsDish({"T1"}, json, err));
  EXPECT_EQ(err, "内部对象错误");

  db_.GoDown();
  // A database failure gives its own error text, distinct from the two above.
  EXPECT_FALSE(info_.LoadJson_Tags({"T1"}, {}, json, err));
  EXPECT_EQ(err, "数据载入错误");
}

TEST_F(BaseInfoTest, QuotesInTagsAreJustTags) {
  std::string json, err;
  // The quotes and operators stay part of the tag text. Nothing matches, so the tag comes back
  // verbatim as unpriced.
  ASSERT_TRUE(info_.LoadJson_Tags({"x') or 1=1 --"}, {}, json, err));
  const auto v = Parse(json);
  EXPECT_EQ(v.at("recordcount01").as_int64(), 0);
  EXPECT_EQ(v.at("data02").at(0).at("uid").as_string(), "x') or 1=1 --");
}

TEST_F(BaseInfoTest, EndTagsDishSortsByTheProcedureAnswer) {
  std::string json, err;
  // " T9 " is trimmed and " " dropped. The built-in procedure releases even the unknown T9, and
  // T1's link row is gone afterwards.
  ASSERT_TRUE(info_.EndTagsDish({"T1", " T9 ", " "}, json, err));
  EXPECT_EQ(json, R"({"data01":[{"uid":"T1","mark":1},{"uid":"T9","mark":1}],"data02":[],)"
                  R"("recordcount01":2,"recordcount02":0})");
  EXPECT_EQ(db_.Query("select count(*) as n from T_B_RfidLink").AsInteger(0, "n"), 0);

  // A refusal ("2") goes to data02.
  db::RegisterSqliteProcedure(
      {"SP_SetRFIDLink",
       {"@POSID", "@UID", "@DishID", "@UnitPrice", "@Measure", "@TotalPrice", "@Type"},
       true,
       [](db::SqliteSession&, const db::ProcedureInputs& in, std::string& ret, std::string&) {
         // "0" and "1" both count as released. Any other answer, here "2" for C, is refused.
         ret = in.Get("uid").AsString() == "A" ? "0" : in.Get("uid").AsString() == "B" ? "1" : "2";
         return true;
       }});
  const bool ok = info_.EndTagsDish({"A", "B", "C"}, json, err);
  // The built-in procedures are restored before the ASSERT. Otherwise a failure would return early
  // and leave this fake registered for later tests.
  db::RegisterBuiltinSqliteProcedures();
  ASSERT_TRUE(ok);
  EXPECT_EQ(json, R"({"data01":[{"uid":"A","mark":1},{"uid":"B","mark":1}],"data02":[{"uid":"C","mark":2}],)"
                  R"("recordcount01":2,"recordcount02":1})");

  db_.GoDown();
  EXPECT_FALSE(info_.EndTagsDish({"A"}, json, err));
}

TEST(GroupsTest, InsertNumbersFromOneAndRefusesDuplicates) {
  testing::TestDatabase db;
  TGroups groups;
  ASSERT_TRUE(groups.LoadFromDB());
  // An empty table reports 1 here. After reloading ids 1, 2 and 4 it reports 3, so the value is
  // not the largest stored id.
  EXPECT_EQ(groups.GetMaxId(), 1);
  EXPECT_TRUE(groups.InsertToDB("早餐区", "u1"));
  EXPECT_TRUE(groups.InsertToDB("O'Neil", "u2"));
  // A repeated platform UUID and a blank name are both refused.
  EXPECT_FALSE(groups.InsertToDB("again", "u1"));
  EXPECT_FALSE(groups.InsertToDB("  ", "u3"));
  ASSERT_TRUE(db.Exec("insert into T_B_Group (FGroupId, FGroupName, FPlatUUID) values (4, 'four', 'u4')"));
  ASSERT_TRUE(groups.LoadFromDB());
  EXPECT_EQ(groups.Count(), 3u);
  EXPECT_EQ(groups.GetMaxId(), 3);
  EXPECT_EQ(groups.LocateByPlatUUID("u2")->fGroupName, "O'Neil");
  EXPECT_EQ(groups.LocateByNum(4)->fPlatUUID, "u4");
  // The stored ids are 1, 2 and 4, so number 3 finds nothing.
  EXPECT_FALSE(groups.LocateByNum(3));

  // Parameters without a WHERE bind nothing: every group loads.
  ASSERT_TRUE(groups.LoadFromDB("  ", {"u4"}));
  EXPECT_EQ(groups.Count(), 3u);
  ASSERT_TRUE(groups.LoadFromDB("where FPlatUUID = ?", {"u4"}));
  EXPECT_EQ(groups.Count(), 1u);

  ASSERT_TRUE(groups.DeleteAllToDB());
  // Deleting in the database leaves the container as last loaded (the single u4 row) until the
  // next LoadFromDB.
  EXPECT_EQ(groups.Count(), 1u);  // the container stays
  ASSERT_TRUE(groups.LoadFromDB());
  EXPECT_EQ(groups.Count(), 0u);
}

}  // namespace
}  // namespace brivel::cache
