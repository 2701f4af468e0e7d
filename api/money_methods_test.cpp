// The money methods over both routes against the demo canteen: binding,
// person lookups, the walk-in of work mode 3, order query and confirmation.
#include "api/money_methods.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <map>
#include <thread>

#include "api/testing/device_test_fixture.h"
#include "api/testing/gateway_test_fixture.h"
#include "app/run_context.h"
#include "link/account_commands.h"
#include "link/link_context.h"
#include "platform/plat_offline.h"

namespace brivel::api {
namespace {

namespace json = boost::json;

// Tray tags used across the tests: kTag1 and kTag2 bind normally, kManagerTag resolves to a
// manager in lookups (usertype 1), and kUnknownTag is one the bind rejects as not registered.
constexpr const char* kTag1 = "E004015000000001";
constexpr const char* kTag2 = "E004015000000002";
constexpr const char* kManagerTag = "E004015099990001";
constexpr const char* kUnknownTag = "E0040150FFFFFFFF";

// The platform's account service: a reply per account, or silence.
class FakeAccounts final : public FacePayPort {
 public:
  // While offline is true, binding an account not yet stored fails, but a stored account such as
  // 10000001 still binds. While answers is false, CheckUser returns false and leaves reply
  // untouched, which the bind reports as the no-response failure.
  std::atomic<bool> offline{false};
  std::atomic<bool> answers{true};
  // A cid with no entry here gets kDefault, so most binds need no setup.
  std::map<std::string, std::string> replies;  // cid -> reply; others get kDefault
  // The balance of 50.5 and state 0 clear the minimum of 10 that ExtraIni sets, so a default reply
  // always binds.
  static constexpr const char* kDefault = R"({"name":"新客","cert_no":"C-9","cardMoney":50.5,"cardstate":0})";

  bool Offline() const override { return offline; }
  // Both routes check accounts through this call, so it decides the outcomes of the bind cases.
  bool CheckUser(const std::string& cid, std::string& reply) override {
    if (!answers) return false;
    const auto it = replies.find(cid);
    reply = it == replies.end() ? kDefault : it->second;
    return true;
  }
  // Returns a default-constructed result; no test here depends on it.
  AgreementPayResult AgreementPay(const AgreementPayRequest&) override { return {}; }
};

// Builds a bind body holding every member. A non-empty drop erases that one member so the
// missing-member answer can be checked. The gateway helper passes an empty token and then removes
// it.
std::string BindBiz(const std::string& token, const std::string& cid, const std::string& tag,
                    const std::string& drop = "") {
  json::object o{{"token", token}, {"cid", cid},         {"tag", tag},      {"recognizemethod", 1}, {"name", "x"},
                 {"sex", 2},       {"employeecode", ""}, {"mobile", "139"}, {"iccode", "IC"},       {"balance", 0}};
  if (!drop.empty()) o.erase(drop);
  return json::serialize(o);
}

class DeviceMoneyTest : public DeviceApiTest {
 protected:
  // The minimum balance of 10 lies between the below-minimum case (9.99) and the equal case (10),
  // and the second binding of one account to a new tray runs under this multi-tag mode.
  std::string ExtraIni() const override { return "[OTHER]\ncMinBalace=10\niMultiTagMode=2\n"; }
  void SetUp() override {
    DeviceApiTest::SetUp();
    plat_ = std::make_shared<FakeAccounts>();
    // The context now reaches the fake through this shared pointer, so replies and flags set on
    // plat_ reach the handlers.
    ctx_->FacePay = plat_;
    token_ = Token(kControl, 201);
    // posid_ is kept because the empty-tag failure echoes the device's PosID in its message.
    posid_ = ctx_->Devices->LocateItemByHttpToken(token_)->FPosId;
  }
  void TearDown() override {
    // Clears the global offline flag so it cannot carry over into the next test.
    GPlatOffline = false;
    DeviceApiTest::TearDown();
  }
  // Empties the order and binding tables and the new accounts, caches too.
  void Reset() {
    // Every table emptied here is reloaded below so the caches match. Without that, a cached order
    // or binding would turn a first bind into a repeat.
    Exec("delete from t_s_order_active");
    Exec("delete from t_s_user_active");
    Exec("delete from t_s_order_pay");
    // Only cids starting with N are removed, so demo accounts such as 10000001 and 10000002
    // survive between cases.
    Exec("delete from t_s_user_base where cid like 'N%'");
    ctx_->FOrderActives->LoadFromDB();
    ctx_->FUserActives->LoadFromDB();
    ctx_->FUserBases->LoadFromDB();
    // Restores the fake to its answering, online state so one case's prepare step does not leak
    // into the next.
    plat_->offline = false;
    plat_->answers = true;
    plat_->replies.clear();
  }
  json::object Bind(const std::string& cid, const std::string& tag, const std::string& drop = "") {
    return Call(DeviceUsersBind, BindBiz(token_, cid, tag, drop));
  }
  // Reads the first value of the query as an integer; std::stoll throws if that value is not
  // numeric.
  int64_t Rows(const std::string& sql) { return std::stoll(Scalar(sql)); }

  std::shared_ptr<FakeAccounts> plat_;
  std::string token_;
  std::string posid_;
};

TEST_F(DeviceMoneyTest, BindingOutcomes) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string cid, tag, drop;
    std::string subcode, submsg;
    // Example: below minimum stores the account (users 1) yet opens no order and no binding (0,
    // 0), while offline-unknown stores nothing at all.
    int64_t users, orders, actives;  // rows of the account in t_s_user_base; all orders; all bindings
  } cases[] = {
      {"member missing", nullptr, "N1", kTag1, "mobile", "01", "失败[传入参数缺失 - 缺少参数:mobile;]", 0, 0, 0},
      {"empty tag", nullptr, "N1", "", "", "01", "失败[参数有空值 tag-[] cid-[N1] PosID-[" + posid_ + "]]", 0, 0, 0},
      {"quote in cid", nullptr, "N'1", kTag1, "", "01", "失败[参数无效:cid]", 0, 0, 0},
      {"tag not registered", nullptr, "N1", kUnknownTag, "", "01", "失败[托盘标签未入库]", 0, 0, 0},
      {"bound online", nullptr, "N1", kTag1, "", "00", "绑定成功", 1, 1, 1},
      {"repeated", [&] { Bind("N1", kTag1); }, "N1", kTag1, "", "00", "成功[重复绑定]", 1, 1, 1},
      {"account holds a tray", [&] { Bind("N1", kTag2); }, "N1", kTag1, "", "02", "成功[此账户已有绑定的托盘标签]", 1,
       1, 1},
      {"tray of another account", [&] { Bind("N2", kTag1); }, "N1", kTag1, "", "00", "绑定成功", 1, 2, 2},
      {"offline unknown", [&] { plat_->offline = true; }, "N1", kTag1, "", "01",
       "失败[同步服务脱机，无法验证账户有效性，新增账户-N1 失败]", 0, 0, 0},
      {"offline known", [&] { plat_->offline = true; }, "10000001", kTag1, "", "00", "绑定成功", 1, 1, 1},
      {"no answer", [&] { plat_->answers = false; }, "N1", kTag1, "", "01", "失败[联机验证账户无响应]", 0, 0, 0},
      {"reply lacks a member", [&] { plat_->replies["N1"] = R"({"name":"a","cert_no":"b","cardMoney":1})"; }, "N1",
       kTag1, "", "01", "失败[Vimora返回数据格式异常-缺少参数:cardstate;]", 0, 0, 0},
      {"balance not a number",
       [&] { plat_->replies["N1"] = R"({"name":"a","cert_no":"b","cardMoney":"lots","cardstate":0})"; }, "N1", kTag1,
       "", "01", "失败[Vimora返回数据格式异常-cardMoney]", 0, 0, 0},
      {"state beyond an int",
       [&] { plat_->replies["N1"] = R"({"name":"a","cert_no":"b","cardMoney":20,"cardstate":1e300})"; }, "N1", kTag1,
       "", "01", "失败[Vimora返回数据格式异常-cardstate]", 0, 0, 0},
      {"balance below minimum",
       [&] { plat_->replies["N1"] = R"({"name":"a","cert_no":"b","cardMoney":9.99,"cardstate":0})"; }, "N1", kTag1, "",
       "01", "失败[账户-N1 余额:9.99 小于规定值:10.00]", 1, 0, 0},
      {"balance equal to minimum",
       [&] { plat_->replies["N1"] = R"({"name":"a","cert_no":"b","cardMoney":10,"cardstate":0})"; }, "N1", kTag1, "",
       "00", "绑定成功", 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from empty tables, so the counts refer to that case alone.
    Reset();
    // prepare runs before the bind under test, for example a first bind that makes the second one
    // a repeat.
    if (c.prepare) c.prepare();
    const json::object a = Bind(c.cid, c.tag, c.drop);
    // The device route answers 9000 even on failure. The outcome is in subcode: 00 bound, 01
    // failed, 02 the account already holds a tray.
    EXPECT_EQ(Text(a, "code"), "9000");
    EXPECT_EQ(Text(a, "subcode"), c.subcode);
    EXPECT_EQ(Text(a, "submsg"), c.submsg);
    // An orderid comes back exactly when the subcode is 00.
    EXPECT_EQ(a.contains("orderid"), c.subcode == "00");
    // For the cid with a quote, the row count uses N instead, because the quote would end the SQL
    // literal of this query.
    EXPECT_EQ(Rows("select count(*) from t_s_user_base where cid = '" + (c.cid == "N'1" ? "N" : c.cid) + "'"), c.users);
    EXPECT_EQ(Rows("select count(*) from t_s_order_active"), c.orders);
    EXPECT_EQ(Rows("select count(*) from t_s_user_active"), c.actives);
  }
}

TEST_F(DeviceMoneyTest, ABindingThatCannotBeStoredVoidsItsOrder) {
  // With the binding table gone, storing the binding fails after the order is opened. The check
  // shows the order is closed out rather than left open.
  Exec("drop table t_s_user_active");
  const json::object a = Bind("N1", kTag1);
  EXPECT_EQ(Text(a, "submsg"), "失败[账户-N1 激活失败]");
  EXPECT_EQ(Scalar("select sign || '|' || valid || '|' || sign_pay || '|' || sign_detail from t_s_order_active"),
            "2|0|2|2");
}

// Two threads bind the same account and tray at once. Exactly one open order (sign 0) and one
// binding must result, and both answers must carry that order's id.
TEST_F(DeviceMoneyTest, TwoBindingsOfOneTrayAtOnceOpenOneOrder) {
  std::vector<json::object> answers(2);
  std::thread t1([&] { answers[0] = Bind("N1", kTag1); });
  std::thread t2([&] { answers[1] = Bind("N1", kTag1); });
  t1.join();
  t2.join();
  EXPECT_EQ(Rows("select count(*) from t_s_order_active where sign = 0"), 1);
  EXPECT_EQ(Rows("select count(*) from t_s_user_active"), 1);
  // Prints both answers if the ids differ.
  EXPECT_EQ(Text(answers[0], "orderid"), Text(answers[1], "orderid")) << json::serialize(answers[0]) << "\n"
                                                                      << json::serialize(answers[1]);
}

TEST_F(DeviceMoneyTest, PersonLookupsOfTheDeviceRoute) {
  plat_->offline = true;  // the stored account stays as it is
  Bind("10000002", kTag1);
  const std::string orderid = Scalar("select orderid from t_s_order_active");
  // moneysum is written straight to the table and then reloaded into the cache, so lookups report
  // 12.5 as the paying amount.
  Exec("update t_s_order_active set moneysum = 12.5 where orderid = '" + orderid + "'");
  ctx_->FOrderActives->LoadFromDB();
  struct Case {
    const char* name;
    std::string tag, cid, iccode;
    std::string usertype, permit, name_text, subcode;
  } cases[] = {
      {"tag", kTag1, "", "", "2", "1", "李娜", "00"},
      {"cid", "", "10000002", "", "2", "1", "李娜", "00"},
      {"card code", "", "", "3A7F0002", "2", "1", "李娜", "00"},
      {"manager", kManagerTag, "", "", "1", "1", "王建国", "00"},
      {"nobody", kTag2, "", "", "0", "0", "", "01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Tag, cid and card code each find the same bound person. The manager tag gives usertype 1. An
    // unbound tag gives usertype 0, permit 0 and subcode 01.
    const json::object a =
        Call(DeviceUsersQuery,
             json::serialize(json::object{{"token", token_}, {"tag", c.tag}, {"cid", c.cid}, {"iccode", c.iccode}}));
    EXPECT_EQ(Text(a, "usertype"), c.usertype);
    EXPECT_EQ(Text(a, "permit"), c.permit);
    EXPECT_EQ(Text(a, "name"), c.name_text);
    EXPECT_EQ(Text(a, "subcode"), c.subcode);
    if (c.usertype == "2") {
      // Outside work mode 3 the amount comes back as stored (12.5). The balance of 150.5 belongs
      // to the stored demo account, which stays unchanged while offline.
      EXPECT_EQ(Num(a.at("payingamount")), 12.5);
      EXPECT_EQ(Num(a.at("balance")), 150.5);
    }
  }
}

TEST_F(DeviceMoneyTest, DinerCount) {
  Bind("N1", kTag1);
  Bind("N2", kTag2);
  // N2's order gets sign 1. number_all still counts both diners (2) while number_Curr counts 1.
  Exec("update t_s_order_active set sign = 1 where cid = 'N2'");
  const json::object a = Call(DeviceUsersQueryNumber, "{\"token\":\"" + token_ + "\"}");
  EXPECT_EQ(Text(a, "subcode"), "00");
  EXPECT_EQ(Text(a, "number_all"), "2");
  EXPECT_EQ(Text(a, "number_Curr"), "1");
  EXPECT_EQ(Text(a, "offline"), "0");
}

// ---- work mode 3 ----

class PayAtEndTest : public DeviceMoneyTest {
 protected:
  // In work mode 3 a tag query on an unbound tray opens a walk-in order itself.
  int WorkMode() const override { return 3; }
  json::object Query(const std::string& tag) {
    return Call(DeviceUsersQuery,
                json::serialize(json::object{{"token", token_}, {"tag", tag}, {"cid", ""}, {"iccode", ""}}));
  }
  json::object Confirm(const std::string& orderid, const std::string& paymoney, const std::string& tradeno,
                       const std::string& paytime = "2026-12-09 12:01:02") {
    // paymoney is spliced in without quotes, so it arrives as a JSON number, including -1.
    // paymethod 3 and platno 7 are fixed.
    return Call(DeviceOrderConfirm, "{\"token\":\"" + token_ + "\",\"orderid\":\"" + orderid +
                                        "\",\"paymethod\":3,\"paymoney\":" + paymoney + ",\"tradeno\":\"" + tradeno +
                                        "\",\"platno\":7,\"offline\":0,\"paytime\":\"" + paytime + "\"}");
  }
  // A walk-in order for kTag1 holding `sum`; its number.
  std::string OpenWithSum(const std::string& sum) {
    // After Reset the walk-in opened here is the only order, so the select returns it.
    Query(kTag1);
    const std::string orderid = Scalar("select orderid from t_s_order_active");
    Exec("update t_s_order_active set moneysum = " + sum + " where orderid = '" + orderid + "'");
    ctx_->FOrderActives->LoadFromDB();
    return orderid;
  }
};

TEST_F(PayAtEndTest, WalkInOpensOnceAndTheLinkFindsTheSameOrder) {
  // The first query opens the walk-in. Its name is a fixed prefix plus the last two characters of
  // the order id, and its binding is stored with recognizemethod 4.
  const json::object first = Query(kTag1);
  EXPECT_EQ(Text(first, "subcode"), "00");
  const std::string orderid = Scalar("select orderid from t_s_order_active");
  EXPECT_EQ(Text(first, "name"), "临客" + orderid.substr(orderid.size() - 2));
  EXPECT_EQ(Scalar("select recognizemethod from t_s_user_active"), "4");
  // A second query reuses that order: same name, still one row.
  const json::object second = Query(kTag1);
  EXPECT_EQ(Text(second, "name"), Text(first, "name"));
  EXPECT_EQ(Rows("select count(*) from t_s_order_active"), 1);

  // The terminal link (0x73) then HTTP for another tray: one order.
  link::AccountRequest rq;
  rq.posid = "1";
  rq.tag = kTag2;
  // A binding made over the terminal link carries recognizemethod 0. The HTTP query that follows
  // finds that order and opens no second one, and the order's cid is the tag itself.
  ASSERT_TRUE(link::RespondAccountInfo(link::LinkContextOf(*ctx_), rq, link::kStateOk));
  EXPECT_EQ(Scalar("select recognizemethod from t_s_user_active where tag = '" + std::string(kTag2) + "'"), "0");
  EXPECT_EQ(Text(Query(kTag2), "subcode"), "00");
  EXPECT_EQ(Rows("select count(*) from t_s_order_active where cid = '" + std::string(kTag2) + "'"), 1);

  // Pay-at-end terminals count in fen.
  Exec("update t_s_order_active set moneysum = 12.5 where orderid = '" + orderid + "'");
  ctx_->FOrderActives->LoadFromDB();
  // 12.5 yuan is reported as 1250 fen.
  EXPECT_EQ(Num(Query(kTag1).at("payingamount")), 1250);
}

TEST_F(PayAtEndTest, OrderQueryListsTheLines) {
  const std::string orderid = OpenWithSum("30");
  // A detail line whose ware code matches no dish is still listed, with a placeholder name.
  Exec(
      "insert into t_s_order_detail (detailid, orderid, posid, warescode, amount, unitprice, moneysum) values "
      "('ND1', '" +
      orderid + "', '1', 'NOSUCHDISH', 0.5, 60, 30)");
  const json::object a = Call(DeviceOrderQuery, "{\"token\":\"" + token_ + "\",\"tag\":\"" + kTag1 + "\"}");
  ASSERT_EQ(Text(a, "subcode"), "00");
  const json::object& v = a.at("values").as_object();
  EXPECT_EQ(Text(v, "orderid"), orderid);
  EXPECT_EQ(Num(v.at("moneysum")), 30);
  ASSERT_EQ(v.at("record").as_array().size(), 1u);
  EXPECT_EQ(Text(v.at("record").as_array()[0].as_object(), "waresname"), "未知");
  // kTag2 never had an order opened, so its query fails as not activated.
  EXPECT_EQ(Text(Call(DeviceOrderQuery, "{\"token\":\"" + token_ + "\",\"tag\":\"" + kTag2 + "\"}"), "submsg"),
            "失败[账户未激活]");
}

TEST_F(PayAtEndTest, ConfirmationCases) {
  struct Case {
    const char* name;
    std::string paymoney, paytime;
    bool release_first;  // released as not charged before the diner paid
    int confirmations;
    std::string subcode;
    // Worked example: paying 25 on a sum of 30 stores moneypaid 30, moneycons 25, moneyback 5 and
    // closes the order with discount 5. Paying 35 stores moneycons 35 and returns nothing.
    std::string pay;    // moneypaid|moneycons|moneyback|paytime of the payment rows (one line each)
    std::string order;  // sign|moneycons|moneydiscount
  } cases[] = {
      {"paid less", "25", "2026-12-09 12:01:02", false, 1, "00", "30|25|5|2026-12-09 12:01:02;", "1|25|5"},
      {"paid more", "35", "2026-12-09 12:01:02", false, 1, "00", "30|35|0|2026-12-09 12:01:02;", "1|35|0"},
      {"empty paytime", "30", "", false, 1, "00", "30|30|0|2000-01-01 00:00:00;", "1|30|0"},
      {"repeated", "30", "2026-12-09 12:01:02", false, 2, "00", "30|30|0|2026-12-09 12:01:02;", "1|30|0"},
      {"after release", "30", "2026-12-09 12:01:02", true, 1, "00", "30|30|0|2026-12-09 12:01:02;", "1|30|0"},
      {"negative", "-1", "2026-12-09 12:01:02", false, 1, "01", "", "0|0|0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    const std::string orderid = OpenWithSum("30");
    if (c.release_first) {
      // Releases the order without charge by copying the cached order, marking sign and sign_pay
      // 2, ending it in the table and deleting its binding. A later confirmation must still record
      // the payment and close the order with sign 1.
      auto o = *ctx_->FOrderActives->LocateByREQ(0, orderid);
      o.fsign = 2;
      o.fsign_pay = 2;
      ctx_->FOrderActives->EndOrderToDB(o);
      ctx_->FUserActives->DeleteToDB(*ctx_->FUserActives->LocateByREQ(0, orderid));
    }
    json::object a;
    for (int i = 0; i < c.confirmations; ++i) a = Confirm(orderid, c.paymoney, "TR-1", c.paytime);
    EXPECT_EQ(Text(a, "subcode"), c.subcode) << Text(a, "submsg");
    std::string pays;
    db::DataSet ds;
    db::GSQLConnPool().SQLQuery(
        "select moneypaid, moneycons, moneyback, CONVERT(VARCHAR(19), paytime, 120) as t from t_s_order_pay", {}, ds,
        false);
    for (size_t r = 0; r < ds.RecordCount(); ++r) {
      pays += ds.AsString(r, "moneypaid") + "|" + ds.AsString(r, "moneycons") + "|" + ds.AsString(r, "moneyback") +
              "|" + ds.AsString(r, "t") + ";";
    }
    EXPECT_EQ(pays, c.pay);
    EXPECT_EQ(Scalar("select sign || '|' || moneycons || '|' || moneydiscount from t_s_order_active"), c.order);
    if (c.subcode == "00") {
      // A successful confirmation removes the binding, and the answer's moneycons equals the
      // amount paid.
      EXPECT_EQ(Rows("select count(*) from t_s_user_active"), 0);
      EXPECT_EQ(Num(a.at("values").as_object().at("moneycons")), std::stod(c.paymoney));
    }
  }
}

// ---- gateway ----

class GatewayMoneyTest : public testing::GatewayTest {
 protected:
  std::string ExtraIni() const override { return "[OTHER]\ncMinBalace=10\niMultiTagMode=2\n"; }
  void SetUp() override {
    GatewayTest::SetUp();
    plat_ = std::make_shared<FakeAccounts>();
    ctx_->FacePay = plat_;
    token_ = DemoToken();
  }
  testing::GatewayReply Bind(const std::string& cid, const std::string& tag, const std::string& drop = "") {
    // Reuses the device body but drops its token, since the gateway token goes to Request, and
    // adds the posid the gateway requires.
    json::object o = json::parse(BindBiz("", cid, tag, drop)).as_object();
    o.erase("token");
    o["posid"] = "9";
    return Call(UsersBind, Request(json::serialize(o), token_));
  }
  std::shared_ptr<FakeAccounts> plat_;
  std::string token_;
};

TEST_F(GatewayMoneyTest, BindingAnswers) {
  // N3's reply holds 9.99, below the minimum of 10, so its bind meets the balance answer 8001.
  plat_->replies["N3"] = R"({"name":"a","cert_no":"b","cardMoney":9.99,"cardstate":0})";
  struct Case {
    const char* name;
    std::string cid, tag, drop;
    std::string code, msg;
    bool has_order;
  } cases[] = {
      {"bound", "N1", kTag1, "", "9000", "绑定成功", true},
      {"repeated", "N1", kTag1, "", "9000", "绑定成功", true},
      {"account holds a tray", "N1", kTag2, "", "9001", "此账户已有绑定的托盘标签", false},
      {"balance", "N3", kTag2, "", "8001", "余额不足", false},
      {"member missing", "N2", kTag2, "mobile", "9001", "缺少参数:mobile;", false},
      {"tag not registered", "N2", kUnknownTag, "", "9001", "托盘标签未入库", false},
  };
  // The cases share state in order, so repeated sees the binding from bound. The gateway answers a
  // repeat with the same code and message as a first bind.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::GatewayReply r = Bind(c.cid, c.tag, c.drop);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.msg, c.msg);
    EXPECT_EQ(r.data.is_object() && r.data.as_object().contains("orderid"), c.has_order);
  }
  // Only N1's binding survives the cases, so both counts are 1. The gateway returns them as
  // integers, not strings.
  const testing::GatewayReply n = Call(UsersQueryNumber, Request("{}", token_));
  EXPECT_EQ(n.code, "9000");
  EXPECT_EQ(n.data.as_object().at("number_all").as_int64(), 1);
  EXPECT_EQ(n.data.as_object().at("number_Curr").as_int64(), 1);
  EXPECT_EQ(n.data.as_object().at("offline").as_int64(), 0);
  // With no current meal code, binding is refused and the order count stays 1.
  GCurrMealCode().Set("");
  EXPECT_EQ(Bind("N2", kTag2).msg, "餐段外系统停用");
  EXPECT_EQ(Query("select count(*) as n from t_s_order_active").AsInteger(0, "n"), 1);
}

TEST_F(GatewayMoneyTest, PersonLookups) {
  plat_->offline = true;  // the stored account stays as it is
  // Offline, the stored demo account binds without a refresh from the platform.
  ASSERT_EQ(Bind("10000002", kTag1).code, "9000");
  struct Case {
    const char* name;
    std::string tag, cid, iccode;
    std::string code, msg, usertype, permit, person_name, sex;
  } cases[] = {
      {"tag", kTag1, "", "", "9000", "SUCCESS", "2", "1", "李娜", "2"},
      {"tag before cid", kTag1, "10000001", "", "9000", "SUCCESS", "2", "1", "李娜", "2"},
      {"cid", "", "10000002", "", "9000", "SUCCESS", "2", "1", "李娜", "2"},
      {"card code", "", "", "3A7F0002", "9000", "SUCCESS", "2", "1", "李娜", "2"},
      {"manager", kManagerTag, "", "", "9000", "SUCCESS", "1", "1", "王建国", "0"},
      {"nobody", kTag2, "", "", "9001", "No Person", "0", "0", "", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::GatewayReply r = Call(
        UsersQuery,
        Request(json::serialize(json::object{{"posid", "9"}, {"tag", c.tag}, {"cid", c.cid}, {"iccode", c.iccode}}),
                token_));
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.msg, c.msg);
    ASSERT_TRUE(r.data.is_object());
    const json::object& o = r.data.as_object();
    EXPECT_EQ(o.at("usertype").as_string(), c.usertype);
    EXPECT_EQ(o.at("permit").as_string(), c.permit);
    EXPECT_EQ(o.at("name").as_string(), c.person_name);
    EXPECT_EQ(o.at("sex").as_string(), c.sex);
  }
}

class GatewayPayAtEndTest : public GatewayMoneyTest {
 protected:
  int WorkMode() const override { return 3; }
};

TEST_F(GatewayPayAtEndTest, ConfirmationAnswersAndRetries) {
  link::AccountRequest rq;
  rq.posid = "1";
  rq.tag = kTag1;
  // The order is opened through the terminal link in work mode 3, not through HTTP.
  ASSERT_TRUE(link::RespondAccountInfo(link::LinkContextOf(*ctx_), rq, link::kStateOk));
  const std::string orderid = Query("select orderid from t_s_order_active").AsString(0, "orderid");
  const std::string biz = "{\"posid\":\"9\",\"orderid\":\"" + orderid +
                          "\",\"paymethod\":1,\"paymoney\":0,\"tradeno\":\"T9\",\"platno\":1,\"offline\":0,"
                          "\"paytime\":\"2026-12-09 12:00:00\"}";
  // The same body sent twice answers 9000 with the order id both times, but only one payment row
  // is written.
  for (int i = 0; i < 2; ++i) {
    const testing::GatewayReply r = Call(OrderConfirm, Request(biz, token_));
    EXPECT_EQ(r.code, "9000");
    EXPECT_EQ(r.data.as_object().at("orderid").as_string(), orderid);
  }
  EXPECT_EQ(Query("select count(*) as n from t_s_order_pay").AsInteger(0, "n"), 1);
  const testing::GatewayReply none = Call(
      OrderConfirm, Request("{\"posid\":\"9\",\"orderid\":\"NOX\",\"paymethod\":1,\"paymoney\":0,\"tradeno\":\"T\","
                            "\"platno\":1,\"offline\":0,\"paytime\":\"\"}",
                            token_));
  // For an unknown order id, code 9001 names the id and the data carries an empty orderid.
  EXPECT_EQ(none.code, "9001");
  EXPECT_EQ(none.msg, "订单[NOX]不存在");
  EXPECT_EQ(none.data.as_object().at("orderid").as_string(), "");
  const testing::GatewayReply q = Call(OrderQuery, Request("{\"tag\":\"x\"}", token_));
  // A missing posid is reported by member name before the tag is looked at.
  EXPECT_EQ(q.msg, "缺少参数:posid;");
}

}  // namespace
}  // namespace brivel::api
