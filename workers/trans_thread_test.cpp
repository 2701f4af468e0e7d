/*
 * Drives TTransThread one turn at a time under a ManualClock, against a test database, with
 * FakePay in place of the face platform. Each test opens orders and their bindings through the
 * caches, builds a thread with Make and runs DayThenPeriod, which is the day change followed by
 * one periodic turn. It then reads the resulting rows back with One and Count. FakePay counts
 * every call in calls but adds a trade number to its ledger only once, so a second charge attempt
 * shows as an extra call and never as a second ledger entry.
 */
#include "workers/trans_thread.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/clock.h"
#include "base/striped_locks.h"
#include "cache/order_details.h"
#include "cache/stocks.h"
#include "cache/testing/test_db.h"
#include "cache/user_bases.h"

namespace brivel::workers {
namespace {

namespace fs = std::filesystem;

// A face platform whose ledger keeps one entry per trade number charged, as
// the real one does (a repeated trade number is answered, not charged again).
class FakePay final : public FacePayPort {
 public:
  // offline is returned by Offline(); code 0 accepts a charge, and any other code refuses it and
  // leaves the ledger untouched.
  bool offline = false;
  int code = 0;
  int calls = 0;
  std::vector<AgreementPayRequest> ledger;
  // Runs after the result is built, whether the charge was accepted or not; a test uses it to take
  // the database down between the charge and the completion of the payment row.
  std::function<void()> after_charge;

  bool Offline() const override { return offline; }
  bool CheckUser(const std::string&, std::string&) override { return false; }
  AgreementPayResult AgreementPay(const AgreementPayRequest& rq) override {
    ++calls;
    AgreementPayResult r;
    r.code = code;
    r.msg = code == 0 ? "ok" : "refused";
    if (code == 0) {
      bool seen = false;
      // A trade number already in the ledger is answered again with the same platform time, "PT-"
      // trade number and balance, but it is not appended, so ledger.size() counts distinct
      // charges.
      for (const auto& l : ledger) seen = seen || l.term_trade_no == rq.term_trade_no;
      if (!seen) ledger.push_back(rq);
      r.plat_time = "2026-12-09 12:00:05";
      r.trade_no = "PT-" + rq.term_trade_no;
      // Settlement stores this balance on the user, which is why SettlesOnlyFromTheIdleDelayOn
      // expects 77 where the user started with 50.
      r.balance = Currency::FromInt(77);
    }
    if (after_charge) after_charge();
    return r;
  }
};

class TransThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Work mode 2 settles bindings idle for iDelayPayTime (10 minutes); iDelayClearTime (5
    // minutes) matters only in work mode 3.
    para_.iWorkMode = 2;
    para_.iDelayPayTime = 10;
    para_.iDelayClearTime = 5;
    // -1 is the unset definite amount, so the order sum is charged; PaymentCases writes the same
    // value as -100 cents.
    para_.cPayDefiniteValue = Currency::FromInt(-1);
    para_.sDeviceSN = "SN-1";
    // The only user, C1, starts with balance 50. It is loaded into users_ so that balance changes
    // can be read back through LocateByREQ.
    db_.Exec("insert into t_s_user_base (cid, name, sex, balance, state) values ('C1', 'Ann', 1, 50.00, 0)");
    ASSERT_TRUE(users_.LoadFromDB());
  }

  std::unique_ptr<TTransThread> Make(FacePayPort* plat) {
    TransContext c;
    c.para = &para_;
    c.user_bases = &users_;
    c.user_actives = &actives_;
    c.order_actives = &orders_;
    c.order_details = &details_;
    c.order_pays = &pays_;
    c.stocks = &stocks_;
    c.plat = plat;
    c.log_folder = db_.folder() / "log";
    c.dump_folder = db_.folder() / "dump";
    // The lambda reads date_ on every call, so the day the thread sees follows any later
    // assignment to date_.
    c.current_date = [this] { return date_; };
    return std::make_unique<TTransThread>(false, std::move(c));
  }

  // An open order of `sum` for `cid`, its binding last used `idle_s` seconds ago.
  void Open(const std::string& orderid, const std::string& cid, Currency sum, int64_t idle_s,
            const std::string& meal = "3_2") {
    cache::Tt_s_order_activeItem o;
    o.forderid = orderid;
    o.fcid = cid;
    o.fmealid = meal;
    o.fmoneysum = sum;
    o.frecordcount = 1;
    ASSERT_TRUE(orders_.InsertToDB(o));
    cache::Tt_s_user_activeItem a;
    a.forderid = orderid;
    a.fcid = cid;
    a.ftag = "T-" + orderid;
    a.frecognizemethod = 5;
    // Both times lie idle_s seconds before the ManualClock's reading, because ScopedClock makes
    // Clock() return clock_.
    a.fbindingtime = a.flasttime = Clock().Now().AddSeconds(-idle_s);
    ASSERT_TRUE(actives_.InsertToDB(a));
  }

  // The first turn runs the day change; the next one, 30 s later, the periodic work.
  void DayThenPeriod(TTransThread& t) {
    // day_done_ starts empty, so the first turn always treats date_ as a new day and returns
    // kDayDoneSleepMs.
    EXPECT_EQ(t.Turn(), TTransThread::kDayDoneSleepMs);
    // Moving the clock just past kPeriodMs makes the 30 s settlement period due on the next turn.
    clock_.Advance(TTransThread::kPeriodMs + 1);
    EXPECT_EQ(t.Turn(), TTransThread::kTurnSleepMs);
  }

  // The first column of the first row ("<none>" without a row), selected "as v".
  std::string One(const std::string& sql) {
    const db::DataSet ds = db_.Query(Named(sql));
    return ds.RecordCount() == 0 ? "<none>" : ds.AsString(0, "v");
  }
  // Reads row 0 without checking for one, so it is meant for aggregates such as count(*), which
  // always return a row.
  int64_t Count(const std::string& sql) { return db_.Query(Named(sql)).AsInteger(0, "v"); }
  // Inserts " as v" before the first " from ", e.g. "select sign from t" becomes "select sign as v
  // from t"; the select list itself must not contain " from ".
  static std::string Named(const std::string& sql) {
    const size_t from = sql.find(" from ");
    return sql.substr(0, from) + " as v" + sql.substr(from);
  }

  cache::testing::TestDatabase db_;
  // 2026-12-09 12:30, which matches date_.
  ManualClock clock_{DateTime::Encode(2026, 12, 9, 12, 30)};
  ScopedClock scope_{clock_};
  TRunPara para_;
  cache::Tt_s_user_bases users_;
  cache::Tt_s_user_actives actives_;
  cache::Tt_s_order_actives orders_;
  cache::Tt_s_order_details details_;
  cache::Tt_s_order_pays pays_;
  cache::TStocks stocks_;
  FakePay plat_;
  std::string date_ = "2026-12-09";
};

TEST_F(TransThreadTest, SettlesOnlyFromTheIdleDelayOn) {
  // Settlement runs about 30 s after Open, so 569 s of idle becomes 599 s (9:59), below the 10
  // minutes. NO2's 570 s becomes 600 s, exactly 10:00, and is charged, so the delay counts as
  // reached when it is equal.
  Open("NO1", "C1", Currency::FromCents(1230), 9 * 60 + 59 - 30);  // 9:59 idle when settlement runs
  Open("NO2", "C1", Currency::FromCents(1230), 10 * 60 - 30);      // 10:00
  auto t = Make(&plat_);
  DayThenPeriod(*t);
  EXPECT_EQ(One("select sign from t_s_order_active where orderid = 'NO1'"), "0");
  EXPECT_EQ(One("select sign from t_s_order_active where orderid = 'NO2'"), "1");
  ASSERT_EQ(plat_.ledger.size(), 1u);
  EXPECT_EQ(plat_.ledger[0].term_trade_no, "NO2");
  EXPECT_EQ(plat_.ledger[0].amount, Currency::FromCents(1230));
  // The row is uploaded (1), its recno is the platform's trade number "PT-NO2", and it is not
  // offline.
  EXPECT_EQ(One("select upload || '|' || recno || '|' || offline from t_s_order_pay where orderid = 'NO2'"),
            "1|PT-NO2|0");
  EXPECT_EQ(One("select sign_pay || '|' || moneycons from t_s_order_active where orderid = 'NO2'"), "1|12.3");
  EXPECT_EQ(Count("select count(*) from t_s_user_active where orderid = 'NO2'"), 0);
  EXPECT_EQ(users_.LocateByREQ(0, "C1")->fbalance, Currency::FromInt(77));
}

TEST_F(TransThreadTest, PaymentCases) {
  struct Case {
    const char* name;
    bool offline;
    // Currency::FromCents(-100) is the same -1 that SetUp writes as unset.
    int64_t definite_cents;  // cPayDefiniteValue; -100 = unset
    // Raw units are ten-thousandths: 123000 is 12.30, and 40 is 0.004.
    int64_t sum_raw;         // order sum, raw Currency
    int calls;
    const char* pay;    // upload|offline|recno|moneypaid|moneycons|moneyback, or <none>
    const char* order;  // sign|valid|sign_pay|moneydiscount
  } cases[] = {
      {"offline", true, -100, 123000, 0, "0|1||12.3|12.3|0", "1|1|0|0"},
      {"definite 5.00 on 12.30", false, 500, 123000, 1, "1|0|PT-NO1|12.3|5|7.3", "1|1|1|7.3"},
      {"0.004 is nothing", false, -100, 40, 0, "<none>", "2|0|1|0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Tables, caches and the fake are reset so that no row or ledger entry from an earlier case is
    // read by One.
    db_.Exec("delete from t_s_order_pay");
    db_.Exec("delete from t_s_order_active");
    db_.Exec("delete from t_s_user_active");
    actives_.Clear();
    orders_.Clear();
    plat_.calls = 0;
    plat_.ledger.clear();
    plat_.offline = c.offline;
    para_.cPayDefiniteValue = Currency::FromCents(c.definite_cents);
    // One hour idle, well past the 10-minute delay, so every case settles on the periodic turn.
    Open("NO1", "C1", Currency::FromRaw(c.sum_raw), 3600);
    auto t = Make(&plat_);
    DayThenPeriod(*t);
    EXPECT_EQ(plat_.calls, c.calls);
    EXPECT_EQ(One("select upload || '|' || offline || '|' || ifnull(recno, '') || '|' || moneypaid || '|' || "
                  "moneycons || '|' || moneyback from t_s_order_pay"),
              c.pay);
    EXPECT_EQ(One("select sign || '|' || valid || '|' || sign_pay || '|' || moneydiscount from t_s_order_active"),
              c.order);
    EXPECT_EQ(Count("select count(*) from t_s_user_active"), 0);
  }
}

TEST_F(TransThreadTest, MealOnceChargesOnlyTheFirstOrderOfTheMeal) {
  para_.iMealPayOnce = 1;
  // NO0 is today's order for meal 3_2, already closed and paid 8.
  db_.Exec(
      "insert into t_s_order_active (orderid, cid, createtime, endtime, mealid, moneysum, moneycons, sign) "
      "values ('NO0', 'C1', '2026-12-09 11:40:00', '2026-12-09 11:50:00', '3_2', 8, 8, 1)");
  Open("NO1", "C1", Currency::FromInt(9), 3600);
  Open("NO9", "C1", Currency::FromInt(7), 3600, "");  // no meal code: charged on its own
  auto t = Make(&plat_);
  DayThenPeriod(*t);
  // NO1 shares NO0's meal, so with iMealPayOnce it is not charged: its row has upload 2, recno NO0
  // (the order that paid the meal) and moneycons 0.
  EXPECT_EQ(One("select upload || '|' || recno || '|' || moneycons from t_s_order_pay where orderid = 'NO1'"),
            "2|NO0|0");
  EXPECT_EQ(One("select sign_pay || '|' || sign from t_s_order_active where orderid = 'NO1'"), "1|1");
  ASSERT_EQ(plat_.ledger.size(), 1u);
  // NO9 has an empty meal code, so it is the only order sent to the platform.
  EXPECT_EQ(plat_.ledger[0].term_trade_no, "NO9");
}

TEST_F(TransThreadTest, ALostPaymentWriteNeverChargesAgain) {
  Open("NO1", "C1", Currency::FromInt(20), 3600);
  // The platform accepts the charge and the database then goes down, so the payment row cannot be
  // completed.
  plat_.after_charge = [this] { db_.GoDown(); };  // charged, then the row cannot be completed
  auto t = Make(&plat_);
  DayThenPeriod(*t);
  plat_.after_charge = nullptr;
  db_.ComeBack();
  // The row stays kPayCharging and the order stays open.
  EXPECT_EQ(One("select upload from t_s_order_pay where orderid = 'NO1'"), std::to_string(kPayCharging));
  EXPECT_EQ(One("select sign from t_s_order_active where orderid = 'NO1'"), "0");

  // On the next periodic turn the thread finds the kPayCharging row, so it closes the order and
  // unbinds without calling the platform again.
  clock_.Advance(TTransThread::kPeriodMs + 1);
  t->Turn();
  EXPECT_EQ(plat_.calls, 1);
  EXPECT_EQ(plat_.ledger.size(), 1u);
  EXPECT_EQ(Count("select count(*) from t_s_order_pay where orderid = 'NO1'"), 1);
  // Left claimed for the platform thread, which repeats the same trade number.
  EXPECT_EQ(One("select upload || '|' || recno from t_s_order_pay where orderid = 'NO1'"),
            std::to_string(kPayCharging) + "|NO1");
  EXPECT_EQ(One("select sign from t_s_order_active where orderid = 'NO1'"), "1");
  EXPECT_EQ(Count("select count(*) from t_s_user_active"), 0);
}

TEST_F(TransThreadTest, AnOrderClosedElsewhereIsNotChargedOnlyUnbound) {
  Open("NO1", "C1", Currency::FromInt(20), 3600);
  // The order is closed directly in the database and the cache is reloaded, so the thread sees
  // sign 1 when it takes the order's stripe.
  db_.Exec("update t_s_order_active set sign = 1 where orderid = 'NO1'");
  ASSERT_TRUE(orders_.LoadFromDB());
  auto t = Make(&plat_);
  DayThenPeriod(*t);
  EXPECT_EQ(plat_.calls, 0);
  EXPECT_EQ(Count("select count(*) from t_s_order_pay"), 0);
  EXPECT_EQ(Count("select count(*) from t_s_user_active"), 0);
}

TEST_F(TransThreadTest, NoPlatformSettlesOffline) {
  Open("NO1", "C1", Currency::FromInt(20), 3600);
  auto t = Make(nullptr);
  DayThenPeriod(*t);
  // With no platform, the row is written as offline (1) and not uploaded (0).
  EXPECT_EQ(One("select upload || '|' || offline from t_s_order_pay"), "0|1");
  EXPECT_EQ(One("select sign from t_s_order_active"), "1");
}

TEST_F(TransThreadTest, WorkModeOneOnlyKeepsHouse) {
  para_.iWorkMode = 1;
  Open("NO1", "C1", Currency::FromInt(20), 3600);
  auto t = Make(&plat_);
  DayThenPeriod(*t);
  // Work mode 1 neither settles nor releases: the order stays open and its binding remains.
  EXPECT_EQ(One("select sign from t_s_order_active"), "0");
  EXPECT_EQ(Count("select count(*) from t_s_user_active"), 1);
  EXPECT_EQ(t->LoopCount(), 1u);
}

TEST_F(TransThreadTest, WorkModeThreeReleasesIdleTraysWithoutCharging) {
  para_.iWorkMode = 3;
  // In mode 3, 300 s of idle becomes about 330 s at the periodic turn, past the 5-minute
  // iDelayClearTime. NO2 reaches only about 90 s, so it stays open and bound.
  Open("NO1", "C1", Currency::FromInt(20), 5 * 60);
  Open("NO2", "C1", Currency::FromInt(20), 60);
  auto t = Make(&plat_);
  DayThenPeriod(*t);
  EXPECT_EQ(plat_.calls, 0);
  EXPECT_EQ(One("select sign || '|' || valid || '|' || sign_pay || '|' || sign_detail || '|' || moneycons from "
                "t_s_order_active where orderid = 'NO1'"),
            "2|0|2|2|0");
  EXPECT_EQ(One("select sign from t_s_order_active where orderid = 'NO2'"), "0");
  EXPECT_EQ(Count("select count(*) from t_s_user_active"), 1);
}

TEST_F(TransThreadTest, DayChangeMovesReloadsAndPurgesWhileSettlementGoesOn) {
  // Yesterday's finished order, today's open one.
  db_.Exec(
      "insert into t_s_order_active (orderid, cid, createtime, endtime, mealid, moneysum, moneycons, sign, "
      "sign_pay, sign_detail) values ('NO0', 'C1', '2026-12-08 12:00:00', '2026-12-08 12:10:00', '2_2', 8, 8, "
      "1, 1, 1)");
  Open("NO1", "C1", Currency::FromInt(20), 3600);
  fs::create_directories(db_.folder() / "log");
  fs::create_directories(db_.folder() / "dump");
  const fs::path old_log = db_.folder() / "log" / "SYS_old.log";
  const fs::path old_dump = db_.folder() / "dump" / "tags_old.txt";
  for (const auto& p : {old_log, old_dump}) std::ofstream(p) << "x";
  // The file times are the real ones: stand 16 days after them, then yesterday's order is "earlier".
  clock_.Set(SystemClock().Now().AddDays(16));
  date_ = clock_.Now().Format("yyyy-mm-dd");
  // NO0's creation time is set to the day before the new clock, so the day change moves it to
  // t_s_order_active_his and the reload drops it from the cache.
  db_.Exec("update t_s_order_active set createtime = ? where orderid = 'NO0'", {clock_.Now().AddDays(-1)});
  // With the table gone, PurgeLinks fails on every attempt.
  db_.Exec("drop table T_B_RfidLink");  // the link purge keeps failing

  auto t = Make(&plat_);
  EXPECT_EQ(t->Turn(), TTransThread::kDayDoneSleepMs);
  EXPECT_EQ(Count("select count(*) from t_s_order_active_his where orderid = 'NO0'"), 1);
  EXPECT_FALSE(orders_.LocateByREQ(0, "NO0"));
  EXPECT_TRUE(orders_.LocateByREQ(0, "NO1"));
  EXPECT_FALSE(fs::exists(old_log));
  EXPECT_FALSE(fs::exists(old_dump));

  // Settlement goes on although the purge still fails.
  Open("NO2", "C1", Currency::FromInt(5), 3600);
  clock_.Advance(TTransThread::kPeriodMs + 1);
  EXPECT_EQ(t->Turn(), TTransThread::kTurnSleepMs);
  EXPECT_EQ(One("select sign from t_s_order_active where orderid = 'NO2'"), "1");
}

}  // namespace
}  // namespace brivel::workers
