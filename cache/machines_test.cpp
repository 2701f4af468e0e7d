/*
 * Tests for TMachines, the register of dining-table terminals, run against a test database. Most
 * tests write terminals with InsertItemToDB, reload them through the view with LoadFromDB, and
 * then check lookups, HTTP tokens, terminal-number allocation, deletion, connections and pairing
 * decisions. The device-list tests use sources whose maps supply on-line state, current dishes and
 * stock. KeepingSource also reports a version and an on-line deadline, so a ManualClock can show
 * when a kept list is reused and when it is rebuilt. A final test covers TDevices, which shares
 * the token and lookup behaviour.
 */
#include "cache/machines.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "base/clock.h"
#include "cache/devices.h"
#include "cache/testing/test_db.h"

namespace brivel::cache {
namespace {

// Builds a terminal whose name comes from its code (code "10" gives "table 10"). Its group name is
// the same text the fixture writes as group 1's name, and its type defaults to 1.
TMachineItem Machine(std::string sn, std::string posid, std::string code, std::string group = "1", uint8_t type = 1) {
  TMachineItem m;
  m.FSnNum = std::move(sn);
  m.FPosId = std::move(posid);
  m.FdeviceCode = std::move(code);
  m.FdeviceName = "table " + m.FdeviceCode;
  m.FGroupCode = std::move(group);
  m.FGroupName = "称重";
  m.FMType = type;
  return m;
}

// db_ is declared before machines_, so it is constructed before the register and destroyed after
// it.
class MachinesTest : public ::testing::Test {
 protected:
  // Registers the terminals and loads the register; a device shared by two
  // terminals has one device entry, as pairing makes it.
  void Register(const std::vector<TMachineItem>& items) {
    // set::insert reports true only for a code's first occurrence, so only the first terminal of
    // each device gets _iPlat 1 (device entry and load limits). For codes 10, 10, 11 the calls
    // pass 1, 0, 1.
    std::set<std::string> devices;
    for (const auto& m : items) {
      ASSERT_TRUE(machines_.InsertItemToDB(m, devices.insert(m.FdeviceCode).second ? 1 : 0));
    }
    ASSERT_TRUE(db_.Exec("insert into T_B_Group (FGroupId, FGroupName, FPlatUUID) values (1, ?, 'u1'), (2, 'B', 'u2')",
                         {"称重"}));
    // The groups are written after the terminals; the register is filled from the view only by
    // this load.
    ASSERT_TRUE(machines_.LoadFromDB());
  }

  testing::TestDatabase db_;
  TMachines machines_;
};

// By the view's order, group "1" (codes 10, 10, 11) comes before group "2" (code 20). So code 10
// first answers with terminal "1", and serial S1, used by terminals "1" and "4", answers with "1".
TEST_F(MachinesTest, LoadReadsTheViewAndLookupsAnswerTheFirstInOrder) {
  // The view orders by group code, then device code.
  Register(
      {Machine("S3", "3", "20", "2"), Machine("S1", "1", "10"), Machine("S2", "2", "10"), Machine("S1", "4", "11")});
  ASSERT_EQ(machines_.Count(), 4u);

  const auto m = machines_.LocateItemByPosid("2");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->FSnNum, "S2");
  EXPECT_EQ(m->FdeviceName, "table 10");
  EXPECT_EQ(m->FGroupName, "称重");
  EXPECT_EQ(m->FMType, 1);
  EXPECT_FLOAT_EQ(m->FminLoad, 500);

  struct {
    std::string device_code;
    std::string first_posid;
    std::vector<std::string> posids;
  } cases[] = {{"10", "1", {"1", "2"}}, {"11", "4", {"4"}}, {"20", "3", {"3"}}, {"99", "", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device_code);
    const auto found = machines_.LocateItemByDevicecode(c.device_code);
    EXPECT_EQ(found ? found->FPosId : "", c.first_posid);
    // The list starts non-empty, which shows the call replaces its contents rather than appending
    // to them.
    std::vector<std::string> posids{"stale"};
    EXPECT_TRUE(machines_.LocatePosidsBydeviceCode(c.device_code, &posids));
    EXPECT_EQ(posids, c.posids);
  }
  EXPECT_EQ(machines_.LocateByPosSN("S1")->FPosId, "1");
  EXPECT_EQ(machines_.LocateDevicecode("4"), "11");
  EXPECT_EQ(machines_.LocateDevicecode("404"), "");
  EXPECT_EQ(machines_.LocateGroupCodeByDeviceCode("20"), "2");
  // An empty device code is refused whether or not a list is passed.
  EXPECT_FALSE(machines_.LocatePosidsBydeviceCode("", nullptr));
  std::vector<std::string> list;
  EXPECT_FALSE(machines_.LocatePosidsBydeviceCode("", &list));
}

TEST_F(MachinesTest, ViewWithoutTypeAndLoadLimitsGivesDefaults) {
  ASSERT_TRUE(machines_.InsertItemToDB(Machine("S1", "1", "10"), 1));
  // The view is rebuilt without FType or load columns, so the load must fall back to type 99 and
  // limits 500 / 40000 / 5000.
  ASSERT_TRUE(db_.Exec("DROP VIEW V_B_PosBinds"));
  ASSERT_TRUE(
      db_.Exec("CREATE VIEW V_B_PosBinds AS SELECT fSnNum AS fsnNum, FPosid AS fposid, "
               "CAST(FMatchId AS TEXT) AS fdeviceCode, '' AS fdeviceName, '1' AS fGroupCode, "
               "'' AS fGroupName FROM T_B_DeviceDentified"));
  ASSERT_TRUE(machines_.LoadFromDB());
  ASSERT_EQ(machines_.Count(), 1u);
  const auto m = machines_.LocateByPosSN("S1");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->FMType, 99);
  EXPECT_FLOAT_EQ(m->FminLoad, 500);
  EXPECT_FLOAT_EQ(m->FmaxLoad, 40000);
  EXPECT_FLOAT_EQ(m->FearlyLoad, 5000);
}

TEST_F(MachinesTest, TokensAreRandomReplacedAndClearedByEveryLoad) {
  Register({Machine("S1", "1", "10"), Machine("S2", "2", "11")});

  // An empty or unknown serial gets no token, and an empty token matches no terminal.
  EXPECT_EQ(machines_.CreateToken(""), "");
  EXPECT_EQ(machines_.CreateToken("unknown"), "");
  EXPECT_FALSE(machines_.LocateItemByHttpToken(""));

  const std::string first = machines_.CreateToken("S1");
  ASSERT_EQ(first.size(), 32u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  // In a 32-digit hex UUID, digit 12 is the version nibble and digit 16 carries the variant bits.
  EXPECT_EQ(first[12], '4');                                          // version 4
  EXPECT_NE(std::string("89ab").find(first[16]), std::string::npos);  // RFC 4122 variant
  EXPECT_EQ(machines_.LocateItemByHttpToken(first)->FSnNum, "S1");

  // A new token for the same serial replaces the old one, which then matches nothing.
  const std::string second = machines_.CreateToken("S1");
  EXPECT_NE(second, first);
  EXPECT_FALSE(machines_.LocateItemByHttpToken(first));
  EXPECT_EQ(machines_.LocateItemByHttpToken(second)->FSnNum, "S1");

  const std::string other = machines_.CreateToken("S2");
  // Clearing one serial leaves other tokens alone, while clearing with an empty serial drops them
  // all.
  machines_.ClearToken("S1");
  EXPECT_FALSE(machines_.LocateItemByHttpToken(second));
  EXPECT_TRUE(machines_.LocateItemByHttpToken(other));
  machines_.ClearToken("");
  EXPECT_FALSE(machines_.LocateItemByHttpToken(other));

  const std::string again = machines_.CreateToken("S2");
  // The load rebuilds the register, so a token issued before it is gone.
  ASSERT_TRUE(machines_.LoadFromDB());
  EXPECT_FALSE(machines_.LocateItemByHttpToken(again));
}

TEST_F(MachinesTest, CreateTokenGoesToTheLastTerminalWithTheSerial) {
  // Two terminals share serial S1. The token goes to the later one (number "2"), while
  // LocateByPosSN answers with the earlier one.
  Register({Machine("S1", "1", "10"), Machine("S1", "2", "11")});
  const std::string token = machines_.CreateToken("S1");
  EXPECT_EQ(machines_.LocateItemByHttpToken(token)->FPosId, "2");
  EXPECT_EQ(machines_.LocateByPosSN("S1")->FHttpToken, "");  // the first keeps none
}

TEST_F(MachinesTest, TokensNeverRepeat) {
  Register({Machine("S1", "1", "10")});
  std::set<std::string> seen;
  // A thousand tokens for one serial, each one checked against all that came before.
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(seen.insert(machines_.CreateToken("S1")).second);
}

TEST_F(MachinesTest, GetNewIdTakesTheFirstFreeNumber) {
  struct {
    std::vector<std::string> used;
    int type;
    std::string expected;
  } cases[] = {
      {{"1", "2", "4"}, 1, "3"},
      {{}, 0, "10001"},
      {{"10001", "10002"}, 0, "10003"},
      {{}, 1, "1"},
      {{}, 2, ""},
      {{}, -1, ""},
  };
  for (const auto& c : cases) {
    // A fresh register for each case. InsertItemToDB appends to the cache without a load, so
    // GetNewID sees the numbers at once.
    TMachines machines;
    for (size_t i = 0; i < c.used.size(); ++i) {
      machines.InsertItemToDB(Machine("X" + std::to_string(i), c.used[i], "0"), 0);
    }
    EXPECT_EQ(machines.GetNewID(c.type), c.expected) << c.type;
  }
}

TEST_F(MachinesTest, GetNewIdIsEmptyWhenEveryNumberIsTaken) {
  ASSERT_TRUE(
      db_.Exec("INSERT INTO T_B_DeviceDentified (fSnNum, FType, FPosid, FMatchId) "
               "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 65535) "
               "SELECT 'S' || x, 1, '' || x, 0 FROM n"));
  ASSERT_TRUE(machines_.LoadFromDB());
  ASSERT_EQ(machines_.Count(), 65535u);
  EXPECT_EQ(machines_.GetNewID(1), "");
  EXPECT_EQ(machines_.GetNewID(0), "");
}

TEST_F(MachinesTest, InsertStoresTextsVerbatimAndKeepsTheCopyWhenAStatementFails) {
  // Quotes and statement text in the serial and the name must come back unchanged after a store
  // and a load.
  TMachineItem m = Machine("SN'1\"", "7", "12");
  m.FdeviceName = "x'); DROP TABLE T_B_Match; --";
  ASSERT_TRUE(machines_.InsertItemToDB(m, 1));
  ASSERT_TRUE(machines_.LoadFromDB());
  const auto found = machines_.LocateByPosSN("SN'1\"");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->FdeviceName, m.FdeviceName);
  EXPECT_EQ(found->FdeviceCode, "12");

  // _iPlat other than 1: the registration only (no name, group or limits).
  ASSERT_TRUE(machines_.InsertItemToDB(Machine("S2", "8", ""), 0));
  // With _iPlat 0 and an empty device code, the registration stores match id 0 and no T_B_Match
  // row is added.
  EXPECT_EQ(db_.Query("select FMatchId from T_B_DeviceDentified where fSnNum = 'S2'").AsInteger(0, "FMatchId"), 0);
  EXPECT_EQ(db_.Query("select count(*) as n from T_B_Match").AsInteger(0, "n"), 1);

  // With the database down the insert reports failure, but the appended copy stays findable.
  db_.GoDown();
  EXPECT_FALSE(machines_.InsertItemToDB(Machine("S3", "9", "13"), 1));
  db_.ComeBack();
  EXPECT_TRUE(machines_.LocateByPosSN("S3"));
}

// The re-registration of a known terminal (handshake in pairing mode) must
// reach T_B_DeviceDentified, so the new number and the unpaired code "-1"
// survive the next load.
TEST_F(MachinesTest, ReRegisteredTerminalIsFoundWithItsNewValuesAfterLoad) {
  Register({Machine("S1", "1", "10"), Machine("S2", "2", "11")});
  TMachineItem again = *machines_.LocateByPosSN("S1");
  // Numbers 1 and 2 are taken, so the new number is "3".
  again.FPosId = machines_.GetNewID(1);
  again.FdeviceCode = "-1";
  again.FMType = 0;
  ASSERT_EQ(again.FPosId, "3");
  ASSERT_TRUE(machines_.UpdateItemToDB(again));
  // The cache changes before the statements run: the old number "1" no longer answers.
  EXPECT_EQ(machines_.LocateItemByPosid("3")->FSnNum, "S1");  // the cache follows at once
  EXPECT_FALSE(machines_.LocateItemByPosid("1"));

  // After a reload the number, the code "-1" and type 0 are read back from the table.
  ASSERT_TRUE(machines_.LoadFromDB());
  const auto m = machines_.LocateByPosSN("S1");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->FPosId, "3");
  EXPECT_EQ(m->FdeviceCode, "-1");
  EXPECT_EQ(m->FMType, 0);
  EXPECT_EQ(machines_.LocateByPosSN("S2")->FPosId, "2");
}

TEST_F(MachinesTest, DeleteAllByTypeLeavesTheContainerAndTheOtherTypes) {
  Register({Machine("S1", "1", "10", "1", 1), Machine("S0", "10001", "11", "1", 0)});
  // Deleting type 1 removes S1's registration, its T_B_Match row and its parameter row. Type 0's
  // rows (match 11, parameter id 10001) stay.
  ASSERT_TRUE(machines_.DeleteALL(1));
  EXPECT_EQ(db_.Query("select fSnNum from T_B_DeviceDentified").RecordCount(), 1u);
  // The terminal of type 0 keeps its name, group and load limits.
  const db::DataSet match = db_.Query("select FMatchID from T_B_Match");
  ASSERT_EQ(match.RecordCount(), 1u);
  EXPECT_EQ(match.AsInteger(0, "FMatchID"), 11);
  const db::DataSet parameter = db_.Query("select FId from T_B_DeviceParameter");
  ASSERT_EQ(parameter.RecordCount(), 1u);
  EXPECT_EQ(parameter.AsInteger(0, "FId"), 10001);
  // DeleteALL leaves the cache alone; only RemoveByType takes terminals out of it.
  EXPECT_EQ(machines_.Count(), 2u);

  machines_.RemoveByType(0);
  EXPECT_EQ(machines_.Count(), 1u);
  EXPECT_FALSE(machines_.LocateByPosSN("S0"));
  EXPECT_TRUE(machines_.LocateItemByPosid("1"));  // indexes follow the removal

  ASSERT_TRUE(machines_.DeleteALL(99));
  EXPECT_EQ(db_.Query("select count(*) as n from T_B_DeviceDentified").AsInteger(0, "n"), 0);
}

TEST_F(MachinesTest, ConnectionIsHeldWeaklyByTerminalNumber) {
  Register({Machine("S1", "1", "10")});
  auto conn = MakeLinkConnection(7);
  // The connection is stored by terminal number; an unknown number is refused.
  EXPECT_TRUE(machines_.SetIocpContext("1", conn));
  EXPECT_FALSE(machines_.SetIocpContext("404", conn));
  EXPECT_TRUE(SameConnection(machines_.LocateItemByPosid("1")->FIocpContext, conn));
  // Dropping the last owner expires the stored reference, so the register holds it weakly.
  conn.reset();
  EXPECT_TRUE(machines_.LocateItemByPosid("1")->FIocpContext.expired());
  EXPECT_TRUE(machines_.ClearIocpContext("1"));
}

// Answers from three maps and overrides neither ListVersion nor DeviceIsLineAt. The list test at
// the end relies on this to get a fresh build on every call.
class FakeSource : public DeviceListSource {
 public:
  bool DeviceIsLine(const std::string& code) const override { return online.contains(code); }
  std::optional<CurrentDishView> CurrentDish(const std::string& code) const override {
    const auto it = dishes.find(code);
    if (it == dishes.end()) return std::nullopt;
    return it->second;
  }
  std::optional<TStockItem> Stock(const std::string& dish, const std::string& code) const override {
    const auto it = stocks.find({dish, code});
    if (it == stocks.end()) return std::nullopt;
    return it->second;
  }

  std::set<std::string> online;
  std::map<std::string, CurrentDishView> dishes;
  // Stock is keyed by (dish code, device code).
  std::map<std::pair<std::string, std::string>, TStockItem> stocks;
};

TEST_F(MachinesTest, DevicesListShowsTheVisibleGroupsWithEachDeviceOnce) {
  Register({Machine("S1", "1", "10"), Machine("S2", "2", "10"), Machine("S3", "3", "11"), Machine("S4", "4", "20", "2"),
            Machine("S5", "5", "30", "3")});
  FakeSource source;
  source.online = {"10"};
  source.dishes["10"] = {"D1", "红烧肉", Currency::FromCents(1250)};
  source.dishes["11"] = {"D2", "青菜", Currency::FromInt(3)};
  TStockItem stock;
  stock.fCount_Total = 20;
  stock.fCount_Reset = 2;
  stock.fCount_Surplus = 5;
  stock.fCount_Surplus_Old = 1;
  source.stocks[{"D1", "10"}] = stock;

  std::string out;
  // The groups are asked as "2", "1", yet the answer shows group 1 before group 2. Group 3 (device
  // 30) was not asked and is absent. Device 10 appears once although two terminals share it.
  ASSERT_TRUE(machines_.GetDevicesList(out, {"2", "1"}, source));
  EXPECT_EQ(out, R"({"group_list":[{"groupcode":"1","groupname":"称重","devices_list":[)"
                 R"({"devicecode":"10","devicename":"table 10","devicestate":"1","dishcode":"D1","dishname":"红烧肉",)"
                 R"("dishprice":"12.50","makecount":"18","inventorycount":"6"},)"
                 R"({"devicecode":"11","devicename":"table 11","devicestate":"0","dishcode":"D2","dishname":"青菜",)"
                 R"("dishprice":"3.00","makecount":"0","inventorycount":"0"}],"devicescount":"2"},)"
                 R"({"groupcode":"2","groupname":"B","devices_list":[)"
                 R"({"devicecode":"20","devicename":"table 20","devicestate":"0","dishcode":"","dishname":"",)"
                 R"("dishprice":"","makecount":"","inventorycount":""}],"devicescount":"1"}],"groupcount":"2"})");

  ASSERT_TRUE(machines_.GetDevicesList(out, {}, source));
  EXPECT_EQ(out, R"({"group_list":[],"groupcount":"0"})");
}

// The canonical form kept with the list is what an answer built from the
// JSON read back would carry: sorted where sorting applies, blank pairs gone,
// in CP936 ("?" for what it cannot hold) and read back to UTF-8.
TEST_F(MachinesTest, DevicesListCanonicalFormIsTheJsonReadBackAndMadeCanonical) {
  TMachineItem odd = Machine("S2", "2", "11");
  // Double blanks, quotes, a backslash, a character CP936 cannot hold, a Chinese enumeration comma
  // and a trailing tab.
  odd.FdeviceName = "two  blanks \"quoted\" \\ 😀 顿号、\t";
  odd.FGroupName = "称重";
  Register({Machine("S1", "1", "10"), odd, Machine("S3", "3", "20", "2")});
  FakeSource source;
  source.online = {"11"};
  source.dishes["11"] = {"D 1", "红烧肉   大份", Currency::FromCents(1250)};
  // Each group list, the empty one included, must carry the canonical form of its own JSON read
  // back.
  for (const std::vector<std::string>& groups : {std::vector<std::string>{"1", "2"}, {"2"}, {}}) {
    const auto list = machines_.DevicesList(groups, source);
    ASSERT_TRUE(list && list->canonical);
    const auto read_back = ParseJson(list->json);
    ASSERT_TRUE(read_back) << list->json;
    const CanonicalPiece expected = CanonicalPieceOf(*read_back);
    EXPECT_EQ(list->canonical->ansi, expected.ansi);
    EXPECT_EQ(list->canonical->utf8, expected.utf8);
  }
}

// A source that can tell when the list may be kept: `version` stands for
// the live register, dishes and stock; an on-line device stays so until
// `online_until`.
class KeepingSource : public FakeSource {
 public:
  bool DeviceIsLineAt(const std::string& code, DateTime now, DateTime* stays_until) const override {
    // A device counts as on line up to and including online_until, and reports that moment as the
    // time it stays on line until.
    const bool on = online.contains(code) && now <= online_until;
    if (on && stays_until != nullptr) *stays_until = online_until;
    return on;
  }
  std::optional<uint64_t> ListVersion() const override { return version; }

  DateTime online_until;
  uint64_t version = 1;
};

TEST_F(MachinesTest, DevicesListIsKeptUntilSomethingItShowsChanges) {
  // ScopedClock makes this manual clock the time source for the test, so only Advance and Set move
  // it.
  ManualClock clock(DateTime::Encode(2026, 12, 9, 11, 30));
  ScopedClock scoped(clock);
  Register({Machine("S1", "1", "10"), Machine("S2", "2", "11")});
  KeepingSource source;
  source.online = {"10"};
  source.online_until = clock.Now().AddMs(5000);
  const std::vector<std::string> groups = {"1"};

  const auto first = machines_.DevicesList(groups, source);
  ASSERT_TRUE(first && first->canonical);
  EXPECT_NE(first->json.find(R"("devicecode":"10","devicename":"table 10","devicestate":"1")"), std::string::npos);
  EXPECT_EQ(first->canonical->utf8, first->json);  // no member to sort, no blank pair, all in CP936
  // The pointers are compared, so equality means the kept list itself was handed out again.
  EXPECT_EQ(machines_.DevicesList(groups, source), first) << "nothing changed: the same list";

  // Each of these reaches the next answer; a kept list never answers for it.
  struct {
    const char* what;
    std::function<void()> change;
    std::string shows;
  } cases[] = {
      {"a terminal's name",
       [&] {
         TMachineItem m = *machines_.LocateItemByPosid("2");
         m.FdeviceName = "window seat";
         machines_.UpdateItemToDB(m);
       },
       R"("devicename":"window seat")"},
      {"a terminal added", [&] { machines_.InsertItemToDB(Machine("S3", "3", "12"), 0); }, R"("devicecode":"12")"},
      {"the source (a dish)",
       [&] {
         source.dishes["10"] = {"D7", "dish seven", Currency::FromInt(4)};
         // The dish change comes with a version bump, which is how this source reports a change.
         ++source.version;
       },
       R"("dishcode":"D7")"},
      {"the time: the last on-line moment", [&] { clock.Advance(5000); },
       R"("devicecode":"10","devicename":"table 10","devicestate":"1")"},
      {"the time: one ms later", [&] { clock.Advance(1); },
       R"("devicecode":"10","devicename":"table 10","devicestate":"0")"},
      {"the clock set back", [&] { clock.Set(clock.Now().AddMs(-60000)); }, R"("devicestate":"1")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    const auto list = machines_.DevicesList(groups, source);
    ASSERT_TRUE(list);
    EXPECT_NE(list->json.find(c.shows), std::string::npos) << list->json;
  }

  // Another group list has a list of its own; the first stays kept.
  const auto kept = machines_.DevicesList(groups, source);
  // Another group list gets its own entry, and the first group list's entry stays kept beside it.
  EXPECT_NE(machines_.DevicesList({"2"}, source), kept);
  EXPECT_EQ(machines_.DevicesList(groups, source), kept);
  // A source that cannot tell has its list built on every call.
  FakeSource plain;
  // Without a version or deadline from the source, two calls give two separate objects.
  EXPECT_NE(machines_.DevicesList(groups, plain), machines_.DevicesList(groups, plain));
}

TEST_F(MachinesTest, DevicesListWithInvalidUtf8HasNoCanonicalForm) {
  TMachineItem m = Machine("S1", "1", "10");
  Register({m});
  // The invalid byte goes in through UpdateItemToDB, so the cached name holds it at once.
  m.FdeviceName = "bad \xFF name";
  machines_.UpdateItemToDB(m);
  FakeSource source;
  const auto list = machines_.DevicesList({"1"}, source);
  ASSERT_TRUE(list);
  // The JSON carries the raw byte unchanged, but no canonical form is made from it.
  EXPECT_NE(list->json.find("bad \xFF name"), std::string::npos);
  EXPECT_FALSE(list->canonical);
}

TEST(DevicesTest, LoadsControlTerminalsOfTypesZeroAndOne) {
  testing::TestDatabase db;
  ASSERT_TRUE(
      db.Exec("insert into T_B_Pos (fSN, fPosID, fPosName, fPosType) values "
              "('C0', '501', 'cashier', 0), ('C1', '502', 'exit', 1), ('C2', '503', 'other', 2)"));
  TDevices devices;
  ASSERT_TRUE(devices.LoadFromDB());
  EXPECT_EQ(devices.Count(), 2u);
  EXPECT_FALSE(devices.LocateByPosSN("C2"));
  const std::string token = devices.CreateToken("C1");
  const auto d = devices.LocateItemByHttpToken(token);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->FPosName, "exit");
  EXPECT_EQ(d->FPosType, 1);
  EXPECT_EQ(devices.LocateItemByPosid("501")->FSnNum, "C0");

  // A failed load leaves the two loaded terminals in place.
  db.GoDown();
  EXPECT_FALSE(devices.LoadFromDB());
  EXPECT_EQ(devices.Count(), 2u);  // a failed load keeps the register
}

// Both handshakes (terminal link and device API) decide here what an
// unpaired dining table gets; the platform's own type is 1 in these cases.
TEST_F(MachinesTest, PairingOfAnUnpairedTableFollowsTheUpstreamMode) {
  using P = TMachines::Pairing;
  // The platform's own type is 1 throughout. iPlat 1, and iPlat 3 for type 1, need binding on the
  // platform; iPlat 0, and 3 for type 0, enter the table; iPlat 2 ignores it.
  struct {
    int iplat;
    uint8_t type;
    P want;
  } cases[] = {
      {0, 1, P::kEntered},        {1, 0, P::kBindOnPlatform}, {2, 1, P::kIgnored},
      {3, 1, P::kBindOnPlatform}, {3, 0, P::kEntered},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A counter starting at 10 gives each case its own serial.
    const std::string sn = "0C1A2B3C99" + std::to_string(10 + n++);
    EXPECT_EQ(machines_.PairUnknownTable(c.iplat, 1, std::nullopt, sn, c.type), c.want) << c.iplat << "/" << +c.type;
    const auto entered = machines_.LocateByPosSN(sn);
    // Only kEntered leaves a terminal in the register, and it keeps the handshake's type.
    EXPECT_EQ(entered.has_value(), c.want == P::kEntered) << c.iplat << "/" << +c.type;
    if (entered) {
      EXPECT_EQ(entered->FMType, c.type);
    }
  }
  // No serial, nothing entered (it could never be paired).
  EXPECT_EQ(machines_.PairUnknownTable(0, 1, std::nullopt, "", 1), P::kEntered);
  EXPECT_FALSE(machines_.LocateByPosSN(""));
}

}  // namespace
}  // namespace brivel::cache
