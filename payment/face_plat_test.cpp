// TZorelFacePlat against the fake face platform and prepose server, on a
// SQLite canteen: the messages as they reach the wire, the payment ledger
// rules (one charge per order, whatever fails), the upload batches and the
// tag-class exchange.
#include "payment/face_plat.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <boost/json.hpp>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/helpers.h"
#include "base/log.h"
#include "base/text.h"
#include "cache/dishes.h"
#include "cache/meals.h"
#include "cache/order_actives.h"
#include "cache/order_details.h"
#include "cache/order_pays.h"
#include "cache/tag_classes.h"
#include "cache/testing/test_db.h"
#include "cache/user_bases.h"
#include "payment/face_pay_adapter.h"
#include "tests/fakes/fake_face_platform.h"

namespace brivel {
namespace {

namespace json = boost::json;
using fakes::FakeFacePlatform;
using fakes::FakePreposeServer;
using fakes::FakeReply;

// The installation serial the client is built with; every expected body, sign string and
// "deviceId" below carries it literally, so a change here must match those texts.
constexpr const char* kSerial = "SN123";

// Each test gets a fresh SQLite canteen, a fake platform and a fake prepose server, and builds
// clients that share this fixture's pool and caches. Log lines are captured so tests can assert on
// what the client reported. The members are public because the case tables below receive the
// fixture by reference.
class FacePlatTest : public ::testing::Test {
 public:  // the case tables below reach the helpers through a reference
  void SetUp() override {
    // The observer is installed before any client exists, so nothing logged during a test is
    // missed; a lock guards the list because the observer may be called from other threads.
    GPlatLog().SetObserver([this](int, std::string_view msg) {
      std::lock_guard lock(log_mu_);
      log_.emplace_back(msg);
    });
    // Two meal periods: 1 from 06:00 to 09:30 and 2 from 11:00 to 13:30. The sales test relies on
    // them: a sale at 12:00 reports dininerid "2", and one at 10:00 falls in neither period.
    ASSERT_TRUE(
        db_.Exec("INSERT INTO T_B_MealSet (fMeal_Id, fMeal_Name, fBegin_Time, fEnd_Time) VALUES "
                 "('1','早餐','1900-01-01 06:00:00.000','1900-01-01 09:30:00.000'),"
                 "('2','午餐','1900-01-01 11:00:00.000','1900-01-01 13:30:00.000')"));
    // Dishes 100101 and 100102 map to the guids U1 and U2 that the order lines and relations use;
    // 100103 has an empty guid, which the sales upload logs and skips.
    AddDish("100101", "U1");
    AddDish("100102", "U2");
    AddDish("100103", "");
    // The caches are loaded only after the rows above are inserted; rows added later reach them
    // only through the caches' own inserts or a reload.
    ASSERT_TRUE(meals_.LoadFromDB());
    ASSERT_TRUE(dishes_.LoadFromDB());
  }
  // The observer captures `this`, so it is removed before the fixture is destroyed.
  void TearDown() override { GPlatLog().SetObserver(nullptr); }

  // Every dish gets price 10 and fLocal 0; the name is derived from the id.
  void AddDish(const std::string& id, const std::string& guid) {
    ASSERT_TRUE(
        db_.Exec("INSERT INTO [T_B_Dish]([fDishID], [fDishName], [fDishUnit], [fDishPrice], [fguid], [fLocal]) "
                 "VALUES(?, ?, '份', 10, ?, 0)",
                 {id, "菜" + id, guid}));
  }

  // alone true sends to the platform itself with no prepose URL; false routes messages to the
  // prepose server. An empty spool path keeps spooled charges in memory only. The default merchant
  // "1001" matches the fake platform's. Two clients built with the same spool file stand for a
  // restart.
  std::unique_ptr<TZorelFacePlat> Client(bool alone = true, std::filesystem::path spool = {},
                                         std::string merch = "1001") {
    FacePlatConfig c;
    c.sUrl_Plat = platform_.BaseUrl();
    c.sUrl_Prepose = alone ? std::string() : prepose_.BaseUrl();
    c.sSerialNo = kSerial;
    c.AAloneSystem = alone;
    c.sMerchId = std::move(merch);
    c.charge_spool_file = std::move(spool);
    return std::make_unique<TZorelFacePlat>(
        link_, c, FacePlatCaches{&orders_, &details_, &pays_, &users_, &meals_, &dishes_, &tag_pres_});
  }

  // Every order totals 30.60 (3060 cents) with fsign and fvalid 1. sign_pay is set by a separate
  // update after the cache insert; 0 is an unpaid order, which a completed charge turns into 1.
  void AddOrder(const std::string& id, const std::string& meal, const std::string& cid = "C1", int sign_pay = 1) {
    cache::Tt_s_order_activeItem o;
    o.forderid = id;
    o.fcid = cid;
    o.fmealid = meal;
    o.fsign = 1;
    o.fvalid = 1;
    o.fmoneysum = Currency::FromCents(3060);
    ASSERT_TRUE(orders_.InsertToDB(o));
    ASSERT_TRUE(db_.Exec("update t_s_order_active set sign_pay = ? where orderid = ?", {sign_pay, id}));
  }
  // amount is a quantity and the prices are in cents: 0.35 at 6800 with sum 2380 goes on the wire
  // as num 0.35, price 68, totalprice 23.8.
  void AddLine(const std::string& order, const std::string& detail, const std::string& uuid, double amount,
               int64_t price_cents, int64_t sum_cents) {
    cache::Tt_s_order_detailItem l;
    l.fdetailid = detail;
    l.forderid = order;
    l.fuuid = uuid;
    l.famount = amount;
    l.funitprice = Currency::FromCents(price_cents);
    l.fmoneysum = Currency::FromCents(sum_cents);
    ASSERT_TRUE(details_.InsertToDB(l));
  }
  // Each payment is offline, type 98, paid at 2024-01-15 12:05:07, 850 cents by default (sent as
  // "8.50"). upload is one of the kPay* states. recno holds the platform trade number, or for
  // kPayMerged the order it was merged into.
  void AddPay(const std::string& payid, const std::string& order, int upload, const std::string& recno = {},
              int64_t cents = 850, const std::string& cid = "C1") {
    cache::Tt_s_order_payItem p;
    p.fpayid = payid;
    p.forderid = order;
    p.fpaymenttype = 98;
    p.fuserid = cid;
    p.foffline = 1;
    p.fpaytime = DateTime::Encode(2024, 1, 15, 12, 5, 7);
    p.fmoneypaid = Currency::FromCents(cents);
    p.fmoneycons = Currency::FromCents(cents);
    p.fupload = upload;
    p.frecno = recno;
    ASSERT_TRUE(pays_.InsertToDB(p));
  }
  void AddUser(const std::string& cid) {
    cache::Tt_s_user_baseItem u;
    u.fcid = cid;
    u.fname = "张三";
    ASSERT_TRUE(users_.InsertToDB(u));
  }

  // A statement run on the database file as it is (triggers stand for a
  // database that refuses one kind of write).
  bool Sqlite(const std::string& sql) {
    sqlite3* db = nullptr;
    // A second connection straight to the database file, used to create and drop triggers that
    // make one kind of write fail. The handle is closed whatever happened, and the result is true
    // only when both the open and the statement succeeded.
    bool ok = sqlite3_open((db_.folder() / "brivel.db").string().c_str(), &db) == SQLITE_OK &&
              sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
  }

  db::DataSet PayRow(const std::string& payid) {
    // The payment-row columns the ledger tests check: state, attempt count, trade number, remarks
    // and amount.
    return db_.Query("select upload, upcount, recno, remarks, moneypaid from t_s_order_pay where payid = ?", {payid});
  }
  int64_t OrderInt(const std::string& orderid, const char* column) {
    const db::DataSet ds =
        db_.Query(std::string("select ") + column + " as v from t_s_order_active where orderid = ?", {orderid});
    // -99 tells a missing (or duplicated) order apart from any real flag value. The column name is
    // spliced into the SQL, so only literal names are passed.
    return ds.RecordCount() == 1 ? ds.AsInteger(0, "v") : -99;
  }
  // A substring match over every captured line, taken under the same lock as the observer.
  bool Logged(std::string_view text) {
    std::lock_guard lock(log_mu_);
    for (const std::string& l : log_) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // Keeps the fake's request order, so .back() is the most recent request to that path.
  std::vector<fakes::RecordedRequest> RequestsTo(const std::string& path) {
    std::vector<fakes::RecordedRequest> out;
    for (auto& r : platform_.Server().Requests()) {
      if (r.path == path) out.push_back(std::move(r));
    }
    return out;
  }

  // Fixed at 2024-01-15 12:30. The upload bodies take dininerDate from it, the tag relations ask
  // for this date, and sale K7 at 12:29:30 falls within the last minute. ScopedClock, declared
  // next, installs it for the whole test.
  ManualClock clock_{DateTime::Encode(2024, 1, 15, 12, 30)};  // a Monday
  ScopedClock scoped_{clock_};
  cache::testing::TestDatabase db_;
  // The fake platform's merchant id, which the default Client merchant must equal.
  FakeFacePlatform platform_{"1001"};
  FakePreposeServer prepose_;
  TConnLink link_{3};
  cache::Tt_s_order_actives orders_;
  cache::Tt_s_order_details details_;
  cache::Tt_s_order_pays pays_;
  cache::Tt_s_user_bases users_;
  cache::TMeals meals_;
  cache::TDishes dishes_;
  cache::TtagClassPres tag_pres_;
  std::mutex log_mu_;
  std::vector<std::string> log_;
};

// ---------------------------------------------------------------------------
// Messages

TEST_F(FacePlatTest, MessagesReachTheWireAsBuilt) {
  // The mac is recomputed independently: the MD5 (the false flag is used for the lower-case hex
  // the header specifies) of the sign string converted from UTF-8 to the ANSI code page.
  const auto mac = [](const std::string& sign) { return Md5Hex(Utf8ToAnsi(sign), false); };
  // Fields in body order over raw values. picture and uid are "-", and payType 4, score 90 and
  // type 2 are identical in both payment signs; tradeType 1 here comes from the offline call
  // (bLine false).
  const std::string pay_sign =
      "actionStr=agreement_pay&cid=C1&amount=8.50&discount=10.00&payType=4&picture=-&preMoney=8.50&score=90&"
      "serialNo=SN123&termTradeNo=NO1&tradeTime=2024-01-15 12:05:07&tradeType=1&type=2&uid=-";
  // A Chinese cid makes the GBK and UTF-8 bytes differ, so this mac only matches when the client
  // signs the GBK bytes; tradeType is 0 for the online call.
  const std::string pay_cn_sign =
      "actionStr=agreement_pay&cid=张三&amount=0.01&discount=10.00&payType=4&picture=-&preMoney=0.01&score=90&"
      "serialNo=SN123&termTradeNo=NO2&tradeTime=2024-01-15 12:05:07&tradeType=0&type=2&uid=-";
  // Each case runs one call on a fresh client and expects exactly one POST whose target and body
  // equal the expected text byte for byte.
  struct Case {
    const char* name;
    bool alone;
    std::function<void(TZorelFacePlat&)> call;
    std::string target;  // path and query as sent
    std::string body;
  } cases[] = {
      {"heartbeat, prepose (the worked example)", false,
       [](TZorelFacePlat& c) {
         std::string out;
         EXPECT_EQ(c.Heart_Beat(out), 0);
       },
       "/prepose/api/message",
       R"({"actionStr":"heart_beat","serialNo":"SN123","version":"1.0","mac":")" +
           mac("actionStr=heart_beat&serialNo=SN123&version=1.0") + R"("})"},
      {"heartbeat, stand-alone", true,
       [](TZorelFacePlat& c) {
         std::string out;
         EXPECT_EQ(c.Heart_Beat(out), 0);
       },
       "/insideApi/heartBeat",
       R"({"actionStr":"heart_beat","serialNo":"SN123","version":"1.0","mac":")" +
           mac("actionStr=heart_beat&serialNo=SN123&version=1.0") + R"("})"},
      {"agreement payment, offline", true,
       [](TZorelFacePlat& c) {
         Currency balance;
         std::string trade, time, err;
         EXPECT_EQ(c.Arc_AgreementPay("C1", "8.50", "NO1", "10.00", "8.50", false,
                                      DateTime::Encode(2024, 1, 15, 12, 5, 7), balance, trade, time, err),
                   0);
       },
       "/insideApi/message",
       R"({"actionStr":"agreement_pay","cid":"C1","amount":"8.50","discount":"10.00","payType":"4","picture":"-",)"
       R"("preMoney":"8.50","score":"90","serialNo":"SN123","termTradeNo":"NO1","tradeTime":"2024-01-15 12:05:07",)"
       R"("tradeType":"1","type":"2","uid":"-","mac":")" +
           mac(pay_sign) + R"("})"},
      {"agreement payment, online, mac over the GBK bytes", false,
       [](TZorelFacePlat& c) {
         Currency balance;
         std::string trade, time, err;
         EXPECT_EQ(c.Arc_AgreementPay("张三", "0.01", "NO2", "10.00", "0.01", true,
                                      DateTime::Encode(2024, 1, 15, 12, 5, 7), balance, trade, time, err),
                   0);
       },
       "/prepose/api/message",
       R"({"actionStr":"agreement_pay","cid":"张三","amount":"0.01","discount":"10.00","payType":"4","picture":"-",)"
       R"("preMoney":"0.01","score":"90","serialNo":"SN123","termTradeNo":"NO2","tradeTime":"2024-01-15 12:05:07",)"
       R"("tradeType":"0","type":"2","uid":"-","mac":")" +
           mac(pay_cn_sign) + R"("})"},
      {"customer look-up, cid URL-encoded", true,
       [](TZorelFacePlat& c) {
         std::string out;
         EXPECT_TRUE(c.CheckUser("C 1&x=2", out));
       },
       "/insideApi/getCustomerInfo?cid=C+1%26x%3D2", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both fakes are cleared so each case sees only its own request; alone selects which server
    // should have received it.
    platform_.Server().ClearRequests();
    prepose_.Server().ClearRequests();
    auto client = Client(c.alone);
    c.call(*client);
    auto requests = c.alone ? platform_.Server().Requests() : prepose_.Server().Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, c.target);
    EXPECT_EQ(requests[0].body, c.body);
  }
  // The fakes check the mac the same way the platform does.
  for (const auto& m : platform_.Desk().Messages()) EXPECT_TRUE(m.mac_ok) << m.action;
  for (const auto& m : prepose_.Desk().Messages()) EXPECT_TRUE(m.mac_ok) << m.action;

  // A value with a quote is escaped in the body; the mac is over the raw value.
  const FaceMessageText quoted = BuildFaceMessage({{"actionStr", "heart_beat"}, {"serialNo", "S\"N"}});
  EXPECT_EQ(quoted.sign, "actionStr=heart_beat&serialNo=S\"N");
  EXPECT_EQ(quoted.body, R"({"actionStr":"heart_beat","serialNo":"S\"N","mac":")" + quoted.mac + R"("})");
  EXPECT_EQ(quoted.mac, mac(quoted.sign));
}

// The cids contain a double quote that would close the JSON string, a single quote, a newline, and
// nothing at all. Each must be refused by CheckUser and by the payment alike.
TEST_F(FacePlatTest, ACidThatWouldRewriteTheMessageIsRefusedBeforeAnyRequest) {
  auto client = Client();
  for (const std::string& cid :
       {std::string(R"(C1","amount":"0.01)"), std::string("C1'"), std::string("C\n1"), std::string("")}) {
    SCOPED_TRACE(cid);
    // out starts as "x" and balance as 1 to prove that a refusal still clears the outputs.
    std::string out = "x";
    EXPECT_FALSE(client->CheckUser(cid, out));
    EXPECT_EQ(out, "");
    Currency balance = Currency::FromInt(1);
    std::string trade, time, err;
    EXPECT_EQ(
        client->Arc_AgreementPay(cid, "0.01", "NO1", "10.00", "0.01", true, clock_.Now(), balance, trade, time, err),
        -1);
    EXPECT_EQ(trade, "Error");
    EXPECT_EQ(balance, Currency());
  }
  // Zero requests across all four cids shows the refusal happens before anything is sent.
  EXPECT_EQ(platform_.Server().RequestCount(), 0u);
  EXPECT_TRUE(Logged("[CheckUser] 拒绝"));
}

// One client and the same trade number NO1 are reused across cases; only the fake's reply changes.
TEST_F(FacePlatTest, AgreementPayRepliesMapToResultTradeAndBalance) {
  auto client = Client();
  struct Case {
    const char* name;
    std::string reply;  // empty: the reply is lost after the charge
    int result;
    std::string trade, time;
    Currency balance;
  } cases[] = {
      {"0000",
       R"({"resultCode":"0000","resultMsg":"ok","tradeNo":"T1","time":"2024-01-15 12:30:01","localSubsidy":12.5})", 0,
       "T1", "2024-01-15 12:30:01", Currency::FromRaw(125000)},
      {"balance as text, rounded to four decimals",
       R"({"resultCode":"0000","tradeNo":"T2","time":"t","localSubsidy":"7.123456"})", 0, "T2", "t",
       Currency::FromRaw(71235)},
      {"1001", R"({"resultCode":"1001","resultMsg":"余额不足"})", 1001, "Error", "2000-01-01 00:00:00", Currency()},
      {"no resultCode", R"({"resultMsg":"?"})", -1, "Error", "2000-01-01 00:00:00", Currency()},
      {"no answer", "", -1, "Error", "2000-01-01 00:00:00", Currency()},
      {"not JSON", "<html>busy</html>", -1, "Error", "2000-01-01 00:00:00", Currency()},
      {"balance out of range", R"({"resultCode":"0000","tradeNo":"T3","time":"t","localSubsidy":1e300})", -1, "Error",
       "2000-01-01 00:00:00", Currency()},
      {"balance missing", R"({"resultCode":"0000","tradeNo":"T4","time":"t"})", -1, "Error", "2000-01-01 00:00:00",
       Currency()},
      {"0 spelled as a number", R"({"resultCode":0,"tradeNo":"T5","time":"t","localSubsidy":1})", -1, "Error",
       "2000-01-01 00:00:00", Currency()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The default charge action is restored and the fake drops one reply after charging, so the
    // client sees no answer and reports -1.
    if (c.reply.empty()) {
      platform_.Desk().SetAction("agreement_pay", nullptr);
      platform_.Desk().LoseChargeReplies(1);
    } else {
      platform_.Desk().SetAction("agreement_pay", [r = c.reply](const fakes::FaceMessage&) { return r; });
    }
    // balance starts at 99 so each failing case proves it is reset to zero.
    Currency balance = Currency::FromInt(99);
    std::string trade, time, err;
    EXPECT_EQ(
        client->Arc_AgreementPay("C1", "8.50", "NO1", "10.00", "8.50", true, clock_.Now(), balance, trade, time, err),
        c.result);
    EXPECT_EQ(trade, c.trade);
    EXPECT_EQ(time, c.time);
    EXPECT_EQ(balance, c.balance);
  }
}

TEST_F(FacePlatTest, CustomerLookUp) {
  auto client = Client(false);
  // C1's name has two inner spaces; the expected output shows them gone and the rest of the data
  // member unchanged. C2's cardMoney does not fit a Currency, C3's is not a number, and C9 is
  // unknown (code 404). All four return true because each request was answered; only C1 yields
  // data.
  prepose_.Desk().SetCustomer("C1", R"({"cid":"C1","name":"张  三","cert_no":"110101199003071234","cardMoney":25.5})");
  prepose_.Desk().SetCustomer("C2", R"({"cid":"C2","cardMoney":1e300})");
  prepose_.Desk().SetCustomer("C3", R"({"cid":"C3","cardMoney":"abc"})");
  struct Case {
    const char* cid;
    std::string out;
  } cases[] = {
      {"C1", R"({"cid":"C1","name":"张三","cert_no":"110101199003071234","cardMoney":25.5})"},
      {"C2", ""},
      {"C3", ""},
      {"C9", ""},  // code 404
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cid);
    std::string out;
    EXPECT_TRUE(client->CheckUser(c.cid, out));
    EXPECT_EQ(out, c.out);
  }
  // The identity number never reaches the log in clear.
  EXPECT_FALSE(Logged("110101199003071234"));
  EXPECT_TRUE(Logged("[CheckUser] 返回: "));
}

// With the prepose heartbeat down, Heart_Beat returns -1 while a payment through the same server
// still succeeds. Once the heartbeat is back, out holds the raw answer with resultCode "0000".
TEST_F(FacePlatTest, HeartbeatCanFailAloneWhilePaymentsGoThrough) {
  auto client = Client(false);
  prepose_.Desk().SetHeartbeatDown(true);
  std::string out;
  EXPECT_EQ(client->Heart_Beat(out), -1);
  Currency balance;
  std::string trade, time, err;
  EXPECT_EQ(
      client->Arc_AgreementPay("C1", "1.00", "NO1", "10.00", "1.00", true, clock_.Now(), balance, trade, time, err), 0);
  prepose_.Desk().SetHeartbeatDown(false);
  EXPECT_EQ(client->Heart_Beat(out), 0);
  EXPECT_EQ(json::parse(out).at("resultCode"), "0000");
}

// ---------------------------------------------------------------------------
// Offline payments

TEST_F(FacePlatTest, TheSettlementPortChargesOnlineWithTheOrdersNumber) {
  auto client = Client();
  // The settlement port over the client: 1230 cents goes out as amount and preMoney "12.30", with
  // discount "10.00" and tradeType 0. The term trade number is the one passed in, and "T1" is the
  // fake's first trade number.
  FacePlatPort port(*client);
  AgreementPayRequest rq;
  rq.cid = "C1";
  rq.amount = Currency::FromCents(1230);
  rq.term_trade_no = "NO9";
  rq.pay_time = clock_.Now();
  const AgreementPayResult r = port.AgreementPay(rq);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.trade_no, "T1");
  const fakes::FaceMessage m = platform_.Desk().Messages().at(0);
  EXPECT_EQ(m.Field("termTradeNo"), "NO9");
  EXPECT_EQ(m.Field("amount"), "12.30");
  EXPECT_EQ(m.Field("preMoney"), "12.30");
  EXPECT_EQ(m.Field("discount"), "10.00");
  EXPECT_EQ(m.Field("tradeType"), "0");  // online
  // Offline() follows the global flag; it is set back to false so later tests start online.
  GPlatOffline.store(true);
  EXPECT_TRUE(port.Offline());
  GPlatOffline.store(false);
  EXPECT_FALSE(port.Offline());
}

// The order is unpaid (sign_pay 0) and its payment is pending. The fake's balance of 12.5 must end
// up both in the user cache and in t_s_user_base as raw 125000.
TEST_F(FacePlatTest, FlowChargesAPendingPaymentOnceAndCompletesIt) {
  AddUser("C1");
  AddOrder("NO1", "1_2", "C1", 0);
  AddPay("PI1", "NO1", kPayPending);
  platform_.Desk().SetBalance(12.5);
  auto client = Client();
  bool more = true;
  // more is false after the run because the single pending row was the whole backlog.
  ASSERT_TRUE(client->SendUploadFlow(more));
  EXPECT_FALSE(more);

  const auto charges = platform_.Desk().Charges();
  ASSERT_EQ(charges.size(), 1u);
  EXPECT_EQ(charges[0].term_trade_no, "NO1");
  EXPECT_EQ(charges[0].amount, "8.50");
  const fakes::FaceMessage m = platform_.Desk().Messages().at(0);
  EXPECT_EQ(m.Field("preMoney"), "8.50");
  EXPECT_EQ(m.Field("discount"), "10.00");
  EXPECT_EQ(m.Field("tradeType"), "1");

  const db::DataSet row = PayRow("PI1");
  EXPECT_EQ(row.AsInteger(0, "upload"), kPayDone);
  EXPECT_EQ(row.AsString(0, "recno"), "T1");
  EXPECT_EQ(row.AsInteger(0, "upcount"), 1);
  EXPECT_EQ(OrderInt("NO1", "sign_pay"), 1);
  EXPECT_EQ(users_.LocateByREQ(0, "C1")->fbalance, Currency::FromRaw(125000));
  EXPECT_EQ(db_.Query("select balance from t_s_user_base where cid = 'C1'").AsCurrency(0, "balance"),
            Currency::FromRaw(125000));
  EXPECT_TRUE(Logged("Vimora行脱机流水数: succ 1/all 1"));

  // Nothing left to do: no second request.
  ASSERT_TRUE(client->SendUploadFlow(more));
  EXPECT_EQ(platform_.Desk().Messages().size(), 1u);
}

TEST_F(FacePlatTest, FlowAskedToStopFinishesTheChargeUnderWayAndLeavesTheRest) {
  for (const char* id : {"1", "2", "3"}) {
    AddUser(std::string("C") + id);
    AddOrder(std::string("NO") + id, "1_2", std::string("C") + id, 0);
    AddPay(std::string("PI") + id, std::string("NO") + id, kPayPending);
  }
  auto client = Client();
  int asked = 0;
  bool more = false;
  // The stop arrives while the first payment is being charged.
  ASSERT_TRUE(client->SendUploadFlow(more, [&] { return ++asked > 1; }));
  EXPECT_TRUE(more);  // the rest waits for the next run
  ASSERT_EQ(platform_.Desk().Charges().size(), 1u);
  const std::string charged = platform_.Desk().Charges()[0].term_trade_no;
  int done = 0, pending = 0;
  for (const char* id : {"1", "2", "3"}) {
    const int upload = PayRow(std::string("PI") + id).AsInteger(0, "upload");
    done += upload == kPayDone ? 1 : 0;
    pending += upload == kPayPending ? 1 : 0;
  }
  EXPECT_EQ(done, 1);  // the charge and its record belong together
  EXPECT_EQ(pending, 2);
  EXPECT_EQ(OrderInt(charged, "sign_pay"), 1);

  // A run without a stop charges the remaining two; a total of three charges shows the completed
  // one was not charged again.
  ASSERT_TRUE(client->SendUploadFlow(more));
  EXPECT_EQ(platform_.Desk().Charges().size(), 3u);  // each order charged once
}

TEST_F(FacePlatTest, FlowCountsARefusalAndRetriesLater) {
  AddOrder("NO1", "1_2", "C1", 0);
  AddPay("PI1", "NO1", kPayPending);
  // Every charge is refused with 1001. Each run must put the row back to pending, raise upcount by
  // one (1, then 2), keep the code and message in remarks, and leave the order unpaid.
  platform_.Desk().SetAction(
      "agreement_pay", [](const fakes::FaceMessage&) { return R"({"resultCode":"1001","resultMsg":"余额不足"})"; });
  auto client = Client();
  bool more = false;
  for (int attempt = 1; attempt <= 2; ++attempt) {
    ASSERT_TRUE(client->SendUploadFlow(more));
    const db::DataSet row = PayRow("PI1");
    EXPECT_EQ(row.AsInteger(0, "upload"), kPayPending);
    EXPECT_EQ(row.AsInteger(0, "upcount"), attempt);
    EXPECT_EQ(row.AsString(0, "remarks"), "code:1001 msg:余额不足");
  }
  EXPECT_TRUE(Logged("脱机流水[PI1]上传出现错误: [1001-余额不足]"));
  EXPECT_EQ(OrderInt("NO1", "sign_pay"), 0);
}

TEST_F(FacePlatTest, ALostReplyIsRetriedWithTheSameTradeNumberAndChargesOnce) {
  AddUser("C1");
  struct Case {
    const char* name;
    FakeReply lost;
  } cases[] = {{"reset after the charge", FakeReply::Reset()}, {"closed after the charge", FakeReply::Close()}};
  // One client serves both cases, so the charge and repeat counts grow to n, not 1.
  auto client = Client();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string order = "NO" + std::to_string(++n), pay = "PI" + std::to_string(n);
    AddOrder(order, "1_2", "C1", 0);
    AddPay(pay, order, kPayPending);
    // The fake charges and then loses the reply, by reset or by close. The first run leaves the
    // row pending with one attempt; the second run repeats the same trade number, and the fake
    // answers with the first trade instead of charging again.
    platform_.Desk().LoseChargeReplies(1, c.lost);
    bool more = false;
    ASSERT_TRUE(client->SendUploadFlow(more));
    EXPECT_EQ(PayRow(pay).AsInteger(0, "upload"), kPayPending);
    EXPECT_EQ(PayRow(pay).AsInteger(0, "upcount"), 1);
    ASSERT_TRUE(client->SendUploadFlow(more));
    EXPECT_EQ(PayRow(pay).AsInteger(0, "upload"), kPayDone);
    EXPECT_EQ(PayRow(pay).AsString(0, "recno"), "T" + std::to_string(n));
    EXPECT_EQ(OrderInt(order, "sign_pay"), 1);
    // Two requests, both with the order's number; one charge in the ledger.
    std::vector<std::string> trade_numbers;
    for (const auto& m : platform_.Desk().Messages()) {
      if (m.Field("termTradeNo") == order) trade_numbers.push_back(m.Field("termTradeNo"));
    }
    EXPECT_EQ(trade_numbers.size(), 2u);
    EXPECT_EQ(platform_.Desk().Charges().size(), static_cast<size_t>(n));
    EXPECT_EQ(platform_.Desk().Repeats(), n);
  }
}

TEST_F(FacePlatTest, AFailedWriteAfterAChargeNeverLeadsToASecondCharge) {
  AddUser("C1");
  AddOrder("NO1", "1_2", "C1", 0);
  AddPay("PI1", "NO1", kPayPending);
  platform_.Desk().SetBalance(3);
  // The trigger aborts the update that sets upload to 1, which completes the row, so the charge
  // succeeds but the completion cannot be written. The answer must go to the spool file while the
  // row stays claimed.
  ASSERT_TRUE(
      Sqlite("CREATE TRIGGER no_done BEFORE UPDATE OF upload ON t_s_order_pay WHEN NEW.upload = 1 "
             "BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
  const std::filesystem::path spool = db_.folder() / "spool" / "face_charges.jsonl";
  bool more = false;
  {
    auto client = Client(true, spool);
    ASSERT_TRUE(client->SendUploadFlow(more));
    EXPECT_EQ(client->SpooledCharges(), 1u);
    EXPECT_EQ(PayRow("PI1").AsInteger(0, "upload"), kPayCharging);
    EXPECT_TRUE(Logged("脱机流水[PI1]更新数据库状态出错..."));
    // The next batch, and one after the claim has gone stale: no request.
    ASSERT_TRUE(client->SendUploadFlow(more));
    clock_.Advance(10 * 60 * 1000);
    ASSERT_TRUE(client->SendUploadFlow(more));
    EXPECT_EQ(platform_.Desk().Messages().size(), 1u);
  }
  // A restart finds the kept answer and completes the row from it.
  ASSERT_TRUE(Sqlite("DROP TRIGGER no_done"));
  // A new client with the same spool file stands for a restart. It reads the kept answer,
  // completes PI1 with T1 and balance 3 once the trigger is gone, and empties the spool, all
  // without a second message.
  auto client = Client(true, spool);
  EXPECT_EQ(client->SpooledCharges(), 1u);
  ASSERT_TRUE(client->SendUploadFlow(more));
  EXPECT_EQ(client->SpooledCharges(), 0u);
  EXPECT_EQ(platform_.Desk().Messages().size(), 1u);
  EXPECT_EQ(platform_.Desk().Charges().size(), 1u);
  const db::DataSet row = PayRow("PI1");
  EXPECT_EQ(row.AsInteger(0, "upload"), kPayDone);
  EXPECT_EQ(row.AsString(0, "recno"), "T1");
  EXPECT_EQ(OrderInt("NO1", "sign_pay"), 1);
  EXPECT_EQ(users_.LocateByREQ(0, "C1")->fbalance, Currency::FromInt(3));
}

TEST_F(FacePlatTest, FlowTakesTwentyAtATimeAndLeavesClaimedPaymentsAlone) {
  // 25 pending payments with no users or orders; the batch limit of 20 shows in more being true
  // after the first run.
  for (int i = 0; i < 25; ++i) {
    const std::string n = std::to_string(100 + i);
    AddPay("PI" + n, "NO" + n, kPayPending);
  }
  // Being charged by someone else right now.
  AddPay("PI900", "NO900", kPayCharging);
  ASSERT_TRUE(db_.Exec("update t_s_order_pay set uptime = ? where payid = 'PI900'", {clock_.Now()}));
  auto client = Client();
  bool more = false;
  ASSERT_TRUE(client->SendUploadFlow(more));
  EXPECT_TRUE(more);
  EXPECT_EQ(platform_.Desk().Charges().size(), 20u);
  ASSERT_TRUE(client->SendUploadFlow(more));
  EXPECT_FALSE(more);
  EXPECT_EQ(platform_.Desk().Charges().size(), 25u);
  EXPECT_EQ(PayRow("PI900").AsInteger(0, "upload"), kPayCharging);
  for (const auto& c : platform_.Desk().Charges()) EXPECT_NE(c.term_trade_no, "NO900");
}

// ---------------------------------------------------------------------------
// Order lines

TEST_F(FacePlatTest, DetailBodiesAndThePaymentChain) {
  // NO01 was charged as T9. NO02 was merged into NO01 and reports uuid T9. NO03 was merged into
  // NO04, itself merged into NO99, and reports uuid "NO04". NO05 waits on NO06's uncharged payment
  // and NO07 on its own. NO08 has no lines. NO09 has two charges and NO10 a meal code without "_",
  // so both are never reportable.
  struct Order {
    std::string id, meal;
    std::vector<std::pair<int, std::string>> pays;  // upload, recno
  } orders[] = {
      {"NO01", "1_2", {{kPayDone, "T9"}}},     {"NO02", "1_2", {{kPayMerged, "NO01"}}},
      {"NO03", "1_2", {{kPayMerged, "NO04"}}}, {"NO05", "1_2", {{kPayMerged, "NO06"}}},
      {"NO07", "1_2", {{kPayPending, ""}}},    {"NO09", "1_2", {{kPayDone, "T1"}, {kPayDone, "T2"}}},
      {"NO10", "2", {{kPayDone, "T3"}}},
  };
  int pay_seq = 0;
  for (const Order& o : orders) {
    AddOrder(o.id, o.meal);
    AddLine(o.id, "ND" + o.id + "A", "U1", 0.35, 6800, 2380);
    AddLine(o.id, "ND" + o.id + "B", "U2", 0.5, 1360, 680);
    for (const auto& [upload, recno] : o.pays) AddPay("PI" + std::to_string(++pay_seq), o.id, upload, recno);
  }
  AddPay("PI90", "NO04", kPayMerged, "NO99");  // the order NO03 was merged into was merged itself
  AddPay("PI91", "NO06", kPayPending);         // not charged yet
  AddOrder("NO08", "1_2");                     // no lines

  auto client = Client();
  bool more = true;
  ASSERT_TRUE(client->SendUploadDetail(more));
  EXPECT_FALSE(more);

  // The bodies are keyed by thirdtransno; exactly three orders (NO01, NO02, NO03) are expected on
  // the wire.
  std::map<std::string, json::object> sent;
  for (const std::string& body : platform_.OrderWaterBodies()) {
    json::object o = json::parse(body).as_object();
    sent[std::string(o.at("order").at("thirdtransno").as_string())] = o;
  }
  ASSERT_EQ(sent.size(), 3u);
  // itemid is the line's guid, dininerid "2" is the part of meal "1_2" after the underscore, and
  // dininerDate is the clock's date. goodsnum 0.85 is 0.35 + 0.5; totalAmount 30.6 is the order's
  // sum; uuid is the charge's trade number.
  EXPECT_EQ(platform_.OrderWaterBodies()[0],
            R"({"items":[{"itemid":"U1","num":0.35,"price":68,"totalprice":23.8,"dininerid":"2",)"
            R"("dininerDate":"2024-01-15"},{"itemid":"U2","num":0.5,"price":13.6,"totalprice":6.8,"dininerid":"2",)"
            R"("dininerDate":"2024-01-15"}],"custId":"C1","deviceId":"SN123","order":{"uuid":"T9",)"
            R"("thirdtransno":"NO01","goodsnum":0.85,"totalAmount":30.6,"deviceId":"SN123"}})");
  EXPECT_EQ(sent["NO02"].at("order").at("uuid"), "T9");
  EXPECT_EQ(sent["NO03"].at("order").at("uuid"), "NO04");

  struct Expect {
    const char* order;
    int sign_detail;
  } expect[] = {{"NO01", 1},
                {"NO02", 1},
                {"NO03", 1},
                {"NO05", 0},
                {"NO07", 0},
                {"NO08", 1},
                {"NO09", kDetailNotReportable},
                {"NO10", kDetailNotReportable}};
  for (const Expect& e : expect) EXPECT_EQ(OrderInt(e.order, "sign_detail"), e.sign_detail) << e.order;
  EXPECT_EQ(db_.Query("select upload from t_s_order_detail where orderid = 'NO01'").AsInteger(0, "upload"), 1);
  // Six successes are the two lines of each of the three orders sent; NO01's line is now marked
  // uploaded as well.
  EXPECT_TRUE(Logged("Vimora行明细流水(t_s_order_detail): 12 ; 成功 6 ; "));
}

TEST_F(FacePlatTest, TwentyPoisonOrdersDoNotHoldBackAGoodOne) {
  // Each kind takes a fixture reference so the same table can add orders through its helpers.
  struct Poison {
    const char* name;
    std::function<void(FacePlatTest&, const std::string&)> add;
  } kinds[] = {
      {"meal code without '_'",
       [](FacePlatTest& t, const std::string& id) {
         t.AddOrder(id, "2");
         t.AddLine(id, "ND" + id, "U1", 1, 100, 100);
         t.AddPay("PI" + id, id, kPayDone, "T" + id);
       }},
      {"refused by the platform",
       [](FacePlatTest& t, const std::string& id) {
         t.AddOrder(id, "1_2");
         t.AddLine(id, "ND" + id, "U1", 1, 100, 100);
         t.AddPay("PI" + id, id, kPayDone, "T" + id);
         t.platform_.SetOrderWaterReplyFor(id, R"({"code":500,"message":"商品不存在"})");
       }},
      {"payment not charged",
       [](FacePlatTest& t, const std::string& id) {
         t.AddOrder(id, "1_2");
         t.AddLine(id, "ND" + id, "U1", 1, 100, 100);
         t.AddPay("PI" + id, id, kPayPending);
       }},
      {"no face payment",
       [](FacePlatTest& t, const std::string& id) {
         t.AddOrder(id, "1_2");
         t.AddLine(id, "ND" + id, "U1", 1, 100, 100);
       }},
  };
  for (const Poison& kind : kinds) {
    SCOPED_TRACE(kind.name);
    ASSERT_TRUE(db_.Exec("delete from t_s_order_active"));
    ASSERT_TRUE(db_.Exec("delete from t_s_order_detail"));
    ASSERT_TRUE(db_.Exec("delete from t_s_order_pay"));
    // Twenty poison orders, NO010 to NO029, all sort before NO9GOOD; whatever keeps them from
    // being reported, the good order must still be reported within two batches. The loop ends
    // early once it is.
    for (int i = 0; i < 20; ++i) kind.add(*this, "NO0" + std::to_string(10 + i));
    AddOrder("NO9GOOD", "1_2");
    AddLine("NO9GOOD", "NDGOOD", "U1", 1, 100, 100);
    AddPay("PIGOOD", "NO9GOOD", kPayDone, "TGOOD");
    auto client = Client();
    bool more = false;
    for (int batch = 0; batch < 2 && OrderInt("NO9GOOD", "sign_detail") == 0; ++batch) {
      ASSERT_TRUE(client->SendUploadDetail(more));
    }
    EXPECT_EQ(OrderInt("NO9GOOD", "sign_detail"), 1);
  }
}

TEST_F(FacePlatTest, AnOrderRefusedAgainAndAgainIsMarkedNotReportable) {
  AddOrder("NO1", "1_2");
  AddLine("NO1", "ND1", "U1", 1, 100, 100);
  AddPay("PI1", "NO1", kPayPending);
  platform_.SetOrderWaterReplyFor("NO1", R"({"code":500,"message":"商品不存在"})");
  auto client = Client();
  bool more = false;
  // Waiting for its charge is not a refusal, however long it lasts.
  for (int i = 0; i < 2 * kMaxDetailRefusals; ++i) ASSERT_TRUE(client->SendUploadDetail(more));
  EXPECT_TRUE(platform_.OrderWaterBodies().empty());
  // The charge is completed directly in the database; from now on each run sends the lines and the
  // platform refuses them.
  ASSERT_TRUE(db_.Exec("update t_s_order_pay set upload = 1, recno = 'T1' where payid = 'PI1'"));
  for (int i = 1; i <= kMaxDetailRefusals; ++i) {
    // sign_detail stays 0 before each of the ten refusals and becomes kDetailNotReportable after
    // the tenth. The line keeps the platform's message in remarks.
    EXPECT_EQ(OrderInt("NO1", "sign_detail"), 0) << i;
    ASSERT_TRUE(client->SendUploadDetail(more));
  }
  EXPECT_EQ(OrderInt("NO1", "sign_detail"), kDetailNotReportable);
  EXPECT_EQ(platform_.OrderWaterBodies().size(), static_cast<size_t>(kMaxDetailRefusals));
  const db::DataSet line = db_.Query("select upload, remarks from t_s_order_detail where orderid = 'NO1'");
  EXPECT_EQ(line.AsString(0, "remarks"), "商品不存在");
  // One more run sends nothing, because the order is no longer offered.
  ASSERT_TRUE(client->SendUploadDetail(more));
  EXPECT_EQ(platform_.OrderWaterBodies().size(), static_cast<size_t>(kMaxDetailRefusals));
}

// ---------------------------------------------------------------------------
// Sales

TEST_F(FacePlatTest, SalesUploadStates) {
  struct Sale {
    const char* key;
    const char* time;
    const char* server_no;
    std::vector<const char*> dishes;  // one detail record each
    bool refused;
    int state;
  } sales[] = {
      {"K1", "2024-01-15 12:00:00", "S1", {"100101", "100102"}, false, 1},
      {"K2", "2024-01-15 12:01:00", "S2", {"100101"}, true, 2},
      {"K3", "2024-01-15 12:02:00", "S3", {}, false, 3},
      {"K4", "2024-01-15 12:03:00", "S4", {"100103", "999999"}, false, 4},  // no guid, no dish
      {"K5", "2024-01-15 12:04:00", "", {"100101"}, false, 4},
      {"K6", "2024-01-15 10:00:00", "S6", {"100101"}, false, kSaleNotReportable},  // between meals
      {"K7", "2024-01-15 12:29:30", "S7", {"100101"}, false, 0},                   // within the last minute
  };
  // Both variants must give the same states and bodies; Alone differs only by the merchId member
  // and its log texts.
  for (bool alone : {true, false}) {
    SCOPED_TRACE(alone ? "Alone" : "Old");
    ASSERT_TRUE(db_.Exec("delete from T_C_TotalRec"));
    ASSERT_TRUE(db_.Exec("delete from T_C_DetailRec"));
    for (const Sale& s : sales) {
      ASSERT_TRUE(db_.Exec(
          "insert into T_C_TotalRec (fKey, fMoneyCons, fPayType, fConsTime, fCardNo, fSign, fUpload, fUploadDetail, "
          "fLocalNo, fRecNo) values (?, 12.5, 98, ?, 'C1', 1, 1, 0, ?, ?)",
          {s.key, s.time, std::string("L") + s.key, s.server_no}));
      for (const char* dish : s.dishes) {
        ASSERT_TRUE(db_.Exec(
            "insert into T_C_DetailRec (fKey, fWaresCode, fCount, fUnitPrice, fMoneySum) values (?, ?, 0.5, 20, 10)",
            {s.key, dish}));
      }
      // Refusals are keyed by the sale's local number, which goes on the wire as thirdtransno ("L"
      // plus the key).
      if (s.refused) platform_.SetOrderWaterReplyFor(std::string("L") + s.key, R"({"code":500,"message":"no"})");
    }
    const size_t before = platform_.OrderWaterBodies().size();
    auto client = Client();
    bool more = true;
    ASSERT_TRUE(alone ? client->SendUploadDetailAlone(more) : client->SendUploadDetailOld(more));
    EXPECT_FALSE(more);
    for (const Sale& s : sales) {
      const db::DataSet ds = db_.Query("select fUploadDetail from T_C_TotalRec where fKey = ?", {s.key});
      EXPECT_EQ(ds.AsInteger(0, "fUploadDetail"), s.state) << s.key;
    }
    const auto bodies = platform_.OrderWaterBodies();
    // Only K1 and K2 reach the platform. In K1's body, uuid is the server number S1, thirdtransno
    // is LK1, and goodsnum 1 is 0.5 + 0.5.
    ASSERT_EQ(bodies.size(), before + 2);
    const std::string merch = alone ? R"("merchId":"1001",)" : "";
    EXPECT_EQ(bodies[before],
              R"({"items":[{"itemid":"U1","num":0.5,"price":20,"totalprice":10,"dininerid":"2",)"
              R"("dininerDate":"2024-01-15"},{"itemid":"U2","num":0.5,"price":20,"totalprice":10,"dininerid":"2",)"
              R"("dininerDate":"2024-01-15"}],)" +
                  merch +
                  R"("custId":"C1","deviceId":"SN123","order":{"uuid":"S1","thirdtransno":"LK1","goodsnum":1,)"
                  R"("totalAmount":12.5,"deviceId":"SN123"}})");
    EXPECT_TRUE(
        Logged(alone ? "Vimora(本地版)提交明细时 [100103] 商品无GUID " : "Vimora提交明细时 [999999] 无对应商品信息 "));
    EXPECT_TRUE(Logged(alone ? "Vimora(本地版)明细流水(T_C_TotalRec) receCtOrderWater: 3 ; 成功 2 ; "
                             : "Vimora行明细流水(T_C_TotalRec) receCtOrderWater: 3 ; 成功 2 ; "));
  }
}

// ---------------------------------------------------------------------------
// Tag classes

TEST_F(FacePlatTest, TagClassUploadSendsNamedClassesOnly) {
  // Class 1 is named and in use, 2 has an empty name, and 3 is named but not in use. Only 1 and 3
  // are sent, with statue taken from fUse, and merchId goes out as the number 1001.
  ASSERT_TRUE(
      db_.Exec("insert into T_B_RfidTagClass (fCode, fName, fUse) values (1, '红', 1), (2, '', 1), (3, '蓝', 0)"));
  auto client = Client();
  ASSERT_TRUE(client->TagCategory_Update());
  ASSERT_EQ(platform_.TagCategoryUploads().size(), 1u);
  EXPECT_EQ(platform_.TagCategoryUploads()[0],
            R"({"merchId":1001,"list":[{"uuid":"1","name":"红","statue":1},{"uuid":"3","name":"蓝","statue":0}]})");
  EXPECT_TRUE(Logged("[上传标签类别] 总计:3 成功:2"));

  // A merchant id that is not a number is not sent as one.
  auto other = Client(true, {}, "M-1");
  EXPECT_FALSE(other->TagCategory_Update());
  EXPECT_EQ(platform_.TagCategoryUploads().size(), 1u);
}

TEST_F(FacePlatTest, TagRelationsOfTodayReplaceTheBindings) {
  ASSERT_TRUE(db_.Exec("insert into T_B_RfidTagClass (fCode, fName) values (1, '红'), (2, '蓝'), (3, '绿')"));
  // For meal 2, U1 goes to class 1 and U2 to class 3, and an unknown guid is dropped. Guids are
  // stored as dish ids, so only 1/2/100101 and 3/2/100102 are expected; nothing is stored for
  // dininerId 9.
  const std::string data =
      R"([{"dininerId":"2","list":[{"itemUuid":"U1","tagUuid":"1"},{"itemUuid":"U2","tagUuid":"3"},)"
      R"({"itemUuid":"U-unknown","tagUuid":"1"}]},{"dininerId":"9","list":[{"itemUuid":"U1","tagUuid":"1"}]}])";
  platform_.SetTagItemRelations("2024-01-15", data);
  const auto bindings = [&] {
    std::set<std::string> out;
    const db::DataSet ds = db_.Query("select fClassCode, fMealID, fDishID from T_B_RfidTagClassPre");
    for (size_t i = 0; i < ds.RecordCount(); ++i) {
      out.insert(ds.AsString(i, "fClassCode") + "/" + ds.AsString(i, "fMealID") + "/" + ds.AsString(i, "fDishID"));
    }
    return out;
  };
  struct Case {
    const char* name;
    bool fail_class_3;
    std::set<std::string> expected;
  } cases[] = {
      // One upsert fails: the binding the answer did not confirm may be right, it stays.
      {"an upsert fails", true, {"1/2/100101", "2/2/100102"}},
      {"all stored", false, {"1/2/100101", "3/2/100102"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(db_.Exec("delete from T_B_RfidTagClassPre"));
    // Each case starts from an old binding, 2/2/100102, that the answer would replace.
    ASSERT_TRUE(db_.Exec("insert into T_B_RfidTagClassPre (fClassCode, fMealID, fDishID) values (2, '2', '100102')"));
    if (c.fail_class_3) {
      // With the insert of class 3 refused, the old binding for 100102 remains and only class 1's
      // binding is added; when every insert succeeds, the old binding gives way to 3/2/100102.
      ASSERT_TRUE(
          Sqlite("CREATE TRIGGER no_3 BEFORE INSERT ON T_B_RfidTagClassPre WHEN NEW.fClassCode = 3 "
                 "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    }
    auto client = Client();
    EXPECT_TRUE(client->TagCategory_GetItemRelations());
    EXPECT_EQ(bindings(), c.expected);
    // The shared tag-class cache holds as many entries as the table, so the client reloaded it.
    EXPECT_EQ(tag_pres_.Count(), c.expected.size());  // the shared cache was reloaded
    if (c.fail_class_3) {
      ASSERT_TRUE(Sqlite("DROP TRIGGER no_3"));
    }
  }
  // The latest request, from the "all stored" case, asks with the merchant id and the clock's
  // date.
  const auto request = RequestsTo("/insideApi/api/getTagItemRelations").back();
  EXPECT_EQ(request.query, "merchId=1001&date=2024-01-15");

  // Another day: the platform answers 400 and nothing changes.
  clock_.Set(DateTime::Encode(2024, 1, 16, 9, 0));
  auto client = Client();
  EXPECT_FALSE(client->TagCategory_GetItemRelations());
  EXPECT_TRUE(Logged("[获取标签类别绑定关系] 失败 - Code[400]"));
  EXPECT_EQ(bindings(), cases[1].expected);
}

}  // namespace
}  // namespace brivel
