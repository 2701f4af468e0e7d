// The diner's money path over the real binary: in work mode 2 a tray is bound
// at a settlement terminal, weighed at a dining table over TCP, queried, and
// settled after the idle delay with one charge at the fake face platform; in
// work mode 3 a walk-in tray is weighed, its order queried and confirmed, and
// a repeated confirmation records no second payment.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "base/text.h"
#include "tests/e2e/e2e_calls.h"
#include "tests/e2e/service_process.h"
#include "tests/fakes/fake_face_platform.h"
#include "tools/term_client.h"

namespace brivel::e2e {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

TEST(MoneyE2eTest, WorkModeTwoBindsWeighsQueriesAndSettlesWithOneCharge) {
  fakes::FakeFacePlatform plat;
  plat.Desk().SetCustomer("10000002", R"({"name":"李娜","cert_no":"X1","cardMoney":88.5,"cardstate":0})");
  ServiceOptions options;
  options.work_mode = 2;
  options.iplat = 3;
  options.url_plat = plat.BaseUrl();
  options.device_sn = "SN-E2E";
  options.delay_pay_minutes = 1;
  options.fixture_sql = {kAllDayLunch};
  ServiceProcess svc(options);
  ASSERT_TRUE(svc.Start()) << svc.error();

  const std::string token = ControlToken(svc);
  const json::object bound =
      Device(svc, "brivel.users.bind",
             "{\"token\":\"" + token + "\",\"cid\":\"10000002\",\"tag\":\"" + kTray +
                 "\",\"recognizemethod\":1,\"name\":\"\",\"sex\":2,\"employeecode\":\"\",\"mobile\":\"\","
                 "\"iccode\":\"\",\"balance\":0}");
  ASSERT_EQ(Text(bound, "subcode"), "00") << json::serialize(bound);
  const std::string orderid = Text(bound, "orderid");
  ASSERT_FALSE(orderid.empty());

  ASSERT_TRUE(Weigh(svc));
  const json::object q = Device(svc, "brivel.users.query",
                                "{\"token\":\"" + token + "\",\"tag\":\"" + kTray + "\",\"cid\":\"\",\"iccode\":\"\"}");
  EXPECT_EQ(Text(q, "subcode"), "00");
  EXPECT_EQ(q.at("payingamount").to_number<double>(), 17);
  EXPECT_EQ(q.at("balance").to_number<double>(), 88.5);

  // Idle for longer than the delay: restart with the binding's last use moved back.
  svc.Stop();
  ASSERT_TRUE(svc.RunSql("UPDATE t_s_user_active SET lasttime = datetime('now', 'localtime', '-2 minutes');"));
  std::filesystem::remove(svc.home() / "log" / "SYS.log");  // Start() waits for this run's start line
  ASSERT_TRUE(svc.Start()) << svc.error();
  ASSERT_TRUE(Within(60s, [&] {
    return svc.QueryScalar("SELECT sign FROM t_s_order_active WHERE orderid = '" + orderid + "'") == "1";
  })) << svc.ReadLog("SYS.log");
  const auto charges = plat.Desk().Charges();
  ASSERT_EQ(charges.size(), 1u);
  EXPECT_EQ(charges[0].term_trade_no, orderid);
  EXPECT_EQ(charges[0].amount, "17.00");
  EXPECT_EQ(svc.QueryScalar("SELECT upload || '/' || printf('%.2f', moneycons) FROM t_s_order_pay WHERE orderid = '" +
                            orderid + "'"),
            "1/17.00");
  EXPECT_EQ(svc.QueryScalar("SELECT count(*) FROM t_s_user_active"), "0");
}

TEST(MoneyE2eTest, WorkModeThreeWalkInWeighQueryAndConfirmOnce) {
  ServiceOptions options;
  options.work_mode = 3;
  options.fixture_sql = {kAllDayLunch};
  ServiceProcess svc(options);
  ASSERT_TRUE(svc.Start()) << svc.error();
  const std::string token = ControlToken(svc);

  const json::object walk_in =
      Device(svc, "brivel.users.query",
             "{\"token\":\"" + token + "\",\"tag\":\"" + kTray + "\",\"cid\":\"\",\"iccode\":\"\"}");
  ASSERT_EQ(Text(walk_in, "subcode"), "00") << json::serialize(walk_in);
  const std::string orderid = svc.QueryScalar("SELECT orderid FROM t_s_order_active");
  EXPECT_EQ(Text(walk_in, "name"), "临客" + orderid.substr(orderid.size() - 2));

  ASSERT_TRUE(Weigh(svc));
  const json::object order =
      Device(svc, "brivel.order.query", "{\"token\":\"" + token + "\",\"tag\":\"" + kTray + "\"}");
  ASSERT_EQ(Text(order, "subcode"), "00") << json::serialize(order);
  EXPECT_EQ(order.at("values").as_object().at("moneysum").to_number<double>(), 17);

  const std::string confirm = "{\"token\":\"" + token + "\",\"orderid\":\"" + orderid +
                              "\",\"paymethod\":2,\"paymoney\":17,\"tradeno\":\"TILL-1\",\"platno\":5,\"offline\":0,"
                              "\"paytime\":\"2026-12-09 12:30:00\"}";
  for (int i = 0; i < 2; ++i) {
    const json::object a = Device(svc, "brivel.order.confirm", confirm);
    EXPECT_EQ(Text(a, "subcode"), "00") << json::serialize(a);
  }
  EXPECT_EQ(svc.QueryScalar("SELECT count(*) FROM t_s_order_pay WHERE orderid = '" + orderid + "'"), "1");
  EXPECT_EQ(svc.QueryScalar("SELECT sign FROM t_s_order_active WHERE orderid = '" + orderid + "'"), "1");
}

}  // namespace
}  // namespace brivel::e2e
