/*
 * Tests the gateway information methods through the GatewayTest fixture. Each case builds a
 * request with Request and runs a handler through Call. It then checks the GatewayReply's
 * signature, code, msg and data, and reads the run context ctx_ back to see which caches were
 * reloaded or changed. The manual clock, the database reached by Exec and ctx_ persist between
 * calls within a test, so a case that moves the clock or rewrites rows must restore whatever later
 * checks rely on. Logged confirms the log lines the handlers write, with tokens masked.
 */
#include "api/info_methods.h"

#include <gtest/gtest.h>

#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>
#include <memory>

#include "api/testing/gateway_test_fixture.h"
#include "base/helpers.h"
#include "cache/lives.h"
#include "cache/machines.h"
#include "cache/terminal_register.h"

namespace brivel::api {
namespace {

namespace json = boost::json;
using testing::GatewayReply;

// Keeps the demo client's token, taken in SetUp, plus helpers that read nested JSON members,
// regroup the client and read a device's current dish.
class InfoMethodsTest : public testing::GatewayTest {
 protected:
  void SetUp() override {
    GatewayTest::SetUp();
    token_ = DemoToken();
  }
  // Walks `path` through objects only; a missing member, or a step into anything that is not an
  // object, yields "<missing>". A final string comes back unquoted, anything else serialized, so
  // {"groupcount":"2"} and {"groupcount":2} both read "2".
  static std::string Text(const json::value& v, std::initializer_list<const char*> path) {
    const json::value* at = &v;
    for (const char* name : path) {
      if (!at->is_object() || !at->get_object().contains(name)) return "<missing>";
      at = &at->get_object().at(name);
    }
    return at->is_string() ? std::string(at->get_string()) : json::serialize(*at);
  }
  // Gives the demo client other groups (the registry is reloaded).
  void SetGroups(const std::string& groups) {
    // Writes one FGroupID to every client row and reloads the client registry, because
    // ClientGroups reads groups from that cache, not the table; a failed ASSERT here ends only
    // this helper.
    ASSERT_TRUE(Exec("update T_B_Client set FGroupID = ?", {groups}));
    ASSERT_TRUE(ctx_->FAuTh->LoadFromDB());
  }
  std::string CurrentDish(const std::string& device) {
    const auto cur = ctx_->FCurrDishs->LocateByDeviceid(device);
    return cur ? cur->fDishID : "<none>";
  }

  std::string token_;
};

// Every token-checked method refuses an unknown and an expired token.
TEST_F(InfoMethodsTest, TokenCheckedMethodsRefuseUnknownAndExpiredTokens) {
  // The five token-checked methods; reloadex is left out because it has no token check.
  struct {
    const char* name;
    Handler handler;
    std::string biz;
  } methods[] = {
      {"heartBeat", MeterHear, "{}"},
      {"devices.list", DevicesList, "{}"},
      {"dishs.list", DishsList, "{}"},
      {"setdevicedish", DishsSetdevicedish, R"({"devicedish":[{"devicecode":"101","dishcode":"100105"}]})"},
      {"info.reload", InfoReload, R"({"infocode":"all"})"},
  };
  const std::string before = CurrentDish("101");
  for (const auto& m : methods) {
    SCOPED_TRACE(m.name);
    // An unknown token and an empty one must both answer 1002 with a valid signature.
    for (const std::string& token : {std::string("NO-SUCH-TOKEN"), std::string()}) {
      const GatewayReply r = Call(m.handler, Request(m.biz, token));
      EXPECT_TRUE(r.sign_ok) << r.body;
      EXPECT_EQ(r.code, "1002");
      EXPECT_EQ(r.msg, "Authorization_failure");
    }
    // The demo token turns invalid once the clock is past its expiry; the clock goes back to kNow
    // so each method starts from the same time.
    clock_.Set(DateTime::Encode(2027, 12, 9, 11, 30, 0, 1));  // a millisecond after the token's expiry
    EXPECT_EQ(Call(m.handler, Request(m.biz, token_)).code, "1002");
    clock_.Set(kNow);
  }
  // None of the refused setdevicedish calls may have changed device 101's dish.
  EXPECT_EQ(CurrentDish("101"), before);
  // Only the reload answers data with its refusal.
  EXPECT_EQ(Text(Call(InfoReload, Request("{}", "x")).data, {"reloadtime"}), "0");
  // The heartbeat's token check runs in RunGatewayMethod before its step, so a refusal carries
  // null data.
  EXPECT_TRUE(Call(MeterHear, Request("{}", "x")).data.is_null());
}

TEST_F(InfoMethodsTest, HeartBeatAnswersTheServerTime) {
  // Advancing 2000 ms from kNow is what moves the expected servertime to 11:30:02, formatted to
  // the second.
  clock_.Advance(2000);
  const GatewayReply r = Call(MeterHear, Request(R"({"state":"ok"})", token_));
  EXPECT_TRUE(r.sign_ok);
  EXPECT_EQ(r.code, "9000");
  EXPECT_EQ(Text(r.data, {"servertime"}), "2026-12-09 11:30:02");
  // The heartbeat logs only its body (GatewayRecLog::kBody), never the token.
  EXPECT_TRUE(Logged(R"(心跳请求 Rec:{"state":"ok"})"));
}

TEST_F(InfoMethodsTest, DeviceListShowsTheClientsGroupsOnly) {
  // An empty biz_content is enough: DevicesListStep reads only the token's groups.
  const GatewayReply both = Call(DevicesList, Request("", token_));
  EXPECT_TRUE(both.sign_ok);
  ASSERT_EQ(both.code, "9000") << both.body;
  EXPECT_EQ(Text(both.data, {"groupcount"}), "2");
  const json::array& groups = both.data.at("group_list").as_array();
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(Text(groups[0], {"groupcode"}), "1");
  EXPECT_EQ(Text(groups[0], {"devicescount"}), "4");
  const json::value& first = groups[0].at("devices_list").as_array()[0];
  EXPECT_EQ(Text(first, {"devicecode"}), "101");
  EXPECT_EQ(Text(first, {"dishcode"}), CurrentDish("101"));
  EXPECT_TRUE(Logged("获取设备列表 Rec: antu_token-" + MaskKey(token_) + " biz_content-"));

  // Of the two groups named, only group 2 is answered, so groupcount is 1.
  SetGroups("[2][9]");
  const GatewayReply one = Call(DevicesList, Request("", token_));
  EXPECT_EQ(one.code, "9000");
  EXPECT_EQ(Text(one.data, {"groupcount"}), "1");
  EXPECT_EQ(Text(one.data.at("group_list").as_array()[0], {"groupcode"}), "2");

  // An empty field, "[]" and an unbracketed "12" all leave GetGroupList failing, so the answer is
  // the 1002 refusal with null data, not an empty list.
  for (const char* none : {"", "[]", "12"}) {
    SCOPED_TRACE(none);
    SetGroups(none);
    const GatewayReply r = Call(DevicesList, Request("", token_));
    EXPECT_EQ(r.code, "1002");
    EXPECT_TRUE(r.data.is_null());
  }
}

// The list is kept between calls, yet every change it shows reaches the next
// answer: a terminal's on-line state as time passes and as it is heard
// again, a terminal's name, the dish a device serves.
TEST_F(InfoMethodsTest, DeviceListAnswersChangesAndThePassingOfTheOnLineTime) {
  std::vector<std::string> posids;
  // Binds every terminal number of device 101 to a live link so the device starts on line.
  ASSERT_TRUE(ctx_->Machines->LocatePosidsBydeviceCode("101", &posids));
  ASSERT_FALSE(posids.empty());
  LinkHandle handle = 1;
  for (const auto& p : posids) ctx_->Flives->AddBingPos(p, handle++);

  const auto device = [&](const char* member) {
    const GatewayReply r = Call(DevicesList, Request("", token_));
    EXPECT_TRUE(r.sign_ok);
    EXPECT_EQ(r.code, "9000");
    for (const auto& group : r.data.at("group_list").as_array()) {
      for (const auto& d : group.at("devices_list").as_array()) {
        if (Text(d, {"devicecode"}) == "101") return Text(d, {member});
      }
    }
    return std::string("<no device 101>");
  };
  EXPECT_EQ(device("devicestate"), "1");
  // The on-line window is inclusive: exactly kOnLineWindowMs after the last contact is still "1",
  // and one millisecond more gives "0".
  clock_.Advance(cache::kOnLineWindowMs);
  EXPECT_EQ(device("devicestate"), "1");
  clock_.Advance(1);
  EXPECT_EQ(device("devicestate"), "0");
  for (const auto& p : posids) ctx_->Flives->UpLastTime(p);
  EXPECT_EQ(device("devicestate"), "1");
  // Dropping the link of one terminal number turns the device off line again.
  ctx_->Flives->DelBingPos(posids.back());
  EXPECT_EQ(device("devicestate"), "0");

  // The list is kept between calls, yet a renamed terminal must show in the very next answer.
  cache::TMachineItem m = *ctx_->Machines->LocateItemByPosid(posids.front());
  m.FdeviceName = "window seat";
  ctx_->Machines->UpdateItemToDB(m);
  EXPECT_EQ(device("devicename"), "window seat");

  const std::string before = device("dishcode");
  // Picks whichever of the two dishes the device is not serving, so the change is visible.
  const std::string other = before == "100105" ? "100106" : "100105";
  const GatewayReply set = Call(
      DishsSetdevicedish, Request(R"({"devicedish":[{"devicecode":"101","dishcode":")" + other + R"("}]})", token_));
  ASSERT_EQ(set.code, "9000") << set.body;
  EXPECT_EQ(device("dishcode"), CurrentDish("101"));
  EXPECT_NE(device("dishcode"), before);
}

TEST_F(InfoMethodsTest, DishListListsTheCatalogueByClass) {
  const GatewayReply r = Call(DishsList, Request("", token_));
  EXPECT_TRUE(r.sign_ok);
  ASSERT_EQ(r.code, "9000") << r.body;
  EXPECT_EQ(Text(r.data, {"dishcount"}), "31");
  EXPECT_EQ(Text(r.data, {"dishclasscount"}), "6");
  EXPECT_EQ(Text(r.data, {"dishsubclasscount"}), "9");
  EXPECT_EQ(Text(r.data, {"dishlist", "0", "dishcode"}), "100101");
  EXPECT_EQ(Text(r.data, {"dishlist", "0", "dishprice"}), "68.00");
}

TEST_F(InfoMethodsTest, SetDeviceDishAnswersPerEntryAndChangesOnlyGrantedDevices) {
  // Only device 101 may change: 105 answers NOT_POWER, and the dish code containing quotes fails
  // as an unknown dish.
  SetGroups("[1]");  // tables 101..104; 105..108 belong to group 2
  const std::string other = CurrentDish("105");
  const GatewayReply r = Call(
      DishsSetdevicedish,
      Request(R"({"devicedish":[{"devicecode":"101","dishcode":"100105"},{"devicecode":"105","dishcode":"100105"},)"
              R"({"devicecode":"102","dishcode":"NOPE' OR '1'='1"},{"dishcode":"100105"}]})",
              token_));
  EXPECT_TRUE(r.sign_ok);
  ASSERT_EQ(r.code, "9000") << r.body;
  const json::array& entries = r.data.at("devicedish").as_array();
  ASSERT_EQ(entries.size(), 3u);  // the entry without a device code has no result
  struct {
    const char* device;
    const char* result;
    const char* text;
  } expected[] = {{"101", "9000", "SUCCESS"}, {"105", "9006", "NOT_POWER"}, {"102", "9001", "DISHCODE_NOT_T_EXIST"}};
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(Text(entries[i], {"devicecode"}), expected[i].device);
    EXPECT_EQ(Text(entries[i], {"result"}), expected[i].result);
    EXPECT_EQ(Text(entries[i], {"resultmsg"}), expected[i].text);
  }
  EXPECT_EQ(CurrentDish("101"), "100105");
  EXPECT_EQ(CurrentDish("105"), other);
}

TEST_F(InfoMethodsTest, SetDeviceDishRefusesMalformedRequests) {
  // Non-JSON returns before msg is set and keeps 9001 UNKNOWN_ERROR. A missing member, or a body
  // that is not an object, gets the devicedish message. A member present with any other type
  // reaches setdevicedish, and its failure also leaves UNKNOWN_ERROR.
  struct {
    const char* name;
    std::string biz;
    const char* msg;
  } cases[] = {
      {"not JSON", "devicedish=101", "UNKNOWN_ERROR"},
      {"no member", R"({"devices":[]})", "biz_content or devicedish is null"},
      {"array", R"([{"devicedish":[]}])", "biz_content or devicedish is null"},
      {"member is text", R"({"devicedish":"101"})", "UNKNOWN_ERROR"},
      {"member is an object", R"({"devicedish":{"devicecode":"101","dishcode":"100105"}})", "UNKNOWN_ERROR"},
      {"member is null", R"({"devicedish":null})", "UNKNOWN_ERROR"},
  };
  const std::string before = CurrentDish("101");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const GatewayReply r = Call(DishsSetdevicedish, Request(c.biz, token_));
    EXPECT_TRUE(r.sign_ok);
    EXPECT_EQ(r.code, "9001");
    EXPECT_EQ(r.msg, c.msg);
    EXPECT_TRUE(r.data.is_null());
  }
  EXPECT_EQ(CurrentDish("101"), before);
}

// Codes match exactly, so "ALL" and "all " reload nothing. "dishslist" reloads only the dish-list
// cache, which none of the five flags reads, and "devices" reloads both terminals and clients.
TEST_F(InfoMethodsTest, ReloadRunsWhatTheInfoCodeNames) {
  struct {
    const char* infocode;
    bool dish, meal, terminal, client, manager;
  } cases[] = {
      {"ALL", false, false, false, false, false},       {"all ", false, false, false, false, false},
      {"dishs", true, false, false, false, false},      {"meals", false, true, false, false, false},
      {"dishslist", false, false, false, false, false}, {"devices", false, false, true, true, false},
      {"manager", false, false, false, false, true},    {"all", true, true, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.infocode);
    // A fresh mark in each table, then the reload.
    const std::string mark = std::string("mark ") + c.infocode;
    // The mark includes the infocode, so a value left over from an earlier case never counts as a
    // fresh reload.
    ASSERT_TRUE(Exec("update T_B_Dish set fDishName = ? where fDishID = '100101'", {mark}));
    ASSERT_TRUE(Exec("update T_B_MealSet set fMeal_Name = ? where fMeal_Id = '2'", {mark}));
    ASSERT_TRUE(Exec("update T_B_Match set FMatchName = ? where FMatchID = 101", {mark}));
    ASSERT_TRUE(Exec("update T_B_Client set FClientName = ?", {mark}));
    ASSERT_TRUE(Exec("update t_s_tag_manager set name = ? where tag = 'E004015099990001'", {mark}));

    const GatewayReply r = Call(InfoReload, Request(std::string(R"({"infocode":")") + c.infocode + "\"}", token_));
    EXPECT_TRUE(r.sign_ok);
    EXPECT_EQ(r.code, "9000");
    EXPECT_EQ(r.msg, "SUCCESS");
    EXPECT_EQ(Text(r.data, {"reloadtime"}), "0");  // the manual clock stands still
    EXPECT_EQ(ctx_->FWaress->LocateByID("100101")->fDishName == mark, c.dish);
    EXPECT_EQ(ctx_->FMeals->LocateByREQ("2", 0)->fName == mark, c.meal);
    EXPECT_EQ(ctx_->Machines->LocateItemByDevicecode("101")->FdeviceName == mark, c.terminal);
    EXPECT_EQ(ctx_->FAuTh->LocateByToken(token_)->FClientName == mark, c.client);
    EXPECT_EQ(ctx_->FManagers->LocateByREQ(2, "E004015099990001")->fname == mark, c.manager);
  }
  // The reload log masks the token with MaskKey and the biz_content through MaskTokensInJson.
  EXPECT_TRUE(Logged("重载请求 Rec: antu_token-" + MaskKey(token_) + R"( biz_content-{"infocode":"all"})"));
}

TEST_F(InfoMethodsTest, ReloadWithoutAnInfoCode) {
  struct {
    const char* name;
    std::string biz;
    const char* code;
    const char* msg;
  } cases[] = {
      {"empty object", "{}", "9006", "infocode_is_null"},
      {"array", R"(["all"])", "9006", "infocode_is_null"},
      {"name case", R"({"InfoCode":"all"})", "9006", "infocode_is_null"},
      {"not JSON", "infocode=all", "9001", "UNKNOWN_ERROR"},
      {"number", R"({"infocode":1e999})", "9000", "SUCCESS"},  // an unknown text: nothing to reload
  };
  // ReloadStep writes "reloadtime" after every branch, so even a failure answers "0" under the
  // still clock.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const GatewayReply r = Call(InfoReload, Request(c.biz, token_));
    EXPECT_TRUE(r.sign_ok);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.msg, c.msg);
    EXPECT_EQ(Text(r.data, {"reloadtime"}), "0");
  }
}

// The reload of "devices" keeps the link of a table that did not change,
// although the refresh that follows it loads the register a second time.
TEST_F(InfoMethodsTest, DeviceReloadKeepsTheLinksOfUnchangedTables) {
  // Terminals 1 and 2 each get a connection and a live entry, and one serial gets an HTTP token,
  // so the reload has links to keep or drop.
  auto link1 = MakeLinkConnection(1);
  auto link2 = MakeLinkConnection(2);
  ASSERT_TRUE(ctx_->Machines->SetIocpContext("1", link1));
  ASSERT_TRUE(ctx_->Machines->SetIocpContext("2", link2));
  ctx_->Flives->AddBingPos("1", 11);
  ctx_->Flives->AddBingPos("2", 12);
  ASSERT_FALSE(ctx_->Machines->CreateToken("0C1A2B3C0001").empty());
  // Table 2 gets another terminal number.
  ASSERT_TRUE(Exec("update T_B_DeviceDentified set FPosid = '12' where fSnNum = '0C1A2B3C0002'"));

  // After the reload terminal 1 keeps link1 and its live entry but loses its HTTP token; terminal
  // 2's live entry is gone, and its new number 12 has no connection.
  EXPECT_EQ(Call(InfoReload, Request(R"({"infocode":"devices"})", token_)).code, "9000");
  const auto one = ctx_->Machines->LocateItemByPosid("1");
  ASSERT_TRUE(one);
  EXPECT_TRUE(SameConnection(one->FIocpContext, link1));
  EXPECT_TRUE(one->FHttpToken.empty());  // HTTP terminals handshake again
  EXPECT_TRUE(ctx_->Flives->locateByPosid("1"));
  EXPECT_FALSE(ctx_->Flives->locateByPosid("2"));
  EXPECT_TRUE(ctx_->Machines->LocateItemByPosid("12")->FIocpContext.expired());
}

// The window is 600000 ms either way: eleven minutes is 660000 and refused, while exactly ten
// minutes is not above 600000 and passes. The zero date takes the separate "sendtime = 0" branch.
TEST_F(InfoMethodsTest, ReloadExAcceptsTimeStampsWithinTenMinutes) {
  struct {
    const char* name;
    std::string timestamp;
    const char* code;
    const char* log;
  } cases[] = {
      {"eleven minutes old", "2026-12-09 11:19:00", "9001", "系统重载 Send: sendtime > 600s"},
      {"eleven minutes ahead", "2026-12-09 11:41:00", "9001", "系统重载 Send: sendtime > 600s"},
      {"unreadable", "yesterday", "9001", "系统重载 Send: sendtime > 600s"},
      {"missing", "", "9001", "系统重载 Send: sendtime > 600s"},
      {"zero", "1899-12-30 00:00:00", "9001", "系统重载 Send: sendtime = 0"},
      {"nine minutes ahead", "2026-12-09 11:39:00", "9000", "重载[终端] - True [9]"},
      {"exactly ten minutes old", "2026-12-09 11:20:00", "9000", "重载[控制终端授权] - True [1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = Lines().size();
    // Empty body and token: reloadex reads only the "timestamp" parameter.
    const GatewayReply r = Call(InfoReloadEX, Request("", "", c.timestamp, "brivel.info.reloadEX"));
    EXPECT_TRUE(r.sign_ok);
    EXPECT_EQ(r.code, c.code);
    // msg is SUCCESS and data is {"reloadtime":"0"} whatever the outcome; only code tells
    // acceptance.
    EXPECT_EQ(r.msg, "SUCCESS");
    EXPECT_EQ(json::serialize(r.data), R"({"reloadtime":"0"})");
    const auto lines = Lines();
    ASSERT_GT(lines.size(), before);
    // The "received" line is written before any check, so it is the first new line in every case.
    EXPECT_EQ(lines[before], "系统重载 Recv: 收到请求");
    EXPECT_TRUE(Logged(c.log));
  }
  // The accepted cases also log the tag, tag class and class binding reloads with their counts.
  for (const char* line :
       {"重载[电子标签] - True [202]", "重载[标签类别] - True [3]", "重载[标签类别绑定] - True [2]"}) {
    EXPECT_TRUE(Logged(line)) << line;
  }
}

}  // namespace
}  // namespace brivel::api
