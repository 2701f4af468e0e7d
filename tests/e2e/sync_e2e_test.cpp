// Catalogue synchronisation over the real binary (iPlat 0): the service takes
// its base data from the fake catalogue platform at start-up, then follows the
// platform's change flags. A new dish and a new price reach a dining table on
// the TCP link (change notice, then its dish request) and one on the device
// API (heartbeat, getdish, onmeter); a dish fetch whose second page fails
// leaves the catalogue as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "tests/e2e/e2e_calls.h"
#include "tests/e2e/service_process.h"
#include "tests/fakes/fake_catalogue.h"
#include "tools/term_client.h"

namespace brivel::e2e {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using tools::Bytes;
using tools::HubFrame;
using SteadyClock = std::chrono::steady_clock;

constexpr const char* kDesKey = "0123456789ABCDEF01234567";
constexpr const char* kSignKey = "s1gnK3y";
constexpr const char* kTable2 = "0C1A2B3C0002";                                   // POS 2, device code 102

std::string DishRow(const std::string& code, const std::string& name, const std::string& price) {
  return R"({"goodscode":")" + code + R"(","id":"g-)" + code + R"(","goodsname":")" + name +
         R"(","unit":"千克","price":)" + price + R"(,"typeid":"1","typename":"热菜","smalltypeid":"11",)" +
         R"("smalltypename":"荤菜","picurl":""})";
}

// One meal all day; tables 101 and 102 serve `d101` and `d102` on every weekday.
std::string Arrangement(const std::string& d101, const std::string& d102) {
  std::string o = "{";
  for (int w = 1; w <= 7; ++w) {
    if (w > 1) o += ",";
    o += "\"" + std::to_string(w) + "_1\":[{\"goodscode\":\"" + d101 + "\",\"warmStageId\":\"101\"},{\"goodscode\":\"" +
         d102 + "\",\"warmStageId\":\"102\"}]";
  }
  return o + "}";
}

std::string Biz(const std::string& token, const std::string& rest = {}) {
  return "{\"token\":\"" + token + "\"" + (rest.empty() ? "" : "," + rest) + "}";
}

int Requests(const fakes::FakeCataloguePlatform& cat, const std::string& path, int page = -1) {
  int n = 0;
  for (const auto& r : cat.Checked()) {
    n += r.path == path && (page < 0 || r.page == page) ? 1 : 0;
  }
  return n;
}

Bytes Ansi(const std::string& utf8) {
  const std::string a = Utf8ToAnsi(utf8);
  return Bytes(a.begin(), a.end());
}

// The price (fen, 24 bits) and name of a 0x52 dish answer.
uint32_t AnswerFen(const HubFrame& f) { return (f.payload[3] << 16) | (f.payload[4] << 8) | f.payload[5]; }
bool AnswerNameIs(const HubFrame& f, const std::string& name) {
  const Bytes n = Ansi(name);
  return f.payload.size() >= 6 + n.size() && Bytes(f.payload.begin() + 6, f.payload.begin() + 6 + n.size()) == n;
}

TEST(CatalogueSyncE2eTest, ChangedDishesReachBothKindsOfTerminalAndAFailedPageChangesNothing) {
  fakes::FakeCataloguePlatform cat({"app-e2e", kDesKey, kSignKey, "C01"});
  cat.SetContent("phases/getPhases", R"([{"sectionid":"1","sectionname":"全天","begin":"00:00","end":"23:59:59"}])");
  cat.SetPagedRows("goods/getGoodsForct", {"[" + DishRow("900001", "同步红烧肉", "20") + "]"});
  cat.SetContent("goods/getGoodsArrange", Arrangement("900001", "900001"));
  cat.SetPagedRows("order/allNutrientDetail", {R"([{"goodscode":"900001","clairol":300,"protein":12,"fat":20,)"
                                               R"("carbohydrate":5,"na":1,"ca":1}])"});
  cat.SetContent("order/getChangePort", R"({"PORTCHANGEGATHER":"0000000000"})");

  ServiceOptions options;
  options.iplat = 0;
  options.extra_ini = "iLogLevel=7\n[PLAT0]\nurl_dishs=" + cat.BaseUrl() + "\ncomid=C01\ndeskey=" + kDesKey +
                      "\nsignkey=" + kSignKey + "\napplyid=app-e2e\n";
  ServiceProcess svc(options);
  ASSERT_TRUE(svc.Start()) << svc.error();

  // The first poll of the run reloads everything from the platform.
  const std::string token =
      Text(Device(svc, "brivel.device.handshake", "{\"sn\":\"" + std::string(kTable2) + "\",\"type\":129}"), "token");
  ASSERT_FALSE(token.empty());
  ASSERT_TRUE(Within(20s, [&] {
    return Requests(cat, "order/allNutrientDetail") > 0 &&
           Text(Device(svc, "brivel.device.getdish", Biz(token)), "dishcode") == "900001";
  })) << svc.ReadLog("PLAT.log");
  EXPECT_EQ(svc.QueryScalar("SELECT count(*) FROM T_B_Dish"), "1");
  // A forced poll asks for no flags: it fetches every kind, in this order.
  std::vector<std::string> asked;
  for (const auto& r : cat.Checked()) asked.push_back(r.path);
  asked.resize(std::min<size_t>(asked.size(), 4));
  EXPECT_EQ(asked, (std::vector<std::string>{"phases/getPhases", "goods/getGoodsForct", "goods/getGoodsArrange",
                                             "order/allNutrientDetail"}));

  // A dining table on the TCP link, kept live by heartbeats while it waits.
  tools::TermClient t;
  ASSERT_TRUE(t.Connect("127.0.0.1", svc.sock_port(), 5s));
  const auto hs = t.Request(0x61, 0, tools::HandshakeRequest(kTable1, 0x81), 0x60, 10s);
  ASSERT_TRUE(hs);
  ASSERT_EQ(hs->payload[0], 0x11);
  // Waits for `done`, keeping the TCP table live and asking the HTTP table's
  // heartbeat whether a change waits for it: that mark lasts only until the
  // notice scanner finds the table not live on the link, about 3 s.
  std::vector<HubFrame> notices;
  bool http_told = false;
  auto pump_until = [&](auto done, std::chrono::seconds deadline) {
    const auto until = SteadyClock::now() + deadline;
    auto beat = SteadyClock::now();
    while (!done() && SteadyClock::now() < until) {
      if (const auto f = t.Next(150ms)) {
        if (f->command == 0x58) notices.push_back(*f);
      }
      if (!token.empty() && Text(Device(svc, "brivel.device.heartbeat", Biz(token)), "changetype") == "1") {
        http_told = true;
      }
      if (SteadyClock::now() - beat > 2s) {
        if (!t.Send(0x1D, 1, tools::HeartbeatRequest())) break;
        beat = SteadyClock::now();
      }
    }
    return done();
  };
  // A dish request; repeated, since the link drops it while a sync runs.
  uint8_t echo = 0x60;
  auto table1_dish = [&]() -> std::optional<HubFrame> {
    for (int i = 0; i < 3; ++i) {
      if (auto a = t.Request(0x53, 1, tools::DishRequest(2, 0, ++echo), 0x52, 3s)) return a;
    }
    return std::nullopt;
  };
  // What the start-up refresh announced is seen and acknowledged first, so
  // only the change counts.
  ASSERT_TRUE(t.Send(0x59, 1, tools::NoticeAck()));
  const auto first = table1_dish();
  ASSERT_TRUE(first);
  ASSERT_EQ(first->payload[0], 0x11);
  EXPECT_EQ(AnswerFen(*first), 2000u);
  EXPECT_TRUE(AnswerNameIs(*first, "同步红烧肉"));

  // The platform flags dishes and arrangement: 900001 costs 25.00 now, and the
  // new 900002 is served at table 101.
  cat.SetPagedRows("goods/getGoodsForct",
                   {"[" + DishRow("900001", "同步红烧肉", "25") + "," + DishRow("900002", "同步新菜", "32.5") + "]"});
  cat.SetContent("goods/getGoodsArrange", Arrangement("900002", "900001"));
  cat.SetContent("order/getChangePort", R"({"PORTCHANGEGATHER":"0101000000"})");

  ASSERT_TRUE(
      pump_until([&] { return svc.CountInLog("SYS.log", "设备号：101 菜品改变： ID: 900001 -> 900002") > 0; }, 20s))
      << svc.ReadLog("PLAT.log");
  cat.SetContent("order/getChangePort", R"({"PORTCHANGEGATHER":"0000000000"})");
  notices.clear();  // the notice goes out at the scanner's next step, 3 s after the change
  ASSERT_TRUE(pump_until([&] { return !notices.empty(); }, 10s)) << svc.ReadLog("DEVICE.log");
  EXPECT_EQ(notices[0].frame, (Bytes{0xAA, 0x06, 0x00, 0x58, 0x00, 0x01, 0x01, 0x5A}));
  EXPECT_TRUE(http_told) << "the HTTP table's heartbeat never answered changetype 1";
  ASSERT_TRUE(t.Send(0x59, 1, tools::NoticeAck()));
  const auto fresh = table1_dish();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->payload[0], 0x11);
  EXPECT_EQ(AnswerFen(*fresh), 3250u);
  EXPECT_TRUE(AnswerNameIs(*fresh, "同步新菜"));

  // The HTTP table: its dish at the new price, the new dish by its code.
  const json::object dish = Device(svc, "brivel.device.getdish", Biz(token));
  EXPECT_EQ(Text(dish, "dishcode"), "900001");
  EXPECT_EQ(dish.at("dishprice").to_number<double>(), 25);
  const json::object other = Device(svc, "brivel.device.getdish", Biz(token, R"("dishcode":"900002")"));
  EXPECT_EQ(Text(other, "dishname"), "同步新菜");
  EXPECT_EQ(other.at("dishprice").to_number<double>(), 32.5);
  const json::object metered =
      Device(svc, "brivel.device.onmeter", Biz(token, R"("tagcode":"E004015000000121","amount":400)"));
  EXPECT_EQ(Text(metered, "subcode"), "00") << json::serialize(metered);
  ASSERT_TRUE(Within(10s, [&] {
    return !svc.QueryScalar("SELECT fDishID FROM T_B_RfidLink WHERE fUID = 'E004015000000121'").empty();
  }));
  EXPECT_EQ(svc.QueryScalar("SELECT fDishID || '|' || CAST(fUnitPrice AS REAL) || '|' || CAST(fTotalPrice AS REAL) "
                            "FROM T_B_RfidLink WHERE fUID = 'E004015000000121'"),
            "900001|25.0|10.0");

  // A dish fetch whose second page fails: the catalogue stays as it was.
  cat.SetPagedRows("goods/getGoodsForct",
                   {"[" + DishRow("900001", "同步红烧肉", "99") + "]", "[" + DishRow("900003", "半途菜", "1") + "]"});
  cat.SetPageFailure("goods/getGoodsForct", 2, fakes::FakeReply::Status(500));
  const int fails = svc.CountInLog("PLAT.log", "同步菜品信息 - Fail");
  cat.SetContent("order/getChangePort", R"({"PORTCHANGEGATHER":"0100000000"})");
  ASSERT_TRUE(Within(20s, [&] { return svc.CountInLog("PLAT.log", "同步菜品信息 - Fail") > fails; }))
      << svc.ReadLog("PLAT.log");
  EXPECT_GE(Requests(cat, "goods/getGoodsForct", 2), 1);
  EXPECT_EQ(svc.QueryScalar("SELECT group_concat(fDishID || ':' || CAST(fDishPrice AS REAL), ',') FROM "
                            "(SELECT * FROM T_B_Dish ORDER BY fDishID)"),
            "900001:25.0,900002:32.5");
  const json::object kept = Device(svc, "brivel.device.getdish", Biz(token));
  EXPECT_EQ(Text(kept, "dishcode"), "900001");
  EXPECT_EQ(kept.at("dishprice").to_number<double>(), 25);
  const auto still = table1_dish();
  ASSERT_TRUE(still);
  EXPECT_EQ(still->payload[0], 0x11);
  EXPECT_EQ(AnswerFen(*still), 3250u);
}

}  // namespace
}  // namespace brivel::e2e
