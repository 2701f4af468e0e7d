// The upstream fetches of terminals and groups.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "cache/fetch_test_fixture.h"
#include "cache/groups.h"
#include "cache/lives.h"
#include "cache/machines.h"
#include "cache/terminal_reload.h"

namespace brivel::cache {
namespace {

using fakes::FakeReply;

// The extra text is pasted inside the object just before its closing brace, so it must begin with
// a comma.
std::string Terminal(const std::string& id, const std::string& sn, const std::string& extra = {}) {
  return R"({"id":")" + id + R"(","sn":")" + sn + R"(","name":"餐台)" + id +
         R"(","minLoad":100,"maxLoad":20000,"earlyLoad":3000)" + extra + "}";
}

class TerminalFetchTest : public testing::FetchTest {
 protected:
  // "serial:number:device" of every cached terminal, in container order.
  std::vector<std::string> Cached() {
    std::vector<std::string> out;
    // Serial, number and device code in the order the register holds them.
    for (const auto& m : machines_.Snapshot()) out.push_back(m.FSnNum + ":" + m.FPosId + ":" + m.FdeviceCode);
    return out;
  }
  // The same from the view, by serial.
  std::vector<std::string> Stored() {
    // The view is sorted by serial, so after a reordered answer it differs in order from Cached().
    const db::DataSet ds = db_.Query("select * from V_B_PosBinds order by fsnNum");
    std::vector<std::string> out;
    for (size_t r = 0; r < ds.RecordCount(); ++r) {
      out.push_back(ds.AsString(r, "fsnNum") + ":" + ds.AsString(r, "fposid") + ":" + ds.AsString(r, "fdeviceCode"));
    }
    return out;
  }

  TMachines machines_;
};

TEST_F(TerminalFetchTest, AKnownSerialKeepsItsNumberAndTokenAcrossReorderedAnswers) {
  // The first answer numbers the terminals 1, 2 and 3 in answer order, with the device code taken
  // from the id.
  prepose_.SetData("getBuffets",
                   "[" + Terminal("101", "SA") + "," + Terminal("102", "SB") + "," + Terminal("103", "SC") + "]");
  ASSERT_TRUE(machines_.GetFromHttpPrepose(link_, para_));
  EXPECT_EQ(Cached(), (std::vector<std::string>{"SA:1:101", "SB:2:102", "SC:3:103"}));
  // SA and SB get tokens, and number 2 gets a live connection, to be followed across the next
  // fetch.
  const std::string token_a = machines_.CreateToken("SA");
  const std::string token_b = machines_.CreateToken("SB");
  auto link_b = MakeLinkConnection(2);
  ASSERT_TRUE(machines_.SetIocpContext("2", link_b));

  // Reordered, one new serial, and SA moved to another device code.
  prepose_.SetData("getBuffets", "[" + Terminal("103", "SC") + "," + Terminal("102", "SB") + "," +
                                     Terminal("104", "SD") + "," + Terminal("111", "SA") + "]");
  ASSERT_TRUE(machines_.GetFromHttpPrepose(link_, para_));
  // SC, SB and SA keep their numbers whatever the order, and the new SD takes 4; SA keeps number 1
  // with device code 111.
  EXPECT_EQ(Cached(), (std::vector<std::string>{"SC:3:103", "SB:2:102", "SD:4:104", "SA:1:111"}));
  EXPECT_EQ(Stored(), (std::vector<std::string>{"SA:1:111", "SB:2:102", "SC:3:103", "SD:4:104"}));
  const auto b = machines_.LocateItemByHttpToken(token_b);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->FSnNum, "SB");
  EXPECT_TRUE(SameConnection(b->FIocpContext, link_b));
  // SA's device code changed, so its token is gone while SB keeps both its token and its
  // connection.
  EXPECT_FALSE(machines_.LocateItemByHttpToken(token_a));  // another device: it must shake hands again
  EXPECT_TRUE(Logged("TMachines.GetFromHttpPrepose 同步终端设备信息 Succ"));

  // The refresh that follows reloads the register from the database; the
  // token of the unchanged terminal survives it.
  Tslives lives;
  // SB's serial, number and device code are unchanged, so the database reload gives its token
  // back.
  const TerminalReloadResult reload = ReloadTerminals(machines_, lives, {}, /*carry_tokens=*/true);
  EXPECT_TRUE(reload.loaded);
  EXPECT_EQ(reload.count, 4u);
  ASSERT_TRUE(machines_.LocateItemByHttpToken(token_b));
  EXPECT_EQ(machines_.LocateItemByHttpToken(token_b)->FPosId, "2");
  EXPECT_TRUE(SameConnection(machines_.LocateItemByPosid("2")->FIocpContext, link_b));
  // Without carrying tokens (the API's information reload) they go.
  ReloadTerminals(machines_, lives);
  EXPECT_FALSE(machines_.LocateItemByHttpToken(token_b));
}

TEST_F(TerminalFetchTest, PreposeTerminalFailuresChangeNothing) {
  prepose_.SetData("getBuffets", "[" + Terminal("101", "SA") + "," + Terminal("102", "SB") + "]");
  ASSERT_TRUE(machines_.GetFromHttpPrepose(link_, para_));
  // Each failure case must leave both terminals as they were, in the cache and in the view.
  const std::vector<std::string> kept = {"SA:1:101", "SB:2:102"};
  struct {
    const char* name;
    FakeReply reply;
    bool ok;
    std::vector<std::string> cached;
    const char* log;
  } cases[] = {
      {"transport", FakeReply::Status(500), false, kept, "TMachines.GetFromHttpPrepose Http_GET Err - "},
      {"code 500", FakeReply::Json(fakes::CodeDataReply("[]", 500)), false, kept,
       "TMachines.GetFromHttpPrepose Receive - "},
      {"empty data", FakeReply::Json(R"({"code":200,"data":""})"), false, kept,
       "TMachines.GetFromHttpPrepose 解码失败"},
      {"no terminals", FakeReply::Json(fakes::CodeDataReply("[]")), false, kept, "上游返回空数据"},
      {"incomplete and non-numeric elements are left out",
       FakeReply::Json(fakes::CodeDataReply("[" + Terminal("10x", "SX") + R"(,{"id":"105","sn":"SE"},)" +
                                            Terminal("102", "SB") + "]")),
       true,
       {"SB:2:102"},
       "设备编号不是数字"},
  };
  // Cases run in order on one shared state; the last one succeeds and is the only one to change
  // it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prepose_.SetReply("getBuffets", c.reply);
    ClearLog();
    // The cache and the view must agree after every case, successful or not.
    EXPECT_EQ(machines_.GetFromHttpPrepose(link_, para_), c.ok);
    EXPECT_EQ(Cached(), c.cached);
    EXPECT_EQ(Stored(), c.cached);
    EXPECT_TRUE(Logged(c.log)) << c.log;
  }
}

TEST_F(TerminalFetchTest, StandAloneTerminalsOfOneTypeLeaveTheOtherTypeAlone) {
  // Groups 1 and 5 are tied to platform ids u1 and u5, the ids the buffet types below refer to.
  ASSERT_TRUE(db_.Exec("insert into T_B_Group (FGroupId, FGroupName, FPlatUUID) values (1, ?, 'u1'), (5, 'B', 'u5')",
                       {"称重"}));
  TGroups groups;
  ASSERT_TRUE(groups.LoadFromDB());
  // A control terminal numbered 10001 in group 5, to show the fetch of dining tables leaves it as
  // it is.
  TMachineItem control;
  control.FSnNum = "S0";
  control.FPosId = "10001";
  control.FdeviceCode = "11";
  control.FdeviceName = "结算台";
  control.FGroupCode = "5";
  control.FMType = 0;
  control.FminLoad = 300;
  control.FmaxLoad = 30000;
  control.FearlyLoad = 4000;
  ASSERT_TRUE(machines_.InsertItemToDB(control, 1));
  ASSERT_TRUE(machines_.LoadFromDB());

  // Setting iPlat to 3 sends the fetch to the inside API, as the request target checked at the end
  // shows.
  para_.iPlat = 3;
  // SA has type u5 and so joins group 5; SB carries delFlag "1" and is left out; SC's unknown u9
  // and SD's missing type both fall back to group 1; SA, SC and SD are numbered 1, 2 and 3.
  platform_.SetInsideData("getBuffets", "[" + Terminal("101", "SA", R"(,"delFlag":"0","bufferTypeId":"u5")") + "," +
                                            Terminal("102", "SB", R"(,"delFlag":"1")") + "," +
                                            Terminal("103", "SC", R"(,"delFlag":0,"bufferTypeId":"u9")") + "," +
                                            Terminal("104", "SD", R"(,"delFlag":"0")") + "]");
  // A second round with the same answer must change nothing: same numbers and same groups.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(machines_.GetFromHttpPreposeAloneSystem(link_, para_, 1, groups));
    EXPECT_EQ(Cached(), (std::vector<std::string>{"S0:10001:11", "SA:1:101", "SC:2:103", "SD:3:104"}));
    ASSERT_TRUE(machines_.LoadFromDB());
    const auto a = machines_.LocateByPosSN("SA");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->FGroupCode, "5");
    // The load limits come from the answer, where every terminal is given 100.
    EXPECT_EQ(a->FminLoad, 100);
    EXPECT_EQ(machines_.LocateByPosSN("SC")->FGroupCode, "1");  // unknown buffet type
    EXPECT_EQ(machines_.LocateByPosSN("SD")->FGroupCode, "1");
    EXPECT_FALSE(machines_.LocateByPosSN("SB"));  // delFlag "1"
    // The control terminal keeps its name, group and load limits.
    const auto s0 = machines_.LocateByPosSN("S0");
    ASSERT_TRUE(s0);
    EXPECT_EQ(s0->FdeviceName, "结算台");
    EXPECT_EQ(s0->FGroupCode, "5");
    EXPECT_EQ(s0->FminLoad, 300);
    EXPECT_EQ(s0->FmaxLoad, 30000);
    EXPECT_EQ(s0->FearlyLoad, 4000);
  }
  const auto requests = platform_.Server().Requests();
  ASSERT_FALSE(requests.empty());
  // The merchant id in the query comes from the fixture's parameters.
  EXPECT_EQ(requests[0].target, "/insideApi/api/getBuffets?merchId=M01");
}

class GroupFetchTest : public testing::FetchTest {
 protected:
  // Every group fetch below uses the inside API.
  GroupFetchTest() { para_.iPlat = 3; }
  std::vector<std::string> Groups() {
    std::vector<std::string> out;
    for (const auto& g : groups_.Snapshot()) out.push_back(std::to_string(g.fGroupID) + ":" + g.fPlatUUID);
    return out;
  }
  std::vector<std::string> StoredGroups() {
    const db::DataSet ds = db_.Query("select * from T_B_Group order by FGroupId");
    std::vector<std::string> out;
    for (size_t r = 0; r < ds.RecordCount(); ++r) {
      out.push_back(std::to_string(ds.AsInteger(r, "FGroupId")) + ":" + ds.AsString(r, "FPlatUUID"));
    }
    return out;
  }

  TGroups groups_;
};

TEST_F(GroupFetchTest, AKnownPlatformIdKeepsItsGroupId) {
  struct {
    const char* answer;
    bool ok;
    std::vector<std::string> groups;
  } steps[] = {
      {R"([{"id":"u1","name":"A"},{"id":"u2","name":"B"}])", true, {"1:u1", "2:u2"}},
      // Reordered with a new one: the known keep 1 and 2.
      {R"([{"id":"u3","name":"C"},{"id":"u2","name":"B2"},{"id":"u1","name":"A"}])", true, {"1:u1", "2:u2", "3:u3"}},
      // u2 vanishes while u4 comes: u4 does not take u2's id.
      {R"([{"id":"u4","name":"D"},{"id":"u3","name":"C"},{"id":"","name":"x"},{"id":"u1","name":""},
           {"id":"u1","name":"A"},{"id":"u1","name":"twice"}])",
       true,
       {"1:u1", "3:u3", "4:u4"}},
      {"[]", false, {"1:u1", "3:u3", "4:u4"}},
  };
  // The steps share one cache and one table, so each step builds on the one before.
  for (const auto& s : steps) {
    SCOPED_TRACE(s.answer);
    platform_.SetInsideData("getBufferTypes", s.answer);
    EXPECT_EQ(groups_.GetFromHttpPreposeAloneSystem(link_, para_), s.ok);
    EXPECT_EQ(Groups(), s.groups);
    EXPECT_EQ(StoredGroups(), s.groups);
  }
  EXPECT_EQ(groups_.LocateByNum(1)->fGroupName, "A");
  EXPECT_TRUE(Logged("TGroups.GetFromHttpPreposeAloneSystem 同步终端设备信息 Succ"));
  EXPECT_TRUE(Logged("上游返回空数据"));

  // A fresh cache (the service restarted) learns the ids from the table.
  TGroups restarted;
  // The table now holds 1:u1, 3:u3 and 4:u4; a fresh cache keeps u3 at 3 from the table and gives
  // the new u5 the id 2.
  platform_.SetInsideData("getBufferTypes", R"([{"id":"u3","name":"C"},{"id":"u5","name":"E"}])");
  ASSERT_TRUE(restarted.GetFromHttpPreposeAloneSystem(link_, para_));
  EXPECT_EQ(restarted.LocateByPlatUUID("u3")->fGroupID, 3);
  EXPECT_EQ(restarted.LocateByPlatUUID("u5")->fGroupID, 2);
}

// One group, 1:u1, that every failure below must leave in both the cache and the table.
TEST_F(GroupFetchTest, FailuresChangeNothing) {
  platform_.SetInsideData("getBufferTypes", R"([{"id":"u1","name":"A"}])");
  ASSERT_TRUE(groups_.GetFromHttpPreposeAloneSystem(link_, para_));
  struct {
    const char* name;
    FakeReply reply;
    const char* log;
  } cases[] = {
      {"transport", FakeReply::Reset(), "TGroups.GetFromHttpPreposeAloneSystem Http_GET Err - "},
      {"code 500", FakeReply::Json(fakes::CodeDataReply("[]", 500)), "TGroups.GetFromHttpPreposeAloneSystem Receive"},
      {"empty data", FakeReply::Json(R"({"code":"200"})"), "TGroups.GetFromHttpPreposeAloneSystem 解码失败"},
      {"not an array", FakeReply::Json(fakes::CodeDataReply("{}")), "TGroups.GetFromHttpPreposeAloneSystem Receive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The reply is keyed by the full path of the inside API.
    platform_.SetReply("/insideApi/api/getBufferTypes", c.reply);
    ClearLog();
    EXPECT_FALSE(groups_.GetFromHttpPreposeAloneSystem(link_, para_));
    EXPECT_EQ(Groups(), (std::vector<std::string>{"1:u1"}));
    EXPECT_EQ(StoredGroups(), (std::vector<std::string>{"1:u1"}));
    EXPECT_TRUE(Logged(c.log));
  }
}

}  // namespace
}  // namespace brivel::cache
