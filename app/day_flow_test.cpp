// The change of day as the running workers do it: the run context of the
// demo canteen with its four threads started, the manual clock standing just
// before midnight. Crossing midnight, the device thread takes the new date
// and meal; the settlement thread then archives the finished orders of the
// day before, reloads the order caches, and purges the overdue tag links and
// board rows, old logs and old tag dumps.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/run_context.h"
#include "app/testing/demo_canteen.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/testing/poll.h"
#include "base/testing/temp_dir.h"
#include "db/pool.h"

namespace brivel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using brivel::testing::Until;

// The file times the purges read are the real ones: the clock stands 16 days
// after today, so what the test writes now is older than the 15 days kept.
DateTime Eve() { return SystemClock().Now().AddDays(16).DatePart().AddHours(23).AddMinutes(59).AddSeconds(50); }

class DayFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tag dumps go to the program folder's log/RfidTag: a folder of the test's own.
    setenv("BRIVEL_HOME", dumps_home_.path().c_str(), 1);
    GSysLog().SetObserver([this](int, std::string_view msg) {
      std::lock_guard lock(log_mu_);
      log_.emplace_back(msg);
    });
    GCurrDate().Set("");  // process-wide: what an earlier test left would count as a day already begun
    // The catalogue platform is out of reach: its polls fail and change nothing.
    demo_.emplace("[PLAT]\niPlat=0\n[PLAT0]\nurl_dishs=http://127.0.0.1:9/\n");
    ASSERT_EQ(demo_->error(), "");
    ctx_ = demo_->ctx();
  }
  void TearDown() override {
    SetGAppRunClass(nullptr);
    if (ctx_ != nullptr) ctx_->DestroyThread();
    demo_.reset();
    GSysLog().SetObserver(nullptr);
    unsetenv("BRIVEL_HOME");
  }
  int Logged(const std::string& text) {
    std::lock_guard lock(log_mu_);
    int n = 0;
    for (const auto& l : log_) n += l == text ? 1 : 0;
    return n;
  }
  bool Exec(const std::string& sql, const db::Params& params = {}) {
    return db::GSQLConnPool().SQLExec(sql, params, false);
  }
  std::string Scalar(const std::string& sql) {
    db::DataSet ds;
    if (!db::GSQLConnPool().SQLQuery(sql, {}, ds, false) || ds.Empty()) return {};
    return ds.Get(0, 0).AsString();
  }
  // The day-change work done `n` times: the order move and the three purges.
  bool DayWorkDone(int n) {
    return Logged("换天执行订单数据迁移及缓存加载...True") >= n && Logged("删除过期[日志]-完成") >= n &&
           Logged("删除过期[绑定关系]-True") >= n && Logged("删除过期[看板信息]-True") >= n;
  }

  brivel::testing::TempDir dumps_home_{"brivel_dumps"};
  ManualClock clock_{Eve()};
  ScopedClock scope_{clock_};
  std::mutex log_mu_;
  std::vector<std::string> log_;
  std::optional<brivel::testing::DemoCanteen> demo_;
  TAppRunClass* ctx_ = nullptr;
};

TEST_F(DayFlowTest, MidnightArchivesFinishedOrdersReloadsCachesAndPurges) {
  const DateTime eve = clock_.Now();
  const DateTime before_eve = eve.AddDays(-1);
  const std::string day = eve.Format("yyyy-mm-dd");
  auto at = [&](const DateTime& d, int h) { return d.DatePart().AddHours(h).Format("yyyy-mm-dd hh:nn:ss.zzz"); };

  // The evening's orders: one finished with its line and payment, one still
  // open, one finished whose face payment still waits for its upload.
  const char* kOrder =
      "insert into t_s_order_active (orderid, cid, createtime, endtime, mealid, moneysum, moneycons, sign, valid, "
      "sign_pay, sign_detail) values (?, '10000001', ?, ?, '3_3', 12, 12, ?, 1, ?, ?)";
  ASSERT_TRUE(Exec(kOrder, {"NODONE", at(eve, 18), at(eve, 18), 1, 1, 1}));
  ASSERT_TRUE(Exec(kOrder, {"NOOPEN", at(eve, 19), at(eve, 19), 0, 0, 0}));
  ASSERT_TRUE(Exec(kOrder, {"NOWAIT", at(eve, 18), at(eve, 18), 1, 1, 1}));
  ASSERT_TRUE(
      Exec("insert into t_s_order_detail (detailid, orderid, posid, warescode, amount, unitprice, moneysum) "
           "values ('NDDONE', 'NODONE', '1', '100101', 0.2, 60, 12)"));
  const char* kPay =
      "insert into t_s_order_pay (payid, orderid, posid, paymenttype, userid, offline, paytime, moneypaid, "
      "moneycons, upload) values (?, ?, 'SN', 98, '10000001', 0, ?, 12, 12, ?)";
  ASSERT_TRUE(Exec(kPay, {"PIDONE", "NODONE", at(eve, 18), 1}));
  ASSERT_TRUE(Exec(kPay, {"PIWAIT", "NOWAIT", at(eve, 18), 0}));
  ASSERT_TRUE(ctx_->FOrderActives->LoadFromDB({}, 0));

  SetGAppRunClass(ctx_);
  ASSERT_TRUE(ctx_->InitThread(false));
  // The first turns after start do the day's work once (the last day done
  // starts empty); nothing of this evening is moved.
  ASSERT_TRUE(Until([&] { return DayWorkDone(1); }, [] {}));
  EXPECT_EQ(GCurrDate().Get(), day);
  EXPECT_TRUE(ctx_->FOrderActives->LocateByREQ(0, "NODONE"));

  // What midnight must purge, written after the first purge: tag links and
  // board rows of the day before the evening, an old log, an old tag dump.
  const char* kLink = "insert into T_B_RfidLink (fPOSID, fUID, fDishID, fDate) values ('101', ?, '100101', ?)";
  ASSERT_TRUE(Exec(kLink, {"E-OLD", at(before_eve, 12)}));
  ASSERT_TRUE(Exec(kLink, {"E-EVE", at(eve, 12)}));
  const char* kBoard =
      "insert into T_B_RfidBoard (fDate, fPOSID, fDishID, fCount_Total) values (?, '101', '100101', 5)";
  ASSERT_TRUE(Exec(kBoard, {before_eve.Format("yyyy-mm-dd")}));
  ASSERT_TRUE(Exec(kBoard, {day}));
  const fs::path old_log = demo_->home() / "log" / "SYS_old.log";
  const fs::path old_dump = dumps_home_.path() / "log" / "RfidTag" / "Tag_old.Dat";
  fs::create_directories(old_log.parent_path());
  fs::create_directories(old_dump.parent_path());
  for (const auto& p : {old_log, old_dump}) std::ofstream(p) << "x";

  const DateTime next = eve.AddDays(1);
  // Midnight: the device thread takes the new date and meal (breakfast)
  // within its 5 s watch.
  const std::string breakfast = std::to_string(next.DayOfWeekIso()) + "_1";
  ASSERT_TRUE(
      Until([&] { return GCurrDate().Get() == next.Format("yyyy-mm-dd") && GCurrMealCode().Get() == breakfast; },
            [&] { clock_.Advance(500); }))
      << GCurrDate().Get() << " " << GCurrMealCode().Get();
  // Dining table 101 serves the demo's breakfast dish of the new weekday.
  const char* kBreakfast101[] = {"400101", "400102", "400103", "400104", "400105", "400106", "300201"};
  ASSERT_TRUE(Until(
      [&] {
        const auto entry = ctx_->FCurrDishs->LocateByDeviceid("101");
        return entry && entry->fDishID == kBreakfast101[next.DayOfWeekIso() - 1];
      },
      [] {}));
  ASSERT_TRUE(Until([&] { return DayWorkDone(2); }, [] {}));

  // The finished order went to the history with its line and payment, and
  // left the caches; the open one and the one waiting for its upload stay.
  EXPECT_EQ(Scalar("select count(*) from t_s_order_active_his where orderid = 'NODONE'"), "1");
  EXPECT_EQ(Scalar("select count(*) from t_s_order_detail_his where detailid = 'NDDONE'"), "1");
  EXPECT_EQ(Scalar("select count(*) from t_s_order_pay_his where payid = 'PIDONE'"), "1");
  EXPECT_EQ(Scalar("select group_concat(orderid, ',') from (select orderid from t_s_order_active order by orderid)"),
            "NOOPEN,NOWAIT");
  EXPECT_FALSE(ctx_->FOrderActives->LocateByREQ(0, "NODONE"));
  EXPECT_TRUE(ctx_->FOrderActives->LocateByREQ(0, "NOOPEN"));
  EXPECT_TRUE(ctx_->FOrderActives->LocateByREQ(0, "NOWAIT"));
  EXPECT_FALSE(ctx_->FOrderDetails->LocateByREQ(0, "NDDONE"));
  EXPECT_FALSE(ctx_->FOrderPays->LocateByREQ(0, "PIDONE"));
  EXPECT_TRUE(ctx_->FOrderPays->LocateByREQ(0, "PIWAIT"));

  // Links and board rows from before the evening are gone, the evening's stay.
  EXPECT_EQ(Scalar("select group_concat(fUID, ',') from T_B_RfidLink"), "E-EVE");
  EXPECT_EQ(Scalar("select group_concat(fDate, ',') from T_B_RfidBoard"), day);
  EXPECT_FALSE(fs::exists(old_log));
  EXPECT_FALSE(fs::exists(old_dump));
}

}  // namespace
}  // namespace brivel
