// The upstream fetches of the dish catalogue and the nutrition table.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "base/helpers.h"
#include "base/syncing.h"
#include "cache/dishes.h"
#include "cache/fetch_test_fixture.h"
#include "cache/nu_dishs.h"

namespace brivel::cache {
namespace {

using fakes::CatalogueReplyStyle;
using fakes::FakeCataloguePlatform;
using fakes::FakeReply;

// The code is padded with spaces, so a mapped code of "A" shows that trimming happened. The price
// is pasted in raw, so a case can pass a quoted string or an unusable number.
std::string DishRow(const std::string& code, const std::string& price = "12.5") {
  return R"({"goodscode":" )" + code + R"( ","id":"g-)" + code + R"(","goodsname":"菜)" + code + R"(","price":)" +
         price + R"(,"typeid":"1","typename":"热菜","smalltypeid":"11","smalltypename":"炒菜","picurl":"http://p/)" +
         code + R"(.jpg"})";
}

// GSyncing stays true while any scope is open; an inner scope closing must not clear the outer
// one's flag.
TEST(SyncingScopeTest, NestedScopesRestoreWhatTheyFound) {
  ASSERT_FALSE(GSyncing.load());
  {
    SyncingScope poll;
    EXPECT_TRUE(GSyncing.load());
    {
      SyncingScope fetch;
      EXPECT_TRUE(GSyncing.load());
    }
    EXPECT_TRUE(GSyncing.load());  // the poll's scope is still open
  }
  EXPECT_FALSE(GSyncing.load());
}

class DishFetchTest : public testing::FetchTest {
 protected:
  // Every case starts with OLD1 and OLD2 in both table and container: the catalogue that each
  // failed fetch must leave in place.
  void SetUp() override {
    for (const char* code : {"OLD1", "OLD2"}) {
      TDishItem d;
      d.fDishID = code;
      d.fGuid = std::string("g-") + code;
      ASSERT_TRUE(dishes_.InsertItemToDB(d));
    }
  }
  // Ordered by insertion key, so this shows the order in which rows were written.
  std::vector<std::string> TableCodes() { return Column("SELECT fDishID FROM T_B_Dish ORDER BY fKeyID", "fDishID"); }
  std::vector<std::string> CachedCodes() {
    std::vector<std::string> codes;
    for (const auto& d : dishes_.Snapshot()) codes.push_back(d.fDishID);
    return codes;
  }

  TDishes dishes_;
};

// Each case gives its setup, the expected result, the codes then held by table and container
// alike, and a text that must appear in the log.
TEST_F(DishFetchTest, CatalogueReplacesOnlyAfterEveryPageIsReadAndValid) {
  const std::vector<std::string> kept = {"OLD1", "OLD2"};
  struct {
    const char* name;
    std::function<void(FakeCataloguePlatform&)> setup;
    bool ok;
    std::vector<std::string> codes;
    const char* log;
  } cases[] = {
      {"good, two pages",
       [](FakeCataloguePlatform& c) {
         c.SetPagedRows("goods/getGoodsForct",
                        {"[" + DishRow("A") + "," + DishRow("B") + "]", "[" + DishRow("C") + "]"});
       },
       true,
       {"A", "B", "C"},
       "同步菜品信息 - Succ"},
      {"page 2 answers 500",
       [](FakeCataloguePlatform& c) {
         c.SetPagedRows("goods/getGoodsForct", {"[" + DishRow("A") + "]", "[" + DishRow("C") + "]"});
         // Page 1 was read before page 2 fails, and its rows still must not reach the table.
         c.SetPageFailure("goods/getGoodsForct", 2, FakeReply::Status(500));
       },
       false, kept, "菜品更新：Http_post异常 - "},
      {"page 2 resets the connection",
       [](FakeCataloguePlatform& c) {
         c.SetPagedRows("goods/getGoodsForct", {"[" + DishRow("A") + "]", "[" + DishRow("C") + "]"});
         c.SetPageFailure("goods/getGoodsForct", 2, FakeReply::Reset());
       },
       false, kept, "同步菜品信息 - Fail"},
      {"wrong sign",
       [](FakeCataloguePlatform& c) {
         c.SetPagedRows("goods/getGoodsForct", {"[" + DishRow("A") + "]"});
         c.SetReplyStyle({.wrong_sign = true});
       },
       false, kept, "同步菜品信息 - Fail"},
      {"upper-case sign",
       [](FakeCataloguePlatform& c) {
         c.SetPagedRows("goods/getGoodsForct", {"[" + DishRow("A") + "]"});
         // The signature is compared exactly, so an upper-case signature is refused like a wrong
         // one.
         c.SetReplyStyle({.upper_case_sign = true});
       },
       false, kept, "同步菜品信息 - Fail"},
      {"status 200 as a number",
       [](FakeCataloguePlatform& c) {
         c.SetPagedRows("goods/getGoodsForct", {"[" + DishRow("A") + "]"});
         // A numeric status 200 is accepted like the textual one.
         c.SetReplyStyle({.status_as_number = true});
       },
       true,
       {"A"},
       "同步菜品信息 - Succ"},
      {"no rows", [](FakeCataloguePlatform& c) { c.SetPagedRows("goods/getGoodsForct", {"[]"}); }, false, kept,
       "上游返回空数据"},
      {"empty answer", [](FakeCataloguePlatform& c) { c.SetContent("goods/getGoodsForct", ""); }, false, kept,
       "解码失败"},
      {"rows missing", [](FakeCataloguePlatform& c) { c.SetContent("goods/getGoodsForct", R"({"totalPages":1})"); },
       false, kept, "同步菜品信息 - Fail"},
      {"a row without goodscode on page 2",
       [](FakeCataloguePlatform& c) {
         // A malformed row on page 2 fails the whole fetch, although page 1 was valid.
         c.SetPagedRows("goods/getGoodsForct", {"[" + DishRow("A") + "]", R"([{"id":"x","price":1}])"});
       },
       false, kept, "同步菜品信息 Err - "},
      {"negative, non-numeric and huge prices skip their dish",
       [](FakeCataloguePlatform& c) {
         // A, B and C only skip their own dish; the quoted "6.3" is accepted, so D alone is kept
         // and the fetch still succeeds.
         c.SetPagedRows("goods/getGoodsForct", {"[" + DishRow("A", "-1") + "," + DishRow("B", "\"abc\"") + "," +
                                                DishRow("C", "1e300") + "," + DishRow("D", "\"6.3\"") + "]"});
       },
       true,
       {"D"},
       "价格无效"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fake for every case, so no pages or failures carry over into the next case.
    FakeCataloguePlatform catalogue({"app-1", testing::kFetchDesKey, testing::kFetchSignKey, "C01"});
    para_.url_dishs = catalogue.BaseUrl();
    c.setup(catalogue);
    ClearLog();
    EXPECT_EQ(dishes_.GetFromHttpPost3(link_, para_), c.ok);
    EXPECT_EQ(TableCodes(), c.codes);
    EXPECT_EQ(CachedCodes(), c.codes);
    EXPECT_TRUE(Logged(c.log)) << c.log;
    // GSyncing must be cleared again whatever the outcome.
    EXPECT_FALSE(GSyncing.load());
    if (c.ok) {
      // Back to the old catalogue for the next case.
      TDishes old;
      ASSERT_TRUE(db_.Exec("DELETE FROM T_B_Dish"));
      for (const char* code : {"OLD1", "OLD2"}) {
        TDishItem d;
        d.fDishID = code;
        d.fGuid = std::string("g-") + code;
        ASSERT_TRUE(old.InsertItemToDB(d));
      }
      ASSERT_TRUE(dishes_.LoadFromDB());
    }
  }
}

TEST_F(DishFetchTest, CatalogueRowMapsEveryMemberAndLooksUpByCodeAndIdentity) {
  // One row with every member, strings padded with spaces and a price with five decimals.
  catalogue_.SetPagedRows("goods/getGoodsForct",
                          {R"([{"goodscode":" 1001 ","id":" u1 ","goodsname":" 红烧肉 ","unit":"份","price":12.34567,
                               "goodsnameen":"Pork","typeid":"1","typename":"热菜","smalltypeid":"11",
                               "smalltypename":"炒菜","picurl":"http://p/1.jpg","barcode":"690"}])"});
  ASSERT_TRUE(dishes_.GetFromHttpPost3(link_, para_));
  const auto d = dishes_.LocateByID("1001");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->fGuid, "u1");
  EXPECT_EQ(d->fDishName, "红烧肉");
  EXPECT_EQ(d->fDishUnit, "份");
  // Four decimals are kept: 12.34567 rounds to raw 123457, which is 12.3457.
  EXPECT_EQ(d->fDishPrice, Currency::FromRaw(123457));
  EXPECT_EQ(d->fSimpleCode, "Pork");
  EXPECT_EQ(d->fCClassName, "炒菜");
  EXPECT_EQ(d->fBarCode, "690");
  EXPECT_TRUE(dishes_.LocateByUUID("u1"));
  // The fetch replaced the whole catalogue, so the dishes from SetUp are gone.
  EXPECT_FALSE(dishes_.LocateByID("OLD1"));
  // Paged as asked: one request of page 1, size 300.
  ASSERT_EQ(catalogue_.Checked().size(), 1u);
  EXPECT_EQ(catalogue_.Checked()[0].page, 1);
  EXPECT_EQ(catalogue_.Checked()[0].size, 300);
}

TEST_F(DishFetchTest, PreposeDishesAreCutToTheirWidthsAndGetAPictureOnlyWithAFile) {
  // Two groups with lists and one without; dish 3 has a negative price and is skipped.
  prepose_.SetData("getCtFileItems", R"([
    {"list":[{"num":"1234567890123456789012345","uuid_key":"u1","name":"A","standard_price":8,"zjf":"za",
              "pxdlNum":"c1","pxdlName":"热菜","imgUrl":"http://img/","pxdt_file":" a.jpg ","sptm":"690"},
             {"num":"2","uuid_key":"u2","name":"B","imgUrl":"http://img/","pxdt_file":""}]},
    {"name":"a group without a list"},
    {"list":[{"num":"3","uuid_key":"u3","name":"C","standard_price":-2}]}])");
  ASSERT_TRUE(dishes_.GetFromHttpPrepose(link_, para_));
  // The 25-character num is cut to its first 20 characters, and dish 3 is absent.
  EXPECT_EQ(CachedCodes(), (std::vector<std::string>{"12345678901234567890", "2"}));
  EXPECT_EQ(TableCodes(), CachedCodes());
  const auto a = dishes_.LocateByID("12345678901234567890");
  ASSERT_TRUE(a);
  // The file " a.jpg " is trimmed before it is joined to imgUrl.
  EXPECT_EQ(a->fPicture, "http://img/a.jpg");
  EXPECT_EQ(a->fFClassID, "c1");
  EXPECT_EQ(a->fCClassName, "热菜");
  EXPECT_EQ(a->fDishPrice, Currency::FromInt(8));
  const auto b = dishes_.LocateByID("2");
  ASSERT_TRUE(b);
  // Dish B has an empty file, so it has no picture; it has no standard_price either, so its price
  // is zero.
  EXPECT_EQ(b->fPicture, "");
  EXPECT_EQ(b->fDishPrice, Currency());
  EXPECT_TRUE(Logged("TDishes.GetFromHttpPrepose - 同步菜品信息 Succ"));
}

// The cases run in turn on one fixture, and each checks that table and container still hold only
// OLD1 and OLD2.
TEST_F(DishFetchTest, PreposeFailuresChangeNothing) {
  struct {
    const char* name;
    std::function<void(fakes::FakePreposeServer&)> setup;
    const char* log;
  } cases[] = {
      {"transport", [](fakes::FakePreposeServer& p) { p.SetReply("getCtFileItems", FakeReply::Reset()); },
       "TDishes.GetFromHttpPrepose Http_get Err - "},
      {"code 500",
       [](fakes::FakePreposeServer& p) {
         // The code 500 is refused after the reply was received and logged.
         p.SetReply("getCtFileItems", FakeReply::Json(fakes::CodeDataReply("[]", 500)));
       },
       "TDishes.GetFromHttpPrepose Receive - "},
      {"empty data", [](fakes::FakePreposeServer& p) { p.SetData("getCtFileItems", "\"\""); },
       "TDishes.GetFromHttpPrepose 解码失败"},
      {"no dishes", [](fakes::FakePreposeServer& p) { p.SetData("getCtFileItems", R"([{"list":[]}])"); },
       "上游返回空数据"},
      {"a dish without num",
       [](fakes::FakePreposeServer& p) {
         // The first dish maps fine, but the second lacks num, so the fetch fails as a whole.
         p.SetData("getCtFileItems", R"([{"list":[{"num":"1","name":"A"},{"name":"B"}]}])");
       },
       "同步菜品信息 Err - "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup(prepose_);
    ClearLog();
    EXPECT_FALSE(dishes_.GetFromHttpPrepose(link_, para_));
    EXPECT_EQ(TableCodes(), (std::vector<std::string>{"OLD1", "OLD2"}));
    EXPECT_EQ(CachedCodes(), (std::vector<std::string>{"OLD1", "OLD2"}));
    EXPECT_TRUE(Logged(c.log));
  }
}

TEST_F(DishFetchTest, StandAloneModeAsksTheInsideApiWithTheMerchant) {
  // iPlat 3 selects the stand-alone platform instead of the prepose server.
  para_.iPlat = 3;
  platform_.SetInsideData("getCtFileItems", R"([{"list":[{"num":"9","uuid_key":"u9","name":"X"}]}])");
  ASSERT_TRUE(dishes_.GetFromHttpPrepose(link_, para_));
  EXPECT_EQ(CachedCodes(), (std::vector<std::string>{"9"}));
  const auto requests = platform_.Server().Requests();
  ASSERT_EQ(requests.size(), 1u);
  // Exactly one request, carrying the merchant id that the fixture sets.
  EXPECT_EQ(requests[0].target, "/insideApi/api/getCtFileItems?merchId=M01");
}

class NutritionFetchTest : public DishFetchTest {
 protected:
  // The nutrition table starts with a record for OLD1 only.
  void SetUp() override {
    DishFetchTest::SetUp();
    TNuDishItem n;
    n.fDishID = "OLD1";
    n.fJson = "[]";
    ASSERT_TRUE(nu_.InsertItemToDB(n));
  }
  std::vector<std::string> NutCodes() { return Column("SELECT fDishID FROM T_B_DISH_Nut ORDER BY fKeyID", "fDishID"); }

  TNuDishs nu_;
};

TEST_F(NutritionFetchTest, CatalogueNutritionSkipsRowsWithoutCodeAndKeepsTheRecord) {
  // A row without goodscode is skipped here rather than failing the fetch, unlike in the dish
  // catalogue.
  catalogue_.SetPagedRows(
      "order/allNutrientDetail",
      {R"([{"goodscode":"A","clairol":120.5,"protein":"3","fat":1},{"name":"no code"}])", R"([{"goodscode":"B"}])"});
  ASSERT_TRUE(nu_.GetFromHttpPost(link_, para_));
  EXPECT_EQ(NutCodes(), (std::vector<std::string>{"A", "B"}));
  const auto a = nu_.LocateByID("A");
  ASSERT_TRUE(a);
  // 120.5 is raw 1205000 at four decimals; the quoted "3" reads as 3, and the missing carbohydrate
  // reads as zero.
  EXPECT_EQ(a->fClairol, Currency::FromRaw(1205000));
  EXPECT_EQ(a->fProtein, Currency::FromInt(3));
  EXPECT_EQ(a->fCarbohydrate, Currency());
  // The record keeps the row's own JSON text.
  EXPECT_EQ(a->fJson, R"({"goodscode":"A","clairol":120.5,"protein":"3","fat":1})");
  EXPECT_TRUE(Logged("同步菜品营养信息 - Succ"));

  // A failing second page changes nothing.
  catalogue_.SetPageFailure("order/allNutrientDetail", 2, FakeReply::Status(500));
  EXPECT_FALSE(nu_.GetFromHttpPost(link_, para_));
  EXPECT_EQ(NutCodes(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(nu_.Count(), 2u);
  EXPECT_TRUE(Logged("营养更新：Http_post异常 - "));
}

// The stand-alone platform's answer for the identities asked: each known
// dish gets energy from its position and a fibre element.
FakeReply NutritionAnswer(const fakes::RecordedRequest& r) {
  std::vector<std::string> ids;
  // itemIds ends with a comma, so the split yields a final empty id, which is skipped below.
  SplitByText(r.QueryParam("itemIds"), ",", &ids);
  std::string data = "{";
  for (const auto& id : ids) {
    if (id.empty()) continue;
    if (data.size() > 1) data += ",";
    // Every identity gets the same three elements, given as a plain number or as a quoted number.
    data += "\"" + id + R"(":[{"name":"能量","num":100},{"name":"钙","num":"2.5"},{"name":"膳食纤维","num":1.5}])";
  }
  data += "}";
  return FakeReply::Json(fakes::CodeDataReply(data));
}

TEST_F(NutritionFetchTest, PlatformNutritionAsksInBatchesOfTen) {
  // 25 dishes, so the batches hold 10, 10 and 5 identities.
  ASSERT_TRUE(db_.Exec("DELETE FROM T_B_Dish"));
  TDishes dishes;
  for (int i = 1; i <= 25; ++i) {
    TDishItem d;
    d.fDishID = "D" + std::to_string(i);
    d.fGuid = "g" + std::to_string(i);
    ASSERT_TRUE(dishes.InsertItemToDB(d));
  }
  platform_.SetHandler("/order-service/reportOrder/cardApi/queryNutritions", NutritionAnswer);
  // The dishes are asked for by their identity (g1 to g25), not by their code.
  ASSERT_TRUE(nu_.GetFromHttpPlat(link_, para_, dishes));
  const auto requests = platform_.Server().Requests();
  ASSERT_EQ(requests.size(), 3u);
  std::vector<size_t> sizes;
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.QueryParam("merchId"), "M01");
    std::vector<std::string> ids;
    SplitByText(r.QueryParam("itemIds"), ",", &ids);
    EXPECT_EQ(ids.back(), "");  // the trailing comma
    sizes.push_back(ids.size() - 1);
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{10, 10, 5}));
  EXPECT_EQ(nu_.Count(), 25u);
  EXPECT_EQ(NutCodes().size(), 25u);
  const auto d7 = nu_.LocateByID("D7");
  ASSERT_TRUE(d7);
  // Each element is matched by its name: energy 100, then "2.5" as raw 25000 and 1.5 as raw 15000.
  EXPECT_EQ(d7->fClairol, Currency::FromInt(100));
  EXPECT_EQ(d7->fca, Currency::FromRaw(25000));
  EXPECT_EQ(d7->fdf, Currency::FromRaw(15000));
  EXPECT_FALSE(nu_.LocateByID("OLD1"));
  EXPECT_TRUE(Logged("TNuDishs.GetFromHttpPrepose 获取营养成分 Succ"));

  // One batch refused: nothing changes.
  platform_.SetHandler("/order-service/reportOrder/cardApi/queryNutritions", [](const fakes::RecordedRequest& r) {
    // The third batch starts with g21, so it alone is refused.
    if (r.QueryParam("itemIds").rfind("g21,", 0) == 0) return FakeReply::Json(R"({"code":500,"message":"busy"})");
    return NutritionAnswer(r);
  });
  // One row is removed directly, so a replacement that went through would show in the table count.
  ASSERT_TRUE(db_.Exec("DELETE FROM T_B_DISH_Nut WHERE fDishID = 'D1'"));
  EXPECT_FALSE(nu_.GetFromHttpPlat(link_, para_, dishes));
  EXPECT_EQ(NutCodes().size(), 24u);
  EXPECT_EQ(nu_.Count(), 25u);
  EXPECT_TRUE(Logged("获取营养成分异常 - "));
  EXPECT_TRUE(Logged("TNuDishs.GetFromHttpPrepose 获取营养成分 Failed"));
}

TEST_F(NutritionFetchTest, PlatformNutritionWithoutDishesSendsNothing) {
  // Without dishes no request is sent, the existing OLD1 record stays, and the call still
  // succeeds.
  TDishes empty;
  EXPECT_TRUE(nu_.GetFromHttpPlat(link_, para_, empty));
  EXPECT_EQ(platform_.Server().RequestCount(), 0u);
  EXPECT_EQ(NutCodes(), (std::vector<std::string>{"OLD1"}));
}

}  // namespace
}  // namespace brivel::cache
