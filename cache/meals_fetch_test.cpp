// The upstream fetches of meals and arrangements.
#include <gtest/gtest.h>

#include <functional>

#include "base/clock.h"
#include "base/syncing.h"
#include "cache/arrange_dishs.h"
#include "cache/dishes.h"
#include "cache/fetch_test_fixture.h"
#include "cache/meals.h"

namespace brivel::cache {
namespace {

using fakes::FakeCataloguePlatform;
using fakes::FakeReply;

// Builds a meal whose two times share one fixed date, so only the hours and minutes tell meals
// apart.
TMealItem Meal(const std::string& id, const std::string& name, int h1, int m1, int h2, int m2) {
  return {id, name, DateTime::Encode(1899, 12, 30, h1, m1), DateTime::Encode(1899, 12, 30, h2, m2)};
}

class MealFetchTest : public testing::FetchTest {
 protected:
  // Both meals go through InsertItemToDB, so the table and the cache start with ids 1 and 2, the
  // state every failing case must leave untouched.
  void SetUp() override {
    ASSERT_TRUE(meals_.InsertItemToDB(Meal("1", "早餐", 6, 0, 9, 30)));
    ASSERT_TRUE(meals_.InsertItemToDB(Meal("2", "午餐", 11, 0, 13, 30)));
  }
  // Read straight from the table, to be compared with the cached ids from CachedIds.
  std::vector<std::string> TableIds() {
    return Column("SELECT fMeal_Id FROM T_B_MealSet ORDER BY fMeal_Id", "fMeal_Id");
  }
  std::vector<std::string> CachedIds() {
    std::vector<std::string> ids;
    for (const auto& m : meals_.Snapshot()) ids.push_back(m.fCode);
    return ids;
  }

  TMeals meals_;
};

TEST_F(MealFetchTest, CatalogueMealsReplaceOnlyAValidAnswer) {
  const std::vector<std::string> kept = {"1", "2"};
  // Id 1 comes twice and must merge to 06:00–09:00 under its first name; id 3 uses full
  // date-times. Id 2 is absent, so a successful replace drops it.
  const std::string good =
      R"([{"sectionid":"1","sectionname":"早餐","begin":"06:00","end":"08:00"},
          {"sectionid":"1","sectionname":"早点","begin":"07:30","end":"09:00"},
          {"sectionid":"3","sectionname":"晚餐","begin":"2026-12-14 17:00:00","end":"2026-12-14 19:30:00"}])";
  // Each case gives the catalogue content, its reply style, the expected result, the ids left in
  // both the table and the cache, and a text the log must hold.
  struct {
    const char* name;
    std::string content;
    fakes::CatalogueReplyStyle style;
    bool ok;
    std::vector<std::string> ids;
    const char* log;
  } cases[] = {
      {"good", good, {}, true, {"1", "3"}, "同步营业时间信息 - Succ"},
      {"wrong sign", good, {.wrong_sign = true}, false, kept, "同步营业时间信息 - Fail"},
      {"upper-case sign", good, {.upper_case_sign = true}, false, kept, "同步营业时间信息 - Fail"},
      {"status 200 as a number", good, {.status_as_number = true}, true, {"1", "3"}, "同步营业时间信息 - Succ"},
      {"no rows", "[]", {}, false, kept, "上游返回空数据"},
      {"empty answer", "", {}, false, kept, "解码失败"},
      {"an element without sectionid",
       R"([{"sectionid":"1","begin":"06:00","end":"08:00"},{"begin":"1"}])",
       {},
       false,
       kept,
       "同步营业时间信息 Err - "},
      {"a time in no known form",
       R"([{"sectionid":"1","begin":"6点","end":"08:00"}])",
       {},
       false,
       kept,
       "同步营业时间信息 Err - "},
  };
  // The cases share one fixture, so each successful case restores ids 1 and 2 before the next case
  // runs.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    catalogue_.SetContent("phases/getPhases", c.content);
    catalogue_.SetReplyStyle(c.style);
    ClearLog();
    EXPECT_EQ(meals_.GetMealsFromHttpPost(link_, para_), c.ok);
    EXPECT_EQ(TableIds(), c.ids);
    EXPECT_EQ(CachedIds(), c.ids);
    EXPECT_TRUE(Logged(c.log)) << c.log;
    // The syncing flag must be clear after every fetch, whether it succeeded or failed.
    EXPECT_FALSE(GSyncing.load());
    if (c.ok) {
      const auto one = meals_.LocateByREQ("1", 0);
      ASSERT_TRUE(one);
      // The merged meal carries the first element's name and the widest window.
      EXPECT_EQ(one->fName, "早餐");
      EXPECT_EQ(one->fBegin.Format("hh:nn"), "06:00");
      EXPECT_EQ(one->fEnd.Format("hh:nn"), "09:00");
      // Restores the table: its rows are deleted, a fresh TMeals writes meals 1 and 2 (its own
      // cache is then discarded), and meals_ reloads them from the table.
      ASSERT_TRUE(db_.Exec("DELETE FROM T_B_MealSet"));
      TMeals fresh;
      ASSERT_TRUE(fresh.InsertItemToDB(Meal("1", "早餐", 6, 0, 9, 30)));
      ASSERT_TRUE(fresh.InsertItemToDB(Meal("2", "午餐", 11, 0, 13, 30)));
      ASSERT_TRUE(meals_.LoadFromDB());
    }
  }
  // The request is the form without paging.
  ASSERT_FALSE(catalogue_.Checked().empty());
  // Only the first request is checked: page 0 and a body carrying only comId.
  EXPECT_EQ(catalogue_.Checked()[0].page, 0);
  EXPECT_EQ(catalogue_.Checked()[0].json, R"({"comId":"C01"})");
}

TEST_F(MealFetchTest, PreposeMealsSkipHiddenOnesAndMergeWindows) {
  // showSj 0 and a missing showSj are kept, 2 is hidden and the string "1" is kept; id 1 comes
  // twice, once with seconds and once as a bare hh:nn.
  prepose_.SetData("getDininer", R"([{"id":"1","name":"早餐","startTime":"06:00:00","endTime":"08:00:00","showSj":0},
      {"id":"1","name":"早餐","startTime":"07:30","endTime":"09:00"},
      {"id":"2","name":"夜宵","startTime":"22:00","endTime":"23:00","showSj":2},
      {"id":"4","name":"午餐","startTime":"11:00","endTime":"13:00","showSj":"1"}])");
  ASSERT_TRUE(meals_.GetFromHttpPrepose(link_, para_));
  EXPECT_EQ(CachedIds(), (std::vector<std::string>{"1", "4"}));
  EXPECT_EQ(TableIds(), (std::vector<std::string>{"1", "4"}));
  const auto one = meals_.LocateByREQ("1", 0);
  EXPECT_EQ(one->fBegin.Format("hh:nn"), "06:00");
  EXPECT_EQ(one->fEnd.Format("hh:nn"), "09:00");
  EXPECT_TRUE(Logged("TMeals.GetFromHttpPrepose 同步餐段 Succ"));

  // A valid element followed by one without an id: the whole answer is refused, and the ids from
  // the first fetch stay in both places.
  prepose_.SetData("getDininer", R"([{"id":"7","startTime":"06:00","endTime":"07:00"},{"name":"no id"}])");
  EXPECT_FALSE(meals_.GetFromHttpPrepose(link_, para_));
  EXPECT_EQ(CachedIds(), (std::vector<std::string>{"1", "4"}));
  EXPECT_EQ(TableIds(), (std::vector<std::string>{"1", "4"}));
}

// Adds a fixed clock, three dishes with guids g1 to g3 for D1 to D3, and two Thursday arrangement
// rows that the fetches below must leave in place.
class ArrangeFetchTest : public MealFetchTest {
 protected:
  // Wednesday 2026-12-16, 10:00.
  ArrangeFetchTest() : clock_(DateTime::Encode(2026, 12, 16, 10, 0)), scoped_clock_(clock_) {}
  void SetUp() override {
    MealFetchTest::SetUp();
    for (int i = 1; i <= 3; ++i) {
      TDishItem d;
      d.fDishID = "D" + std::to_string(i);
      d.fGuid = "g" + std::to_string(i);
      ASSERT_TRUE(dishes_.InsertItemToDB(d));
    }
    // Thursday's rows, per terminal and shared.
    ASSERT_TRUE(arrange_.InsertItemToDB({0, "D1", "4_1", "101", 0, 1}));
    ASSERT_TRUE(arrange_.InsertItemToDB({0, "D2", "4_1", "0", 0, 1}));
  }
  // "dish meal device rank" of every table row, in key order.
  std::vector<std::string> TableRows() {
    const db::DataSet ds = db_.Query("SELECT * FROM T_B_Dish_AR ORDER BY fKeyID");
    std::vector<std::string> rows;
    for (size_t r = 0; r < ds.RecordCount(); ++r) {
      rows.push_back(ds.AsString(r, "fDishID") + " " + ds.AsString(r, "fMealCode") + " " +
                     std::to_string(ds.AsInteger(r, "fDeviceCode")) + " " + ds.AsString(r, "fDefRank"));
    }
    return rows;
  }
  std::vector<std::string> CachedRows() {
    std::vector<std::string> rows;
    for (const auto& a : arrange_.Snapshot()) {
      rows.push_back(a.fDishID + " " + a.fMealCode + " " + a.fPosID + " " + std::to_string(a.fDefRank));
    }
    return rows;
  }

  ManualClock clock_;
  ScopedClock scoped_clock_;
  TDishes dishes_;
  TArrangeDishs arrange_;
};

// Meal 1 at buffet 101 lists g1, g2 and the unknown gX; meal 2 lists g3 at 102 and g1 at "a12";
// the last element has an empty meal id. In the expected lists, only the g1 and g2 entries at 101
// and the g3 entry become rows.
const char* kBuffetRows = R"([{"itemFileId":"g1","dininerId":"1","buffetId":"101"},
    {"itemFileId":"g2","dininerId":"1","buffetId":"101"},
    {"itemFileId":"gX","dininerId":"1","buffetId":"101"},
    {"itemFileId":"g3","dininerId":"2","buffetId":"102"},
    {"itemFileId":"g1","dininerId":"2","buffetId":"a12"},
    {"itemFileId":"g2","dininerId":"","buffetId":"101"}])";

TEST_F(ArrangeFetchTest, PreposeByDayAsksThreeDatesAndKeepsTheDaysStoredBeforeAFailure) {
  // Only 2026-12-16 has an answer; the request for the next day fails.
  prepose_.SetDataByQuery("getBuffetArrange", "time", {{"2026-12-16", kBuffetRows}});
  // The fetch still reports true after the second day fails.
  ASSERT_TRUE(arrange_.GetFromHttpPrepose(link_, para_, dishes_, false));
  // Day 2 is not answered: the fetch ends there, Wednesday is stored, Thursday kept.
  const auto requests = prepose_.Server().Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/prepose/api/getBuffetArrange?time=2026-12-16");
  EXPECT_EQ(requests[1].target, "/prepose/api/getBuffetArrange?time=2026-12-17");
  // Thursday's two rows stay first; Wednesday's rows follow under 3_1 and 3_2, with D1 and D2
  // ranked 1 and 2 in meal 1.
  const std::vector<std::string> expected = {"D1 4_1 101 1", "D2 4_1 0 1", "D1 3_1 101 1", "D2 3_1 101 2",
                                             "D3 3_2 102 1"};
  EXPECT_EQ(TableRows(), expected);
  EXPECT_EQ(CachedRows(), expected);
  EXPECT_TRUE(Logged("菜品[gX]不存在"));
  EXPECT_TRUE(Logged("TArrangeDishs.GetFromHttpPrepose Http_Get - "));

  prepose_.Server().ClearRequests();
  // Wednesday and Thursday answer empty, and Friday answers with the buffet rows.
  prepose_.SetDataByQuery("getBuffetArrange", "time",
                          {{"2026-12-16", "[]"}, {"2026-12-17", "[]"}, {"2026-12-18", kBuffetRows}});
  EXPECT_TRUE(arrange_.GetFromHttpPrepose(link_, para_, dishes_, false));
  ASSERT_EQ(prepose_.Server().RequestCount(), 3u);
  EXPECT_EQ(prepose_.Server().Requests()[2].QueryParam("time"), "2026-12-18");
  // Empty days keep what they held; Friday (5) is stored.
  EXPECT_EQ(TableRows().size(), 8u);
  // Eight rows: the five from before plus Friday's three, the last being D3 under 5_2.
  EXPECT_EQ(CachedRows().back(), "D3 5_2 102 1");
  EXPECT_TRUE(Logged("上游返回空数据"));

  // Today only: one request; its empty answer keeps Wednesday, so nothing was stored.
  prepose_.Server().ClearRequests();
  // With today only, one request is made; its empty answer keeps Wednesday's rows, so the fetch
  // reports false and the table still holds eight rows.
  EXPECT_FALSE(arrange_.GetFromHttpPrepose(link_, para_, dishes_, true));
  EXPECT_EQ(prepose_.Server().RequestCount(), 1u);
  EXPECT_EQ(TableRows().size(), 8u);
}

TEST_F(ArrangeFetchTest, StandAloneSharedRowsTakeTheirSortOrTheRunningRank) {
  // 2026-12-16 answers with code as a string, 2026-12-17 with code 500, and 2026-12-18 with code
  // 200 as a number.
  platform_.SetHandler(
      "/order-service/cardApi/queryDishForCt",
      fakes::KeyedByQuery("date", {{"2026-12-16", FakeReply::Json(R"({"code":"200","data":[
                              {"dininerId":"1","datas":[{"list":[{"uuidKey":"g1","sort":5},{"uuidKey":"g2"},
                                                                 {"uuidKey":"g3"},{"uuidKey":"gX"}]}]},
                              {"dininerId":"","datas":[{"list":[{"uuidKey":"g1"}]}]},
                              {"dininerId":"2","datas":"none"}]})")},
                                   {"2026-12-17", FakeReply::Json(R"({"code":500,"message":"closed"})")},
                                   {"2026-12-18", FakeReply::Json(R"({"code":200,"data":[
                              {"dininerId":"2","datas":[{"list":[{"uuidKey":"g2"}]}]}]})")}}));
  // The day answering code 500 does not end this fetch: all three dates are asked, and Friday's
  // row is stored.
  ASSERT_TRUE(arrange_.GetFromHttpAloneSystem(link_, para_, dishes_, false));
  const auto requests = platform_.Server().Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, "/order-service/cardApi/queryDishForCt?date=2026-12-16&merchId=M01");
  // New rows are shared (device 0): g1 takes its sort 5, g2 and g3 take 1 and 2, while gX, the
  // element with an empty meal id and the text "datas" add nothing.
  const std::vector<std::string> expected = {"D1 4_1 101 1", "D2 4_1 0 1", "D1 3_1 0 5",
                                             "D2 3_1 0 1",   "D3 3_1 0 2", "D2 5_2 0 1"};
  EXPECT_EQ(TableRows(), expected);
  EXPECT_EQ(CachedRows(), expected);
  EXPECT_TRUE(Logged("TArrangeDishs.GetFromHttpAloneSystem 同步排菜信息 Succ"));
}

TEST_F(ArrangeFetchTest, StandAloneSingleRowsReplaceOnlyThePerTerminalRowsOfTheDay) {
  // Wednesday already has a shared D3 row and a per-terminal one at device 109.
  ASSERT_TRUE(arrange_.InsertItemToDB({0, "D3", "3_1", "0", 0, 1}));  // Wednesday, shared
  ASSERT_TRUE(arrange_.InsertItemToDB({0, "D3", "3_1", "109", 0, 1}));
  platform_.SetInsideDataByQuery("getBuffetArrange", "time", {{"2026-12-16", kBuffetRows}});
  ASSERT_TRUE(arrange_.GetFromHttpAloneSystemSingle(link_, para_, dishes_, true));
  const auto requests = platform_.Server().Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/insideApi/api/getBuffetArrange?merchId=M01&time=2026-12-16");
  // The shared D3 row stays, the device 109 row is gone and the answer's per-terminal rows take
  // its place; Thursday's rows are untouched.
  const std::vector<std::string> expected = {"D1 4_1 101 1", "D2 4_1 0 1",   "D3 3_1 0 1",
                                             "D1 3_1 101 1", "D2 3_1 101 2", "D3 3_2 102 1"};
  EXPECT_EQ(TableRows(), expected);
  EXPECT_EQ(CachedRows(), expected);
  EXPECT_TRUE(Logged("TArrangeDishs.GetFromHttpAloneSystenSingle 同步排菜(单品)信息 Succ"));

  // A malformed element ends the fetch and changes nothing.
  platform_.SetInsideDataByQuery("getBuffetArrange", "time", {{"2026-12-16", R"([{"itemFileId":"g1"},7])"}});
  EXPECT_FALSE(arrange_.GetFromHttpAloneSystemSingle(link_, para_, dishes_, true));
  EXPECT_EQ(TableRows(), expected);
  EXPECT_TRUE(Logged("同步排菜(单品)信息 Err - "));
}

TEST_F(ArrangeFetchTest, CatalogueArrangementStoresTheIdOfTheNthMeal) {
  // Meal ids 1 and 3: the second meal's rows ("w_2") belong to meal 3.
  ASSERT_TRUE(db_.Exec("UPDATE T_B_MealSet SET fMeal_Id = '3' WHERE fMeal_Id = '2'"));
  // Keys are weekday and meal position. The padded goodscode is stored trimmed, D3 with an empty
  // or "x1" stage adds no row, and "8_1" adds none.
  catalogue_.SetContent("goods/getGoodsArrange", R"({"1_1":[{"goodscode":" D1 ","warmStageId":"101"}],
      "1_2":[{"goodscode":"D2","warmStageId":"102"},{"goodscode":"D3","warmStageId":""},
             {"goodscode":"D3","warmStageId":"x1"}],
      "7_2":[{"goodscode":"D3","warmStageId":"0"}], "8_1":[{"goodscode":"D1","warmStageId":"1"}]})");
  ASSERT_TRUE(arrange_.GetFromHttpPost(link_, para_, meals_));
  // Position 2 is stored under meal id 3, and every rank is 0.
  const std::vector<std::string> expected = {"D1 1_1 101 0", "D2 1_3 102 0", "D3 7_3 0 0"};
  EXPECT_EQ(TableRows(), expected);
  EXPECT_EQ(CachedRows(), expected);
  EXPECT_TRUE(Logged("餐段编号不是1..2"));
  EXPECT_TRUE(Logged("同步排菜信息 - Succ"));
  ASSERT_EQ(catalogue_.Checked().size(), 1u);
  // This fetch asks with page 1, unlike the meal fetch's page 0.
  EXPECT_EQ(catalogue_.Checked()[0].page, 1);

  catalogue_.SetReplyStyle({.wrong_sign = true});
  // A wrongly signed answer fails and leaves the table as the first fetch wrote it.
  EXPECT_FALSE(arrange_.GetFromHttpPost(link_, para_, meals_));
  EXPECT_EQ(TableRows(), expected);
  EXPECT_TRUE(Logged("同步排菜信息 - Fail"));
}

}  // namespace
}  // namespace brivel::cache
