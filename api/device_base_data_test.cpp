/*
 * Tests the base-data and tag handlers through DeviceApiTest. Token handshakes a device of a given
 * kind and type, and Call runs a handler on a body and returns the answer object. Text, Scalar and
 * Exec read the answer and the seeded database. Each test holds a control-terminal token in
 * control_, which Biz puts first in every body.
 */
#include "api/device_base_data.h"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include "api/metering.h"
#include "api/testing/device_test_fixture.h"

namespace brivel::api {
namespace {

namespace json = boost::json;

constexpr const char* kTokenless = "失败[可能是TOKEN已失效,请重新握手注册]";

class BaseDataTest : public DeviceApiTest {
 protected:
  void SetUp() override {
    DeviceApiTest::SetUp();
    control_ = Token(kControl, 201);
  }
  std::string Biz(const std::string& rest) const {
    return "{\"token\":\"" + control_ + "\"" + (rest.empty() ? "" : "," + rest) + "}";
  }
  // "recordcount" of the reader's page in "values".
  static int64_t Rows(const json::object& a) {
    const json::value* v = a.if_contains("values");
    return v != nullptr && v->is_object() ? v->as_object().at("recordcount").to_number<int64_t>() : -1;
  }
  std::string control_;
};

TEST_F(BaseDataTest, PagesOfAHundredRowsAndPageZeroForAll) {
  // The arrangement holds 7 weekdays x 3 meals x 8 dining tables = 168 rows.
  struct {
    Handler handler;
    const char* rest;
    int64_t rows;
  } cases[] = {
      {GetBase_DishArrange, R"("page":1)", 100},
      {GetBase_DishArrange, R"("page":2)", 68},
      {GetBase_DishArrange, R"("page":3)", 0},
      {GetBase_DishArrange, R"("page":0)", 168},
      {GetBase_DishArrange, R"("page":-3)", 168},  // below 0 reads 0
      {GetBase_DishArrange, "", 168},
      {GetBase_DishArrange, R"("page":"2")", 68},
      {GetBase_Dish, R"("page":1)", 31},
      {GetBase_DishDefault, R"("page":1)", 6},
      {GetBase_MealSet, R"("page":1)", 3},  // unpaged
  };
  // With 168 rows at 100 a page, page 1 has 100 rows, page 2 the other 68 and page 3 none. Page 0,
  // a negative page and no page all read every row, a string "2" reads as 2, and the meal periods
  // ignore the page.
  for (const auto& c : cases) {
    const json::object a = Call(c.handler, Biz(c.rest));
    EXPECT_EQ(Text(a, "code"), "9000") << c.rest;
    EXPECT_EQ(Text(a, "subcode"), "00") << c.rest;
    EXPECT_EQ(Text(a, "submsg"), "成功") << c.rest;
    EXPECT_EQ(Rows(a), c.rows) << c.rest;
  }
}

TEST_F(BaseDataTest, ReaderFailuresLeaveCode9001) {
  struct {
    Handler handler;
    const char* table;
    const char* submsg;
  } cases[] = {
      {GetBase_Dish, "T_B_Dish", "失败[[基础品项]数据读取失败]"},
      {GetBase_DishDefault, "T_B_DefaultWares", "失败[[基础默认品项]数据读取失败]"},
      {GetBase_DishArrange, "T_B_Dish_AR", "失败[[基础品项排菜]数据读取失败]"},
      {GetBase_MealSet, "T_B_MealSet", "失败[[基础餐段]数据读取失败]"},
  };
  for (const auto& c : cases) {
    // Renaming a table makes its reader fail. Tables renamed in earlier iterations stay gone, but
    // the later handlers do not read them.
    ASSERT_TRUE(Exec(std::string("ALTER TABLE ") + c.table + " RENAME TO gone_" + c.table));
    const json::object a = Call(c.handler, Biz(R"("page":1)"));
    // The failure leaves code and msg at their starting values and reports only in subcode and
    // submsg.
    EXPECT_EQ(Text(a, "code"), "9001") << c.table;
    EXPECT_EQ(Text(a, "msg"), "UNKNOWN_ERROR") << c.table;
    EXPECT_EQ(Text(a, "subcode"), "01") << c.table;
    EXPECT_EQ(Text(a, "submsg"), c.submsg) << c.table;
    EXPECT_FALSE(a.contains("values"));
  }
}

TEST_F(BaseDataTest, OnlyControlTerminalTokensTrimmedAnd1002Otherwise) {
  const std::string table = Token(kTable1, 129);
  const Handler handlers[] = {GetBase_Dish,        GetBase_MealSet, GetBase_DishDefault,
                              GetBase_DishArrange, QueryTags,       ExpendTags};
  for (const Handler h : handlers) {
    // A dining-table token, an unknown one and an empty one all get 1002, with the subcode never
    // set.
    for (const std::string& t : {table, std::string("nobody"), std::string()}) {
      const json::object a = Call(h, "{\"token\":\"" + t + "\",\"tags\":[\"E004015000000001\"]}");
      EXPECT_EQ(Text(a, "code"), "1002");
      EXPECT_EQ(Text(a, "msg"), kTokenless);
      EXPECT_EQ(Text(a, "subcode"), "");
      EXPECT_EQ(Text(a, "submsg"), "未处理");
    }
    // A control token wrapped in a space and a tab still passes, since the handlers trim it.
    EXPECT_EQ(Text(Call(h, "{\"token\":\" " + control_ + "\\t\",\"tags\":[\"E004015000000001\"]}"), "subcode"), "00");
  }
}

TEST_F(BaseDataTest, UnreadablePageAnswersAsBuilt) {
  // An object, a non-numeric string, or a number beyond the INT_MAX bound leaves code 9001 and no
  // subcode.
  for (const char* rest : {R"("page":{})", R"("page":"abc")", R"("page":1e20)", R"("page":2147483648)"}) {
    const json::object a = Call(GetBase_Dish, Biz(rest));
    EXPECT_EQ(Text(a, "code"), "9001") << rest;
    EXPECT_EQ(Text(a, "subcode"), "") << rest;
    EXPECT_EQ(Text(a, "submsg"), "未处理") << rest;
  }
}

using TagsTest = BaseDataTest;

TEST_F(TagsTest, QueryPricesLinkedTagsAndListsUnregisteredOnes) {
  const std::string table = Token(kTable1, 129);
  // Metering as a dining table links this tag to a dish; RunTagWriteJobs runs the queued writes
  // before the query.
  Call(OnMeter, "{\"token\":\"" + table + "\",\"tagcode\":\"E004015000000001\",\"amount\":350}");
  RunTagWriteJobs();
  const json::object a =
      Call(QueryTags, Biz(R"("tags":["E004015000000001","E0040150FFFFFFFF","",null,"E004015000000190"])"));
  EXPECT_EQ(Text(a, "code"), "9000");
  EXPECT_EQ(Text(a, "subcode"), "00");
  const json::object& v = a.at("values").as_object();
  EXPECT_EQ(v.at("recordcount01"), json::value(2)) << json::serialize(v);  // the link, and a tag class's row
  EXPECT_EQ(v.at("recordcount02"), json::value(0));
  EXPECT_EQ(v.at("recordcount03"), json::value(1));  // the unregistered tag
  const json::object& linked = v.at("data01").as_array().at(0).as_object();
  EXPECT_EQ(linked.at("uid"), json::value("E004015000000001"));
  EXPECT_EQ(linked.at("dishid"), json::value("100103"));
  EXPECT_EQ(Num(linked.at("totalprice")), 16.1);
  EXPECT_EQ(v.at("data03").as_array().at(0).as_object().at("uid"), json::value("E0040150FFFFFFFF"));
}

TEST_F(TagsTest, ExpendReleasesTheTrays) {
  const std::string table = Token(kTable1, 129);
  Call(OnMeter, "{\"token\":\"" + table + "\",\"tagcode\":\"E004015000000001\"}");
  RunTagWriteJobs();
  ASSERT_EQ(Scalar("SELECT COUNT(*) FROM T_B_RfidLink"), "1");
  const json::object a = Call(ExpendTags, Biz(R"("tags":["E004015000000001","E004015000000002"])"));
  EXPECT_EQ(Text(a, "subcode"), "00");
  const json::object& v = a.at("values").as_object();
  EXPECT_EQ(v.at("recordcount01"), json::value(2));
  // Releasing the trays empties the link table.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM T_B_RfidLink"), "0");
}

TEST_F(TagsTest, TagsMustBeAnArray) {
  struct {
    Handler handler;
    const char* rest;
    const char* submsg;
  } cases[] = {
      {QueryTags, R"("tags":"E004015000000001")", "失败[传入的标签列表错误]"},
      {QueryTags, R"("tags":"[\"E004015000000001\"]")", "失败[传入的标签列表错误]"},
      {QueryTags, R"("tags":{"0":"E004015000000001"})", "失败[传入的标签列表错误]"},
      {QueryTags, "", "失败[传入的标签列表错误]"},
      {ExpendTags, R"("tags":"E004015000000001")", "失败[传入的标签列表错误]"},
      // An empty list is the reader's failure, with its own text.
      {QueryTags, R"("tags":[])", "失败[传入的标签为空]]"},
      {ExpendTags, R"("tags":["",""])", "失败[传入的标签为空]]"},
  };
  // Anything other than an array, or no "tags" at all, fails before the reader. An empty list,
  // including one left empty after "" elements are dropped, reaches the reader and fails with its
  // text.
  for (const auto& c : cases) {
    const json::object a = Call(c.handler, Biz(c.rest));
    EXPECT_EQ(Text(a, "code"), "9001") << c.rest;
    EXPECT_EQ(Text(a, "subcode"), "01") << c.rest;
    EXPECT_EQ(Text(a, "submsg"), c.submsg) << c.rest;
  }
}

TEST_F(TagsTest, QuotesInTagsAreOnlyText) {
  // The tag text reaches the reader as data: the release succeeds, and T_B_RfidTag keeps all 202
  // seeded rows.
  const json::object a = Call(ExpendTags, Biz(R"("tags":["x') OR 1=1; DELETE FROM T_B_RfidTag; --"])"));
  EXPECT_EQ(Text(a, "subcode"), "00");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM T_B_RfidTag"), "202");
}

}  // namespace
}  // namespace brivel::api
