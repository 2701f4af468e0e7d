// The five stored procedures, called through the pool as the service calls
// them: the C++ bodies on SQLite and the server-side procedures of mysql.sql
// on MariaDB must keep the same contract.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <mutex>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "db/testing/schema_testing.h"

namespace brivel::db {
namespace {

using testing::ContractBackend;
using testing::ContractDatabase;

// This is the pattern the SQLite bodies write stamps in. The createtime values inserted below use
// it, so they compare with the day text the procedure passes.
constexpr std::string_view kStamp = "yyyy-mm-dd hh:nn:ss.zzz";

// Each test runs once per backend listed in the instantiation at the end, against the new
// ContractDatabase and pool that SetUp makes.
class ProceduresTest : public ::testing::TestWithParam<ContractBackend> {
 protected:
  void SetUp() override {
    if (GetParam() == ContractBackend::kSqlite) {
      // The SQLite bodies read the service clock; the servers read their own.
      clock_.emplace(DateTime::Encode(2024, 1, 15, 11, 30, 0, 250));
      scoped_clock_.emplace(*clock_);
    }
    // Calls can come from several threads at once (the order-number test uses 16), hence the lock.
    // Only the first five messages are kept for failure output.
    GSQLPoolLog().SetObserver([this](int, std::string_view msg) {
      std::lock_guard lock(errors_mu_);
      if (errors_.size() < 5) errors_.emplace_back(msg);
    });
    db_ = std::make_unique<ContractDatabase>(GetParam());
    // An ASSERT in SetUp ends the test here when the database could not be set up, with its error
    // as the message.
    ASSERT_TRUE(db_->ok()) << db_->error();
    pool_ = db_->MakePool();
    // now_ is the reference time: the fixed clock on SQLite, and the server's own GETDATE() on
    // MariaDB, read once the pool exists.
    if (clock_) {
      now_ = clock_->Now();
    } else {
      DataSet ds;
      ASSERT_TRUE(pool_->SQLQuery("SELECT GETDATE() AS fNow", {}, ds, false));
      ASSERT_EQ(ds.RecordCount(), 1u);
      now_ = ds.AsDateTime(0, "fNow");
    }
  }

  // The observer captures this, so it is cleared before the fixture goes away.
  void TearDown() override { GSQLPoolLog().SetObserver(nullptr); }

  // The first errors the pool logged, for failure messages.
  std::string Errors() {
    std::lock_guard lock(errors_mu_);
    std::string out;
    for (const auto& e : errors_) out += e + "\n";
    return out;
  }

  bool sqlite() const { return GetParam() == ContractBackend::kSqlite; }

  // Returns the procedure's @Ret. A failed call is recorded, but the test goes on with whatever
  // ret then holds.
  std::string Call(std::string_view proc, const std::vector<NamedParam>& in) {
    std::string ret;
    EXPECT_TRUE(pool_->SQLExecPro(proc, in, ret, true, false)) << proc;
    return ret;
  }

  DataSet Query(std::string_view sql, const Params& params = {}) {
    DataSet ds;
    EXPECT_TRUE(pool_->SQLQuery(sql, params, ds, false)) << sql;
    return ds;
  }

  // An ASSERT here returns only from this helper, so the calling test goes on after a failed
  // statement.
  void Exec(std::string_view sql, const Params& params) { ASSERT_TRUE(pool_->SQLExec(sql, params, false)) << sql; }

  // Declared first so that the pool goes before the clock it reads.
  std::optional<ManualClock> clock_;
  // It is made from *clock_ and declared after it, so it is destroyed first.
  std::optional<ScopedClock> scoped_clock_;
  std::unique_ptr<ContractDatabase> db_;
  std::unique_ptr<TSQLConnPool> pool_;
  // Exact stamps are compared against now_ only on SQLite, where it is the fixed clock's time.
  DateTime now_;
  std::mutex errors_mu_;
  std::vector<std::string> errors_;
};

// 16 threads each take 125 numbers from each of two series, 2000 per series. Sorted, each series
// must be exactly 1..2000, so a number handed out twice or skipped fails the test.
TEST_P(ProceduresTest, NewOrderIdHandsOutEveryNumberOfASeriesOnce) {
  constexpr int kThreads = 16;
  constexpr int kCalls = 125;
  const std::string keys[] = {"NO20240115", "ND20240115"};

  // Each thread collects into its own vectors and merges them under the mutex only once, at its
  // end.
  std::vector<std::vector<int64_t>> got(std::size(keys));
  std::mutex got_mu;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      std::vector<std::vector<int64_t>> mine(std::size(keys));
      for (int i = 0; i < kCalls; ++i) {
        for (size_t k = 0; k < std::size(keys); ++k) {
          std::string ret;
          int64_t n = 0;
          // A failed call, or a @Ret that is not an integer, counts as a failure and adds no
          // number.
          if (!pool_->SQLExecPro("UP_NewOrderID", {{"@Key", keys[k]}}, ret, true, false) ||
              std::from_chars(ret.data(), ret.data() + ret.size(), n).ec != std::errc()) {
            ++failures;
            continue;
          }
          mine[k].push_back(n);
        }
      }
      std::lock_guard lock(got_mu);
      for (size_t k = 0; k < std::size(keys); ++k) got[k].insert(got[k].end(), mine[k].begin(), mine[k].end());
    });
  }
  for (auto& t : threads) t.join();

  EXPECT_EQ(failures.load(), 0) << Errors();
  std::vector<int64_t> expected(kThreads * kCalls);
  std::iota(expected.begin(), expected.end(), 1);
  for (size_t k = 0; k < std::size(keys); ++k) {
    std::sort(got[k].begin(), got[k].end());
    EXPECT_EQ(got[k], expected) << keys[k];
  }
  // A new series starts again at 1.
  EXPECT_EQ(Call("UP_NewOrderID", {{"@Key", "PI20240116"}}), "1");
}

TEST_P(ProceduresTest, SetRfidLinkJoinsTheCallersTransaction) {
  // A batch of links in one transaction: all of it is kept or none, and the
  // journal's mark row moves with it.
  const auto link = [](const char* uid) {
    return std::vector<NamedParam>{{"@POSID", "101"},
                                   {"@UID", uid},
                                   {"@DishID", "100101"},
                                   {"@UnitPrice", Currency::FromInt(68)},
                                   {"@Measure", Currency::FromRaw(3500)},
                                   {"@TotalPrice", Currency::FromRaw(238000)},
                                   {"@Type", 0}};
  };
  // The mark row starts at 0 and is committed outside the transactions below.
  Exec("INSERT INTO t_s_job_mark (fName, fSeq) VALUES (?, 0)", {"tag_link:test"});
  // The && chain stops at the first false step. With fail_at_end, the last statement names a table
  // that does not exist, so the batch fails after all its other writes.
  const auto batch = [&](bool fail_at_end) {
    return pool_->RunTransaction("test", [&](DbTransaction& tx) {
      std::string ret;
      return tx.ExecPro("SP_SetRFIDLink", link("E004015000000001"), ret, true) && ret == "0" &&
             tx.ExecPro("SP_SetRFIDLink", link("E004015000000002"), ret, true) && ret == "0" &&
             tx.Exec("UPDATE t_s_job_mark SET fSeq = ? WHERE fName = ?", {int64_t{2}, "tag_link:test"}) &&
             (!fail_at_end || tx.Exec("INSERT INTO no_such_table VALUES (1)", {}));
    });
  };
  // Nothing of either link, the board or the mark survives the failed batch, which shows that the
  // procedure's writes belonged to the caller's transaction.
  EXPECT_FALSE(batch(true));
  EXPECT_EQ(Query("SELECT fUID FROM T_B_RfidLink").RecordCount(), 0u);
  EXPECT_EQ(Query("SELECT fDishID FROM T_B_RfidBoard").RecordCount(), 0u);
  EXPECT_EQ(Query("SELECT fSeq FROM t_s_job_mark").Get(0, 0).AsInteger(), 0);

  EXPECT_TRUE(batch(false));
  EXPECT_EQ(Query("SELECT fUID FROM T_B_RfidLink").RecordCount(), 2u);
  // Both links book dish 100101 at terminal 101 on the same day, so a single board row counts two
  // sales.
  EXPECT_EQ(Query("SELECT fCount_Sale FROM T_B_RfidBoard").Get(0, 0).AsInteger(), 2);
  EXPECT_EQ(Query("SELECT fSeq FROM t_s_job_mark").Get(0, 0).AsInteger(), 2);
  // The connection is back to committing each call on its own.
  EXPECT_EQ(Call("SP_SetRFIDLink", link("E004015000000003")), "0");
  EXPECT_EQ(Query("SELECT fUID FROM T_B_RfidLink").RecordCount(), 3u);
}

TEST_P(ProceduresTest, SetRfidLinkStoresReplacesAndReleasesTheTraysLink) {
  constexpr const char* kTray = "E004015000000001";
  constexpr const char* kBowl = "E004015000000161";
  // type is optional so that a step can leave @Type out of the call entirely.
  struct Step {
    const char* what;
    std::optional<int> type;
    const char* posid;
    const char* uid;
    const char* dish;
    Currency unit, measure, total;
    const char* ret;
  };
  const Currency z;
  const Step steps[] = {
      {"first weighing stores the link", 0, "101", kTray, "100101", Currency::FromInt(68), Currency::FromRaw(3500),
       Currency::FromRaw(238000), "0"},
      {"a later weighing replaces it", 0, "102", kTray, "100102", Currency::FromInt(48), Currency::FromRaw(2000),
       Currency::FromRaw(96000), "1"},
      {"an item without dish is linked but not booked", 0, "102", kBowl, "000000", Currency::FromRaw(125000),
       Currency::FromInt(1), Currency::FromRaw(125000), "0"},
      {"a second tray at the same dish books a second sale", 0, "101", "E004015000000002", "100101",
       Currency::FromInt(68), Currency::FromRaw(1000), Currency::FromRaw(68000), "0"},
      {"no tag is refused", 0, "101", "", "100101", z, z, z, "2"},
      {"an unknown type is refused", 2, "101", kTray, "100101", z, z, z, "2"},
      {"a missing type is refused", std::nullopt, "101", kTray, "100101", z, z, z, "2"},
  };
  // The second weighing of the same tray replaces its link and returns "1". The 000000 bowl is
  // linked without a board row. An empty tag, type 2 and a missing type are all refused with "2".
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    std::vector<NamedParam> in = {{"@POSID", s.posid},    {"@UID", s.uid},         {"@DishID", s.dish},
                                  {"@UnitPrice", s.unit}, {"@Measure", s.measure}, {"@TotalPrice", s.total}};
    if (s.type) in.push_back({"@Type", *s.type});
    EXPECT_EQ(Call("SP_SetRFIDLink", in), s.ret);
  }

  DataSet links = Query(
      "SELECT fPOSID, fUID, fDishID, fUnitPrice, fMeasure, fTotalPrice, fDate FROM T_B_RfidLink "
      "ORDER BY fUID");
  // There are three links: the tray once (replaced, not doubled), the second tray and the bowl.
  // Ordered by fUID, kBowl's ...161 sorts after ...001 and ...002.
  ASSERT_EQ(links.RecordCount(), 3u);
  EXPECT_EQ(links.AsString(0, "fUID"), kTray);
  // Row 0 holds the values of the second weighing, not the first.
  EXPECT_EQ(links.AsString(0, "fPOSID"), "102");
  EXPECT_EQ(links.AsString(0, "fDishID"), "100102");
  EXPECT_EQ(links.AsCurrency(0, "fUnitPrice"), Currency::FromInt(48));
  EXPECT_EQ(links.AsCurrency(0, "fMeasure"), Currency::FromRaw(2000));
  EXPECT_EQ(links.AsCurrency(0, "fTotalPrice"), Currency::FromRaw(96000));
  EXPECT_EQ(links.AsString(2, "fUID"), kBowl);
  EXPECT_EQ(links.AsString(2, "fDishID"), "000000");
  // Server-side stamps come from the server clock, so they are checked exactly only on SQLite.
  if (sqlite()) {
    EXPECT_EQ(links.AsDateTime(0, "fDate"), now_);
  }

  // One row per terminal and dish for the day: a sale each, the surplus down.
  DataSet board = Query(
      "SELECT fDate, fPOSID, fDishID, fCount_Sale, fCount_Surplus FROM T_B_RfidBoard "
      "ORDER BY fPOSID, fDishID");
  struct BoardRow {
    const char* posid;
    const char* dish;
    int sale;
  } expected[] = {{"101", "100101", 2}, {"102", "100102", 1}};
  ASSERT_EQ(board.RecordCount(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(board.AsString(i, "fPOSID"), expected[i].posid);
    EXPECT_EQ(board.AsString(i, "fDishID"), expected[i].dish);
    EXPECT_EQ(board.AsInteger(i, "fCount_Sale"), expected[i].sale);
    EXPECT_EQ(board.AsInteger(i, "fCount_Surplus"), -expected[i].sale);
    if (sqlite()) {
      EXPECT_EQ(board.AsDateTime(i, "fDate"), now_.DatePart());
    }
  }

  // Releasing (as the tag release sends it): "0" once, then "1" for a tray
  // that has no link any more. The board keeps its sales.
  const std::vector<NamedParam> release = {{"@POSID", "0"},
                                           {"@UID", kTray},
                                           {"@DishID", "000000"},
                                           {"@UnitPrice", Currency()},
                                           {"@Measure", Currency::FromInt(1)},
                                           {"@TotalPrice", Currency()},
                                           {"@Type", 1}};
  // The first release deletes the tray's row and returns "0"; the second finds nothing and returns
  // "1".
  EXPECT_EQ(Call("SP_SetRFIDLink", release), "0");
  EXPECT_EQ(Call("SP_SetRFIDLink", release), "1");
  EXPECT_EQ(Query("SELECT fUID FROM T_B_RfidLink WHERE fUID = ?", {kTray}).RecordCount(), 0u);
  EXPECT_EQ(Query("SELECT fUID FROM T_B_RfidLink").RecordCount(), 2u);
  // Only the tray's link went: two links and both board rows remain.
  EXPECT_EQ(Query("SELECT fDishID FROM T_B_RfidBoard").RecordCount(), 2u);
}

TEST_P(ProceduresTest, OrderDoRecordMovesOnlyTheFinishedOrdersOfEarlierDays) {
  const DateTime today = now_.DatePart();
  // Each order gets one line and one payment, and moved says whether UP_Order_DoRecord must take
  // it to the history tables. NO-LASTMS, 1 ms before today's midnight, belongs to yesterday and
  // moves. NO-MIDNIGHT, at 00:00:00.000 today, stays, because only a createtime before today
  // counts. NO-VOID's sign 2 counts as finished, since the checks are for non-zero values.
  struct Order {
    const char* id;
    DateTime created;
    int sign, sign_pay, sign_detail;
    int face_upload;  // upload state of its face payment; -1: paid at the cashier
    bool moved;
  } orders[] = {
      {"NO-SETTLED", today.AddDays(-2).AddHours(12), 1, 1, 1, 1, true},
      {"NO-VOID", today.AddDays(-1).AddHours(12), 2, 2, 2, -1, true},
      {"NO-LASTMS", today.AddMs(-1), 1, 1, 1, 2, true},
      {"NO-OPEN", today.AddDays(-2).AddHours(12), 0, 0, 0, -1, false},
      {"NO-PAYPENDING", today.AddDays(-2).AddHours(12), 1, 0, 0, 0, false},
      {"NO-LINESPENDING", today.AddDays(-2).AddHours(12), 1, 1, 0, 1, false},
      {"NO-UPLOADWAITS", today.AddDays(-2).AddHours(12), 1, 1, 1, 0, false},
      {"NO-MIDNIGHT", today, 1, 1, 1, 1, false},
      {"NO-TODAY", now_, 1, 1, 1, 1, false},
  };
  for (const Order& o : orders) {
    // The same stamp text serves as createtime, endtime, paytime and uptime.
    const std::string created = o.created.Format(kStamp);
    Exec(
        "INSERT INTO t_s_order_active (orderid, cid, createtime, endtime, mealid, recordcount, moneysum, "
        "moneydiscount, moneycons, sign, valid, sign_pay, sign_detail, remarks) "
        "VALUES (?, '10000001', ?, ?, '1_2', 1, ?, 0, ?, ?, 1, ?, ?, '')",
        {o.id, created, created, Currency::FromInt(18), Currency::FromInt(18), o.sign, o.sign_pay, o.sign_detail});
    Exec(
        "INSERT INTO t_s_order_detail (detailid, orderid, posid, warescode, uuid, amount, unitprice, moneysum, "
        "moneydiscount, moneycons, inputmethod, inputinfo, remarks) "
        "VALUES (?, ?, '101', '100101', '', 0.25, 72, 18, 0, 18, 1, '', '')",
        {std::string("ND-") + o.id, o.id});
    // A face_upload of -1 writes a type 1 payment with upload 2; any other value writes a type 98
    // face payment with that upload value. Only upload 0 on a type 98 payment holds an order back,
    // as it does for NO-UPLOADWAITS.
    Exec(
        "INSERT INTO t_s_order_pay (payid, orderid, posid, paymentmethod, paymenttype, userid, offline, paytime, "
        "moneypaid, moneycons, moneyback, upload, uptime, recno, remarks) "
        "VALUES (?, ?, 'DEMO-HUB-01', 5, ?, '10000001', 0, ?, 18, 18, 0, ?, ?, '', '')",
        {std::string("PI-") + o.id, o.id, o.face_upload < 0 ? 1 : 98, created, o.face_upload < 0 ? 2 : o.face_upload,
         created});
  }

  EXPECT_EQ(Call("UP_Order_DoRecord", {}), "0");

  // Collects the first column into a set, so the comparisons ignore row order.
  const auto ids = [&](std::string_view sql) {
    std::set<std::string> out;
    DataSet ds = Query(sql);
    for (size_t i = 0; i < ds.RecordCount(); ++i) out.insert(ds.Get(i, 0).AsString());
    return out;
  };
  std::set<std::string> moved, kept;
  // Each id goes into moved or kept according to its flag.
  for (const Order& o : orders) (o.moved ? moved : kept).insert(o.id);
  EXPECT_EQ(ids("SELECT orderid FROM t_s_order_active"), kept);
  EXPECT_EQ(ids("SELECT orderid FROM t_s_order_active_his"), moved);
  // Lines and payments follow their order.
  EXPECT_EQ(ids("SELECT orderid FROM t_s_order_detail"), kept);
  EXPECT_EQ(ids("SELECT orderid FROM t_s_order_detail_his"), moved);
  EXPECT_EQ(ids("SELECT orderid FROM t_s_order_pay"), kept);
  EXPECT_EQ(ids("SELECT orderid FROM t_s_order_pay_his"), moved);

  // Moved rows keep their values.
  DataSet his =
      Query("SELECT createtime, moneysum, sign, sign_pay FROM t_s_order_active_his WHERE orderid = ?", {"NO-VOID"});
  ASSERT_EQ(his.RecordCount(), 1u);
  EXPECT_EQ(his.AsDateTime(0, "createtime"), orders[1].created);
  EXPECT_EQ(his.AsCurrency(0, "moneysum"), Currency::FromInt(18));
  EXPECT_EQ(his.AsInteger(0, "sign"), 2);

  // Nothing left to move: done again without change.
  EXPECT_EQ(Call("UP_Order_DoRecord", {}), "0");
  EXPECT_EQ(ids("SELECT orderid FROM t_s_order_active"), kept);
}

TEST_P(ProceduresTest, EventsAndAlertsAreStoredAsSent) {
  struct Case {
    const char* proc;
    const char* table;
    const char* eventid;
    const char* weight;
  } cases[] = {{"UP_InsEvent", "T_C_Event", "11", "0.350"}, {"UP_InsAlert", "T_C_Alert", "5", "1.275"}};
  // Each procedure writes to its own table, which starts empty, so exactly one row is expected
  // after its call.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proc);
    EXPECT_EQ(
        Call(c.proc, {{"@Eventid", c.eventid}, {"@posid", "3"}, {"@tag", "E004015000000007"}, {"@weight", c.weight}}),
        "0");
    DataSet ds = Query(std::string("SELECT fEventID, fPOSID, fTag, fWeight, fTime FROM ") + c.table);
    ASSERT_EQ(ds.RecordCount(), 1u);
    EXPECT_EQ(ds.AsString(0, "fEventID"), c.eventid);
    EXPECT_EQ(ds.AsString(0, "fPOSID"), "3");
    EXPECT_EQ(ds.AsString(0, "fTag"), "E004015000000007");
    // fWeight comes back as the text that was sent, trailing zero included, as in "0.350".
    EXPECT_EQ(ds.AsString(0, "fWeight"), c.weight);
    if (sqlite()) {
      EXPECT_EQ(ds.AsDateTime(0, "fTime"), now_);
    }
    // On MariaDB the stamp is the server's, so only its presence is checked there.
    EXPECT_FALSE(ds.IsNull(0, "fTime"));
  }
}

// The test name suffix for each backend comes from BackendName.
INSTANTIATE_TEST_SUITE_P(Backends, ProceduresTest,
                         ::testing::Values(ContractBackend::kSqlite, ContractBackend::kMariaDb),
                         [](const auto& info) { return std::string(testing::BackendName(info.param)); });

}  // namespace
}  // namespace brivel::db
