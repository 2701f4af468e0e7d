// The terminal link of the running service: handshake and pairing, heartbeats,
// change notices, and the account and consumption commands in work modes 2
// and 3, over real TCP against the real binary on the demo canteen.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "base/text.h"
#include "terminal/encoding.h"
#include "tests/e2e/service_process.h"
#include "tools/term_client.h"

namespace brivel::e2e {
namespace {

using namespace std::chrono_literals;
using tools::Bytes;
using tools::HubFrame;
using tools::TermClient;
using SteadyClock = std::chrono::steady_clock;

constexpr auto kAnswerDeadline = 10s;
constexpr std::array<uint8_t, 6> kTable1 = {0x0C, 0x1A, 0x2B, 0x3C, 0x00, 0x01};  // POS 1, device code 101
constexpr std::array<uint8_t, 6> kNewTable = {0x0C, 0x1A, 0x2B, 0x3C, 0x00, 0xF1};

// Lunch lasts all day and dining table 1 serves 100101 (68.00 per kg), so
// the current dish does not depend on when the test runs; diner 10000002 has
// an open order of 12.30 collected by tray 10.
const std::string kAllDayLunch =
    "UPDATE T_B_MealSet SET fBegin_Time = '1900-01-01 00:00:00.000', fEnd_Time = '1900-01-01 23:59:59.999' "
    "WHERE fMeal_Id = '2';\n"
    "DELETE FROM T_B_MealSet WHERE fMeal_Id IN ('1', '3');\n"
    "UPDATE T_B_Dish_AR SET fDishID = '100101' WHERE fDeviceCode = 101;\n";
const std::string kBoundTray =
    "INSERT INTO t_s_order_active (orderid, cid, createtime, endtime, mealid, recordcount, moneysum, moneydiscount, "
    "moneycons, sign, valid, remarks) VALUES ('NO20240305000001001', '10000002', datetime('now', 'localtime'), "
    "'2000-01-01 00:00:00.000', '', 1, 12.30, 0, 0, 0, 0, '');\n"
    "INSERT INTO t_s_user_active (orderid, cid, tag, posid, recognizemethod, bindingtime, lasttime) VALUES "
    "('NO20240305000001001', '10000002', 'E004015000000010', '1', 0, datetime('now', 'localtime'), "
    "datetime('now', 'localtime'));\n";

Bytes Tag(const char* uid) { return *tools::TagUidBytes(uid); }
Bytes Ansi(const std::string& utf8) {
  const std::string a = Utf8ToAnsi(utf8);
  return Bytes(a.begin(), a.end());
}

// A dining table on the service's TCP port.
class Terminal {
 public:
  explicit Terminal(const ServiceProcess& svc) { connected_ = client_.Connect("127.0.0.1", svc.sock_port(), 5s); }
  bool connected() const { return connected_; }

  std::optional<HubFrame> Handshake(const std::array<uint8_t, 6>& sn, uint16_t pos = 0) {
    return client_.Request(0x61, pos, tools::HandshakeRequest(sn, 0x81), 0x60, kAnswerDeadline);
  }
  std::optional<HubFrame> Request(uint8_t command, uint16_t pos, const Bytes& payload) {
    return client_.Request(command, pos, payload, static_cast<uint8_t>(command - 1), kAnswerDeadline);
  }
  bool Send(uint8_t command, uint16_t pos, const Bytes& payload) { return client_.Send(command, pos, payload); }
  TermClient& client() { return client_; }

 private:
  TermClient client_;
  bool connected_ = false;
};

TEST(LinkPairingE2eTest, AnUnknownTableIsRegisteredAndServedOncePaired) {
  ServiceOptions options;
  options.iplat = 0;
  ServiceProcess svc(options);
  ASSERT_TRUE(svc.Start()) << svc.error();
  {
    Terminal t(svc);
    ASSERT_TRUE(t.connected());
    const auto first = t.Handshake(kNewTable, 7);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->pos, 0);
    ASSERT_EQ(first->payload.size(), 17u);
    EXPECT_EQ(first->payload[0], 0x22);
    EXPECT_EQ(Bytes(first->payload.begin() + 1, first->payload.begin() + 11),
              (Bytes{0x0C, 0x1A, 0x2B, 0x3C, 0x00, 0xF1, 0x00, 0x07, 0x00, 0x00}));
    // Entered with the first free number of its kind, waiting for a device code.
    EXPECT_EQ(svc.QueryScalar("SELECT FPosid || '/' || FType || '/' || FMatchId FROM T_B_DeviceDentified "
                              "WHERE fSnNum = '0C1A2B3C00F1'"),
              "10/1/0");
    EXPECT_TRUE(svc.WaitForLog("DEVICE.log", "握手 - 设备[SN:]已添加"));
    // Known now but not paired.
    const auto second = t.Handshake(kNewTable, 7);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->payload[0], 0x22);
    EXPECT_TRUE(svc.WaitForLog("DEVICE.log", "握手失败，设备[SN:0C1A2B3C00F1]未绑定"));
  }

  // An operator pairs it in the database; the service reads its terminals at start.
  ASSERT_TRUE(svc.RunSql("UPDATE T_B_DeviceDentified SET FMatchId = 109 WHERE fSnNum = '0C1A2B3C00F1';"));
  svc.Stop();
  // Start() waits for the start-up line in SYS.log: the old run's must not count.
  std::filesystem::remove(svc.home() / "log" / "SYS.log");
  ASSERT_TRUE(svc.Start()) << svc.error();

  // The success line follows the opening of the ports.
  Terminal t(svc);
  ASSERT_TRUE(t.connected());
  const auto paired = t.Handshake(kNewTable);
  ASSERT_TRUE(paired);
  EXPECT_EQ(paired->payload[0], 0x11);
  EXPECT_EQ(Bytes(paired->payload.begin() + 7, paired->payload.begin() + 11), (Bytes{0x00, 0x0A, 0x00, 0x6D}));
  const auto beat = t.Request(0x1D, 10, tools::HeartbeatRequest());
  ASSERT_TRUE(beat);
  EXPECT_EQ(beat->payload, (Bytes{0x00, 0x11, 0x22, 0x33}));
}

class LinkMode2E2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ServiceOptions options;
    options.work_mode = 2;
    options.fixture_sql = {kAllDayLunch, kBoundTray};
    svc_ = new ServiceProcess(options);
    ASSERT_TRUE(svc_->Start()) << svc_->error();
  }
  static void TearDownTestSuite() {
    delete svc_;
    svc_ = nullptr;
  }
  static ServiceProcess* svc_;
};
ServiceProcess* LinkMode2E2eTest::svc_ = nullptr;

TEST_F(LinkMode2E2eTest, HandshakeAndHeartbeats) {
  Terminal t(*svc_);
  ASSERT_TRUE(t.connected());
  const auto hs = t.Handshake(kTable1);
  ASSERT_TRUE(hs);
  EXPECT_EQ(hs->command, 0x60);
  EXPECT_EQ(hs->payload[0], 0x11);
  EXPECT_EQ(Bytes(hs->payload.begin() + 7, hs->payload.begin() + 11), (Bytes{0x00, 0x01, 0x00, 0x65}));
  // The clock part is BCD: every nibble a decimal digit.
  for (size_t i = 11; i < 17; ++i) EXPECT_TRUE((hs->payload[i] >> 4) < 10 && (hs->payload[i] & 15) < 10);

  const auto beat = t.Request(0x1D, 1, tools::HeartbeatRequest());
  ASSERT_TRUE(beat);
  EXPECT_EQ(beat->pos, 1);
  EXPECT_EQ(beat->frame, (Bytes{0xAA, 0x09, 0x00, 0x1C, 0x00, 0x01, 0x00, 0x11, 0x22, 0x33, 0x83}));

  // A terminal that did not shake hands is not answered: the answer that
  // comes next on the connection is the one to the heartbeat sent after it.
  ASSERT_TRUE(t.Send(0x1D, 2, tools::HeartbeatRequest()));
  ASSERT_TRUE(svc_->WaitForLog("DEVICE.log", "机号[2]未握手激活,丢弃..."));
  ASSERT_TRUE(t.Send(0x1D, 77, tools::HeartbeatRequest()));
  ASSERT_TRUE(svc_->WaitForLog("DEVICE.log", "机号[77]不存在,踢出并丢弃..."));
  const auto next = t.Request(0x1D, 1, tools::HeartbeatRequest());
  ASSERT_TRUE(next);
  EXPECT_EQ(next->pos, 1);
}

TEST_F(LinkMode2E2eTest, AccountQueryConsumptionAndRecords) {
  Terminal t(*svc_);
  ASSERT_TRUE(t.connected());
  ASSERT_TRUE(t.Handshake(kTable1));

  const auto account = t.Request(0x73, 1, tools::AccountRequest(0, 0x41, Tag("E004015000000010")));
  ASSERT_TRUE(account);
  Bytes expected = {0x11, 0x41, 0x02};
  const Bytes name = Ansi("李娜");
  expected.insert(expected.end(), name.begin(), name.end());
  expected.resize(11, 0);
  expected.insert(expected.end(), {0x00, 0x01, 0x00, 0x04, 0xCE});  // flag 1, 12.30
  expected.push_back(PayloadCheckByte(expected));
  EXPECT_EQ(account->payload, expected);

  // 250 g of 68.00 per kg.
  const auto booked = t.Request(0x81, 1, tools::WeighingRequest(0, 0x42, Tag("E004015000000010"), 250));
  ASSERT_TRUE(booked);
  EXPECT_EQ(booked->payload, (Bytes{0x11, 0x42, 0x00, 0x00, 0x06, 0xA4, 0x03}));
  EXPECT_EQ(svc_->QueryScalar("SELECT warescode || '/' || printf('%.2f', moneysum) FROM t_s_order_detail "
                              "WHERE orderid = 'NO20240305000001001'"),
            "100101/17.00");
  EXPECT_EQ(svc_->QueryScalar("SELECT printf('%.2f', moneysum) FROM t_s_order_active "
                              "WHERE orderid = 'NO20240305000001001'"),
            "29.30");
  const auto refused = t.Request(0x81, 1, tools::WeighingRequest(0, 0x43, Tag("E004015000000011"), 250));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->payload, (Bytes{0x22, 0x43, 0x02, 0x00, 0x00, 0x00, 0x03}));

  const auto alert = t.Request(0x91, 1, tools::WeighingRequest(2, 0x44, Tag("E004015000000010"), 1500));
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->payload, (Bytes{0x11, 0x44}));
  EXPECT_EQ(svc_->QueryScalar("SELECT fEventID || '/' || fWeight || '/' || fPOSID FROM T_C_Alert "
                              "WHERE fTag = 'E004015000000010'"),
            "2/1.500/1");
  EXPECT_EQ(svc_->QueryScalar("SELECT group_concat(fEventID || '/' || fWeight, ' ') FROM "
                              "(SELECT * FROM T_C_Event WHERE fTag = 'E004015000000010' ORDER BY fCode)"),
            "11/0.00 12/250");
}

TEST(LinkMode3E2eTest, AWalkInDinerGetsAnOrderAndBooksOntoIt) {
  ServiceOptions options;
  options.work_mode = 3;
  options.fixture_sql = {kAllDayLunch};
  ServiceProcess svc(options);
  ASSERT_TRUE(svc.Start()) << svc.error();
  Terminal t(svc);
  ASSERT_TRUE(t.connected());
  ASSERT_TRUE(t.Handshake(kTable1));

  const auto opened = t.Request(0x73, 1, tools::AccountRequest(0, 0x51, Tag("E004015000000020")));
  ASSERT_TRUE(opened);
  const std::string order = svc.QueryScalar("SELECT orderid FROM t_s_order_active WHERE cid = 'E004015000000020'");
  ASSERT_EQ(order.size(), 19u);
  EXPECT_EQ(svc.QueryScalar("SELECT orderid FROM t_s_user_active WHERE tag = 'E004015000000020'"), order);
  Bytes expected = {0x11, 0x51, 0x02};
  const Bytes name = Ansi("临客" + order.substr(17));
  expected.insert(expected.end(), name.begin(), name.end());
  expected.resize(11, 0);
  expected.insert(expected.end(), {0x00, 0x01, 0x00, 0x00, 0x00});
  expected.push_back(PayloadCheckByte(expected));
  EXPECT_EQ(opened->payload, expected);

  const auto booked = t.Request(0x81, 1, tools::WeighingRequest(0, 0x52, Tag("E004015000000020"), 250));
  ASSERT_TRUE(booked);
  EXPECT_EQ(booked->payload, (Bytes{0x11, 0x52, 0x00, 0x00, 0x06, 0xA4, 0x03}));
  const auto again = t.Request(0x73, 1, tools::AccountRequest(0, 0x53, Tag("E004015000000020")));
  ASSERT_TRUE(again);
  EXPECT_EQ(Bytes(again->payload.begin() + 12, again->payload.begin() + 16), (Bytes{0x01, 0x00, 0x06, 0xA4}));

  // A tag the registry does not know opens nothing.
  const auto unknown = t.Request(0x73, 1, tools::AccountRequest(0, 0x54, Tag("E0040150000009FF")));
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->payload[0], 0x22);
  EXPECT_TRUE(svc.WaitForLog("DEVICE.log", "RespondAccountInfo - 标签未入库 [E0040150000009FF]"));
}

// The meal changes 30 s after the database is made: the service notices the
// new current dish and tells the live terminal until it acknowledges, then
// until it fetches the dish.
TEST(LinkNoticeE2eTest, AChangedDishIsAnnouncedAndRepeatedUntilAcknowledged) {
  const std::time_t at = std::time(nullptr) + 30;
  std::tm tm{};
  localtime_r(&at, &tm);
  if (tm.tm_hour == 0 && tm.tm_min == 0) GTEST_SKIP() << "too close to midnight";
  char begin[40];
  std::strftime(begin, sizeof begin, "1900-01-01 %H:%M:%S.000", &tm);
  ServiceOptions options;
  options.fixture_sql = {std::string("UPDATE T_B_MealSet SET fBegin_Time = '") + begin +
                         "', fEnd_Time = '1900-01-01 23:59:59.999' WHERE fMeal_Id = '2';\n"
                         "DELETE FROM T_B_MealSet WHERE fMeal_Id IN ('1', '3');\n"
                         "UPDATE T_B_Dish_AR SET fDishID = '100101' WHERE fDeviceCode = 101;\n"};
  ServiceProcess svc(options);
  ASSERT_TRUE(svc.Start()) << svc.error();
  Terminal t(svc);
  ASSERT_TRUE(t.connected());
  const auto hs = t.Handshake(kTable1);
  ASSERT_TRUE(hs);
  ASSERT_EQ(hs->payload[0], 0x11);

  // Waits on the connection for `deadline`, keeping the terminal live with a
  // heartbeat whenever it has been quiet for 2 s, and collects notices.
  std::vector<HubFrame> notices;
  auto pump = [&](std::chrono::milliseconds deadline) {
    const auto until = SteadyClock::now() + deadline;
    for (auto left = deadline; left.count() > 0;
         left = std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now())) {
      if (const auto f = t.client().Next(std::min<std::chrono::milliseconds>(left, 2s))) {
        if (f->command == 0x58) notices.push_back(*f);
        continue;
      }
      if (!t.Send(0x1D, 1, tools::HeartbeatRequest())) return;
    }
  };
  auto pump_until = [&](auto done, std::chrono::seconds deadline) {
    const auto until = SteadyClock::now() + deadline;
    while (!done() && SteadyClock::now() < until) pump(500ms);
    return done();
  };

  // The meal starts and table 101 gets its dish (a notice from the start-up
  // refresh may come before; either way the terminal has a notice open).
  ASSERT_TRUE(pump_until([&] { return svc.ReadLog("SYS.log").find("设备号：101 菜品改变") != std::string::npos; }, 90s))
      << svc.ReadLog("SYS.log");
  notices.clear();
  ASSERT_TRUE(pump_until([&] { return notices.size() >= 2; }, 30s)) << svc.ReadLog("DEVICE.log");
  EXPECT_EQ(notices[0].frame, (Bytes{0xAA, 0x06, 0x00, 0x58, 0x00, 0x01, 0x01, 0x5A}));
  EXPECT_EQ(notices[1].frame, notices[0].frame);

  ASSERT_TRUE(t.Send(0x59, 1, tools::NoticeAck()));
  ASSERT_TRUE(svc.WaitForLog("DEVICE.log", "通知回应 Rece: [Pos:1]"));
  const auto dish = t.Request(0x53, 1, tools::DishRequest(2, 0, 0x61));
  ASSERT_TRUE(dish);
  EXPECT_EQ(dish->payload[0], 0x11);
  EXPECT_EQ(Bytes(dish->payload.begin() + 3, dish->payload.begin() + 6), (Bytes{0x00, 0x1A, 0x90}));  // 68.00
  const Bytes name = Ansi("红烧肉");
  EXPECT_EQ(Bytes(dish->payload.begin() + 6, dish->payload.begin() + 6 + name.size()), name);
}

}  // namespace
}  // namespace brivel::e2e
