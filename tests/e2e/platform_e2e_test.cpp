// The platform thread of the real binary against the fake upstream servers:
// in work mode 2 a diner's order is charged at the front server and its lines
// reach the face-payment platform under the charge's trade number; a stop in
// the middle of a charge batch ends promptly and leaves every charge either
// recorded or to be repeated with its trade number; the stand-alone system
// fetches its terminals, exchanges tag classes, prices a set-meal tray by its
// class and reports a sale.
#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <atomic>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "tests/e2e/e2e_calls.h"
#include "tests/e2e/service_process.h"
#include "tests/fakes/fake_face_platform.h"
#include "tools/term_client.h"

namespace brivel::e2e {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

// Work mode 2 beside the front server: the diner is looked up and charged
// there, and once settled the order's lines go to the platform carrying the
// platform's trade number of the charge.
TEST(PlatformE2eTest, WorkModeTwoSettlesAndReportsTheOrderLinesUnderTheChargesTradeNumber) {
  fakes::FakePreposeServer prepose;
  fakes::FakeFacePlatform plat;
  prepose.Desk().SetCustomer("10000002", R"({"name":"李娜","cert_no":"X1","cardMoney":88.5,"cardstate":0})");
  prepose.Desk().SetBalance(71.5);
  ServiceOptions options;
  options.work_mode = 2;
  options.iplat = 1;
  options.url_prepose = prepose.BaseUrl();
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
  EXPECT_TRUE(plat.OrderWaterBodies().empty());  // nothing to report before the charge

  // Idle for longer than the delay: restart with the binding's last use moved back.
  svc.Stop();
  ASSERT_TRUE(svc.RunSql("UPDATE t_s_user_active SET lasttime = datetime('now', 'localtime', '-2 minutes');"));
  std::filesystem::remove(svc.home() / "log" / "SYS.log");  // Start() waits for this run's start line
  ASSERT_TRUE(svc.Start()) << svc.error();
  const std::string where = " WHERE orderid = '" + orderid + "'";
  ASSERT_TRUE(Within(60s, [&] { return svc.QueryScalar("SELECT sign_pay FROM t_s_order_active" + where) == "1"; }))
      << svc.ReadLog("SYS.log");
  const auto charges = prepose.Desk().Charges();
  ASSERT_EQ(charges.size(), 1u);
  EXPECT_EQ(charges[0].term_trade_no, orderid);
  EXPECT_EQ(charges[0].amount, "17.00");
  EXPECT_EQ(svc.QueryScalar("SELECT upload || '/' || recno FROM t_s_order_pay" + where), "1/" + charges[0].trade_no);
  EXPECT_EQ(svc.QueryScalar("SELECT printf('%.2f', balance) FROM t_s_user_base WHERE cid = '10000002'"), "71.50");

  // The detail upload runs every 12 s.
  ASSERT_TRUE(Within(30s, [&] { return svc.QueryScalar("SELECT sign_detail FROM t_s_order_active" + where) == "1"; }))
      << svc.ReadLog("PLAT.log");
  // One item per order line, as the line stands in the database, and the
  // order under the platform's trade number of its charge.
  ASSERT_EQ(svc.QueryScalar("SELECT count(*) || '/' || printf('%.2f', amount) FROM t_s_order_detail" + where),
            "1/0.25");
  const std::string uuid = svc.QueryScalar("SELECT uuid FROM t_s_order_detail" + where);
  EXPECT_EQ(uuid, "5f1d7a00-0000-4000-8000-000000100101");  // the dish's guid
  const std::string date = svc.QueryScalar("SELECT date(createtime) FROM t_s_order_active" + where);
  const std::vector<std::string> bodies = plat.OrderWaterBodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0], R"({"items":[{"itemid":")" + uuid +
                           R"(","num":0.25,"price":68,"totalprice":17,"dininerid":"2","dininerDate":")" + date +
                           R"("}],"custId":"10000002","deviceId":"SN-E2E","order":{"uuid":")" + charges[0].trade_no +
                           R"(","thirdtransno":")" + orderid +
                           R"(","goodsnum":0.25,"totalAmount":17,"deviceId":"SN-E2E"}})");
  EXPECT_EQ(svc.QueryScalar("SELECT upload FROM t_s_order_detail" + where), "1");
  EXPECT_EQ(prepose.Desk().Charges().size(), 1u);
  EXPECT_EQ(prepose.Desk().Repeats(), 0);
}

// `n` closed orders whose offline payments wait for their charge.
std::string PendingPayments(int n) {
  std::string sql;
  for (int i = 1; i <= n; ++i) {
    const std::string k = std::to_string(i);
    const std::string order = "NO20261213000010" + std::string(3 - k.size(), '0') + k;
    const std::string pay = "PI20261213000010" + std::string(3 - k.size(), '0') + k;
    sql +=
        "INSERT INTO t_s_order_active (orderid, cid, createtime, endtime, mealid, recordcount, moneysum, "
        "moneydiscount, moneycons, sign, valid, sign_pay, sign_detail, remarks) VALUES ('" +
        order + "', '1000000" + k +
        "', datetime('now', 'localtime'), datetime('now', 'localtime'), '1_2', 1, 12.30, 0, 12.30, 1, 1, 0, 0, "
        "'');\n"
        "INSERT INTO t_s_order_pay (payid, orderid, posid, paymentmethod, paymenttype, userid, offline, paytime, "
        "moneypaid, moneycons, moneyback, upload, recno, remarks, upcount) VALUES ('" +
        pay + "', '" + order + "', 'SN-E2E', 1, 98, '1000000" + k +
        "', 1, datetime('now', 'localtime'), 12.30, 12.30, 0, 0, '', '', 0);\n";
  }
  return sql;
}

// Per payment: the payid's last digit, upload state, platform trade number
// and attempts (upcount).
std::string PaymentStates(ServiceProcess& svc) {
  return svc.QueryScalar(
      "SELECT group_concat(substr(payid, -1) || ':' || upload || ':' || recno || ':' || upcount, ' ') FROM "
      "(SELECT * FROM t_s_order_pay ORDER BY payid)");
}

// A stop while the platform holds the answer to the third charge of a batch:
// the service ends well within the upstream read time-out (15 s) without that
// answer, the charges answered before are recorded as done, the one under way
// is pending again (never done without an answer), and the next run repeats
// it with the same trade number, so the platform charges every order once.
TEST(PlatformE2eTest, AStopDuringAChargeBatchEndsPromptlyAndLeavesNoChargeUnrecorded) {
  constexpr auto kStopBound = 10s;  // the stop's grace for answers (3 s) and the tear-down
  fakes::FakeFacePlatform plat;
  std::atomic<int> charge_messages{0};
  plat.SetHandler("/insideApi/message", [&](const fakes::RecordedRequest& r) {
    fakes::FakeReply reply = plat.Desk().HandleMessage(r);
    if (r.body.find("\"agreement_pay\"") != std::string::npos && ++charge_messages == 3) reply.hold = true;
    return reply;
  });
  ServiceOptions options;
  options.work_mode = 2;
  options.iplat = 3;
  options.url_plat = plat.BaseUrl();
  options.device_sn = "SN-E2E";
  options.fixture_sql = {PendingPayments(5)};
  ServiceProcess svc(options);
  ASSERT_TRUE(svc.Start()) << svc.error();

  ASSERT_TRUE(plat.Server().WaitForHeld(1, 30s)) << svc.ReadLog("PLAT.log");
  EXPECT_EQ(PaymentStates(svc), "1:1:T1:1 2:1:T2:1 3:3::0 4:0::0 5:0::0");
  ASSERT_TRUE(svc.Signal(SIGTERM));
  int exit_code = -1;
  ASSERT_TRUE(svc.WaitExit(kStopBound, &exit_code)) << "the stop waits for the held answer";
  EXPECT_EQ(exit_code, 0);
  plat.Server().ReleaseReplies();  // too late: nobody is listening
  EXPECT_EQ(plat.Desk().Charges().size(), 3u);
  EXPECT_EQ(PaymentStates(svc), "1:1:T1:1 2:1:T2:1 3:0::1 4:0::0 5:0::0");
  EXPECT_EQ(svc.QueryScalar("SELECT group_concat(sign_pay, '') FROM (SELECT * FROM t_s_order_active ORDER BY orderid)"),
            "11000");

  std::filesystem::remove(svc.home() / "log" / "SYS.log");
  ASSERT_TRUE(svc.Start()) << svc.error();
  ASSERT_TRUE(Within(30s, [&] {
    return svc.QueryScalar("SELECT count(*) FROM t_s_order_pay WHERE upload = 1") == "5";
  })) << svc.ReadLog("PLAT.log");
  EXPECT_EQ(PaymentStates(svc), "1:1:T1:1 2:1:T2:1 3:1:T3:2 4:1:T4:1 5:1:T5:1");
  EXPECT_EQ(plat.Desk().Charges().size(), 5u);
  EXPECT_EQ(plat.Desk().Repeats(), 1);
  EXPECT_EQ(svc.Stop(), 0);
}

// The stand-alone system (iPlat 3): the first poll is a full reload, so the
// first turn fetches groups and terminals, sends the tag classes, fetches
// today's class bindings (whose 300 s period starts then) and reports the
// sales waiting; a set-meal tray is then priced by the binding just fetched.
TEST(PlatformE2eTest, StandAloneFetchesTerminalsExchangesTagClassesPricesASetMealAndReportsASale) {
  fakes::FakeFacePlatform plat("1001");
  ServiceOptions options;
  options.work_mode = 1;
  options.iplat = 3;
  options.url_plat = plat.BaseUrl();
  options.device_sn = "SN-ALONE";
  options.extra_ini = "[PLAT3]\nMerchId=1001\n[MODE]\nEnableUpLoadNormalPayDetail=1\n";
  options.fixture_sql = {
      kAllDayLunch,
      "INSERT INTO T_C_TotalRec (fKey, fPOSCode, fMoneySum, fMoneyPaid, fMoneyCons, fPayType, fConsTime, fCardNo, "
      "fDetailCount, fSign, fUpload, fLocalNo, fRecNo, fUploadDetail) VALUES ('K-E2E-1', '201', 32, 32, 32, 98, "
      "datetime('now', 'localtime', '-2 minutes'), '10000002', 2, 1, 1, 'L-E2E-1', 'S-E2E-1', 0);\n"
      "INSERT INTO T_C_DetailRec (fKey, fWaresCode, fTagCode, fTagClassCode, fCount, fUnitPrice, fMoneySum, "
      "fMoneyCons, fConsTime, fSign, fUpload) VALUES "
      "('K-E2E-1', '600101', 'E004015000000181', 3, 1, 15, 15, 15, datetime('now', 'localtime', '-2 minutes'), 1, 1),"
      "('K-E2E-1', '100101', 'E004015000000010', 1, 0.25, 68, 17, 17, datetime('now', 'localtime', '-2 minutes'), 1, "
      "1);\n"};
  ServiceProcess svc(options);
  const std::string today = Clock().Now().Format("yyyy-mm-dd");
  plat.SetInsideData("getChange", R"({"ctItems":false,"ctDininer":false,"ctBuffer":false,"ctArrangeBuffer":false})");
  plat.SetInsideData("getBufferTypes",
                     R"([{"id":"buffet-type-1f","name":"一楼自选区"},{"id":"buffet-type-3f","name":"三楼自选区"}])");
  plat.SetInsideData(
      "getBuffets",
      R"([{"id":"101","sn":"0C1A2B3C0001","name":"1号餐台","delFlag":"0","bufferTypeId":"buffet-type-1f",)"
      R"("minLoad":500,"maxLoad":40000,"earlyLoad":5000},)"
      R"({"id":"110","sn":"0C1A2B3C0010","name":"10号餐台","delFlag":"0","bufferTypeId":"buffet-type-3f",)"
      R"("minLoad":300,"maxLoad":30000,"earlyLoad":3000},)"
      R"({"id":"111","sn":"0C1A2B3C0011","name":"11号餐台","delFlag":"1"}])");
  // Lunch's set-meal tray now stands for the cheaper set meal.
  plat.SetTagItemRelations(today, R"([{"dininerId":"2","list":[{"itemUuid":"5f1d7a00-0000-4000-8000-000000600102",)"
                                  R"("tagUuid":"3"}]}])");
  ASSERT_TRUE(svc.Start()) << svc.error();

  const auto relations_fetched = [&] {
    return svc.QueryScalar(
               "SELECT group_concat(fClassCode || '/' || fMealID || '/' || fDishID, ' ') FROM "
               "T_B_RfidTagClassPre") == "3/2/600102";
  };
  ASSERT_TRUE(Within(30s, relations_fetched)) << svc.ReadLog("PLAT.log");

  // Groups: a known UUID keeps its id, a new one takes an id never given before.
  EXPECT_EQ(svc.QueryScalar("SELECT group_concat(FGroupId || ':' || FPlatUUID, ' ') FROM "
                            "(SELECT * FROM T_B_Group ORDER BY FGroupId)"),
            "1:buffet-type-1f 3:buffet-type-3f");
  // Terminals: the deleted one is left out; a known serial keeps its number.
  EXPECT_EQ(svc.QueryScalar("SELECT FPosid FROM T_B_DeviceDentified WHERE fSnNum = '0C1A2B3C0001'"), "1");
  EXPECT_EQ(svc.QueryScalar("SELECT count(*) FROM T_B_DeviceDentified WHERE fSnNum = '0C1A2B3C0011'"), "0");
  EXPECT_EQ(svc.QueryScalar("SELECT FGroupID FROM T_B_Match WHERE FMatchID = 110"), "3");

  // Tag classes: the merchant as a number, one entry per named class.
  const std::vector<std::string> uploads = plat.TagCategoryUploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(
      uploads[0],
      R"({"merchId":1001,"list":[{"uuid":"1","name":"标准餐盘","statue":1},{"uuid":"2","name":"汤碗","statue":1},)"
      R"({"uuid":"3","name":"套餐盘","statue":1}]})");
  for (const fakes::RecordedRequest& r : plat.Server().Requests()) {
    if (r.path != "/insideApi/api/updateTagCategory") continue;
    const std::vector<fakes::ReceivedPart> parts = fakes::ParseMultipart(r);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].name, "tagCateGorys");
    EXPECT_EQ(parts[0].Header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(parts[0].Header("Content-Transfer-Encoding"), "8bit");
  }

  // The set-meal tray is priced by its class for the current meal.
  const std::string token = ControlToken(svc);
  const json::object tags =
      Device(svc, "brivel.device.querytags", "{\"token\":\"" + token + "\",\"tags\":[\"E004015000000181\"]}");
  ASSERT_EQ(Text(tags, "subcode"), "00") << json::serialize(tags);
  const json::object& values = tags.at("values").as_object();
  ASSERT_EQ(values.at("data01").as_array().size(), 1u) << json::serialize(values);
  const json::object& priced = values.at("data01").as_array()[0].as_object();
  EXPECT_EQ(Text(priced, "dishid"), "600102");
  EXPECT_EQ(priced.at("unitprice").to_number<double>(), 13);
  EXPECT_EQ(priced.at("totalprice").to_number<double>(), 13);

  // The sale's lines, with the platform's dish ids and the merchant.
  ASSERT_TRUE(Within(20s, [&] { return svc.QueryScalar("SELECT fUploadDetail FROM T_C_TotalRec") == "1"; }))
      << svc.ReadLog("PLAT.log");
  const std::vector<std::string> bodies = plat.OrderWaterBodies();
  ASSERT_EQ(bodies.size(), 1u);
  const std::string date = svc.QueryScalar("SELECT date(fConsTime) FROM T_C_TotalRec");
  EXPECT_EQ(bodies[0],
            R"({"items":[{"itemid":"5f1d7a00-0000-4000-8000-000000600101","num":1,"price":15,"totalprice":15,)"
            R"("dininerid":"2","dininerDate":")" +
                date +
                R"("},{"itemid":"5f1d7a00-0000-4000-8000-000000100101","num":0.25,"price":68,"totalprice":17,)"
                R"("dininerid":"2","dininerDate":")" +
                date +
                R"("}],"merchId":"1001","custId":"10000002","deviceId":"SN-ALONE","order":{"uuid":"S-E2E-1",)"
                R"("thirdtransno":"L-E2E-1","goodsnum":1.25,"totalAmount":32,"deviceId":"SN-ALONE"}})");
  EXPECT_EQ(svc.Stop(), 0);
}

}  // namespace
}  // namespace brivel::e2e
