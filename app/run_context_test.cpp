#include "app/run_context.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>

#include "app/app_factory.h"
#include "app/testing/demo_canteen.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/metrics.h"
#include "db/initdb.h"
#include "db/pool.h"
#include "terminal/notice_list.h"

namespace brivel {
namespace {

namespace fs = std::filesystem;

// A program folder with the demo canteen, the pool on it, a run context
// loaded from it, at Wednesday 2026-12-09 11:30 (lunch, meal code "3_2").
class RunContextTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(demo_.error(), ""); }
  static std::vector<std::string> Notified() {
    std::vector<std::string> out;
    for (const auto& n : link::GNotices().Snapshot()) out.push_back(n.sPosid);
    std::sort(out.begin(), out.end());
    return out;
  }

  ManualClock clock_{DateTime::Encode(2026, 12, 9, 11, 30)};
  ScopedClock scope_{clock_};
  testing::DemoCanteen demo_;
  const fs::path& home_ = demo_.home();
  TAppRunClass* const ctx_ = demo_.ctx();
};

TEST_F(RunContextTest, MealRefreshSetsDishesOnceAndNotifiesTheirTerminals) {
  ctx_->UpdateBaseInfo(utiMeals);
  EXPECT_EQ(GCurrMealCode().Get(), "3_2");
  EXPECT_EQ(GCurrDate().Get(), "2026-12-09");
  const auto cur = ctx_->FCurrDishs->LocateByDeviceid("101");
  ASSERT_TRUE(cur);
  EXPECT_FALSE(cur->fDishID.empty());
  EXPECT_EQ(Notified(), (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"}));

  // Within the same meal period nothing changes and nobody is told.
  link::GNotices().Clear();
  clock_.Advance(60000);
  ctx_->UpdateBaseInfo(utiMeals);
  EXPECT_TRUE(Notified().empty());
}

TEST_F(RunContextTest, NutritionRefreshNeverChangesTheDish) {
  ctx_->UpdateBaseInfo(utiMeals);
  const auto before = ctx_->FCurrDishs->LocateByDeviceid("101");
  ASSERT_TRUE(before);
  link::GNotices().Clear();
  // Another dish's nutrition is not this terminal's; its own changes.
  db::GSQLConnPool().SQLExec("UPDATE T_B_DISH_Nut SET fProtein = 99 WHERE fDishID = ?", {before->fDishID}, false);
  ctx_->FNuDishs->LoadFromDB();
  ctx_->UpdateBaseInfo(utiNutrition);
  const auto after = ctx_->FCurrDishs->LocateByDeviceid("101");
  EXPECT_EQ(after->fDishID, before->fDishID);
  EXPECT_EQ(after->fProtein, Currency::FromInt(99));
  const auto notified = Notified();
  EXPECT_NE(std::find(notified.begin(), notified.end(), "1"), notified.end());
}

// A dish set by setdevicedish while a nutrition refresh is under way stays
// set: the refresh changes the nutrition of the entry as it is now, never a
// copy taken before. The dish is set the moment the refresh reports its
// change for the terminal, which is where a copy would be written back.
TEST_F(RunContextTest, NutritionRefreshKeepsADishSetMeanwhile) {
  ctx_->UpdateBaseInfo(utiMeals);
  const auto before = ctx_->FCurrDishs->LocateByDeviceid("101");
  ASSERT_TRUE(before);
  const std::string other = before->fDishID == "100203" ? "100202" : "100203";
  ASSERT_TRUE(ctx_->FWaress->LocateByID(other));
  db::GSQLConnPool().SQLExec("UPDATE T_B_DISH_Nut SET fProtein = 99 WHERE fDishID = ?", {before->fDishID}, false);
  ctx_->FNuDishs->LoadFromDB();

  const std::vector<std::string> groups = {ctx_->Machines->LocateGroupCodeByDeviceCode("101")};
  bool set = false;
  std::string out;
  GSysLog().SetObserver([&](int, std::string_view msg) {
    if (set || msg.find("菜品营养改变") == std::string_view::npos ||
        msg.find("设备号：101 ") == std::string_view::npos) {
      return;
    }
    set = true;
    ASSERT_TRUE(ctx_->FCurrDishs->setdevicedish(R"([{"devicecode":"101","dishcode":")" + other + R"("}])", out, groups,
                                                *ctx_->FWaress, *ctx_->FNuDishs, *ctx_));
  });
  ctx_->UpdateBaseInfo(utiNutrition);
  GSysLog().SetObserver(nullptr);
  ASSERT_TRUE(set);
  EXPECT_NE(out.find(R"("result":"9000")"), std::string::npos) << out;
  const auto after = ctx_->FCurrDishs->LocateByDeviceid("101");
  EXPECT_EQ(after->fDishID, other);
}

TEST_F(RunContextTest, RemovedMachineLosesItsEntryWithoutASignal) {
  ASSERT_TRUE(ctx_->FCurrDishs->LocateByDeviceid("108"));
  db::GSQLConnPool().SQLExec("DELETE FROM T_B_DeviceDentified WHERE FMatchId = ?", {int64_t{108}}, false);
  ctx_->UpdateBaseInfo(utiDevices);
  EXPECT_FALSE(ctx_->FCurrDishs->LocateByDeviceid("108"));
  const auto notified = Notified();
  EXPECT_EQ(std::find(notified.begin(), notified.end(), "8"), notified.end());
}

TEST_F(RunContextTest, DeviceIsLineNeedsEveryTerminalWithin20s) {
  EXPECT_FALSE(ctx_->DeviceIsLine("101"));  // never spoke
  ctx_->Flives->AddBingPos("1", 7);
  EXPECT_TRUE(ctx_->DeviceIsLine("101"));
  clock_.Advance(20500);
  EXPECT_FALSE(ctx_->DeviceIsLine("101"));
  EXPECT_FALSE(ctx_->DeviceIsLine("999"));  // no such device
}

// The face-payment client is there from construction, with the run
// parameters it was created with: the stand-alone platform (iPlat 3) has no
// prepose server. The status line does not name it.
TEST_F(RunContextTest, FacePlatformClientIsCreatedWithTheContext) {
  ASSERT_NE(ctx_->FZorelPlat, nullptr);
  struct Case {
    const char* plat;
    bool alone;
    const char* prepose;
  } cases[] = {
      {"[PLAT]\niPlat=1\n[PLAT1]\nUrl_Prepose=http://p:1\nUrl_ZorelPlat=http://z:2\nDeviceSN=SN1\n", false,
       "http://p:1"},
      {"[PLAT]\niPlat=3\n[PLAT3]\nUrl_ZorelPlat=http://z:2\nDeviceSN=SN1\nMerchId=1001\n", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plat);
    const testing::TempDir other("brivel_plat");
    std::ofstream(other.path() / "SYSTEM.INI") << "[DB1]\nsType=SQLite\nsDataName=brivel.db\n" << c.plat;
    TAppRunClass ctx(other.path());
    ASSERT_NE(ctx.FZorelPlat, nullptr);
    const FacePlatConfig& config = ctx.FZorelPlat->config();
    EXPECT_EQ(config.AAloneSystem, c.alone);
    EXPECT_EQ(config.sUrl_Plat, "http://z:2");
    EXPECT_EQ(config.sUrl_Prepose, c.prepose);
    EXPECT_EQ(config.sSerialNo, "SN1");
    EXPECT_EQ(ctx.GetThreadsInfo("; "),
              "GDevicesThread - 未创建; GExamStocksThread - 未创建; GTransThread - 未创建; GConnPlatThread - 未创建; ");
  }
}

TEST_F(RunContextTest, InitThreadStartsTheFourThreadsAndDestroyThreadStopsThem) {
  // Without GAppRunClass the workers only wait: none has finished a loop.
  ASSERT_TRUE(ctx_->InitThread(false));
  EXPECT_EQ(ctx_->GetThreadsInfo("; "),
            "GDevicesThread - 状态 False 循环 0 次; GExamStocksThread - 状态 False 循环 0 次; "
            "GTransThread - 状态 False 循环 0 次; GConnPlatThread - 状态 False 循环 0 次; ");
  ASSERT_TRUE(ctx_->DestroyThread());
  EXPECT_EQ(ctx_->GetThreadsInfo("; "),
            "GDevicesThread - 未创建; GExamStocksThread - 未创建; GTransThread - 未创建; GConnPlatThread - 未创建; ");
}

TEST_F(RunContextTest, PlatformTerminalRefreshKeepsTheTokensOfUnchangedTerminals) {
  const auto machines = ctx_->Machines->Snapshot();
  ASSERT_FALSE(machines.empty());
  const std::string token = ctx_->Machines->CreateToken(machines.front().FSnNum);
  ASSERT_FALSE(token.empty());
  const workers::PlatCommHooks hooks = ctx_->MakePlatCommHooks();
  hooks.update_base_info(workers::PlatRefresh::kDevices);
  const auto still = ctx_->Machines->LocateItemByHttpToken(token);
  ASSERT_TRUE(still);
  EXPECT_EQ(still->FSnNum, machines.front().FSnNum);
}

TEST_F(RunContextTest, FlowUploadCountsThePaymentsStillToCharge) {
  auto& pool = db::GSQLConnPool();
  const struct {
    const char* payid;
    int type;
    int upload;
  } rows[] = {{"PI1", 98, 0}, {"PI2", 98, 3}, {"PI3", 98, 1}, {"PI4", 98, 2}, {"PI5", 1, 0}};
  for (const auto& r : rows) {
    ASSERT_TRUE(pool.SQLExec("insert into t_s_order_pay (payid, orderid, paymenttype, upload) values (?, ?, ?, ?)",
                             {r.payid, std::string("NO-") + r.payid, r.type, r.upload}, false));
  }
  metrics::Metrics().payments_pending.Set(-1);
  const workers::PlatCommHooks hooks = ctx_->MakePlatCommHooks();
  bool more = false;
  hooks.upload_flow(more, [] { return true; });  // stopped at once: nothing is charged
  EXPECT_EQ(metrics::Metrics().payments_pending.Value(), 2);
}

TEST_F(RunContextTest, ThreadReportWithoutThreads) {
  EXPECT_EQ(ctx_->GetThreadsInfo("; "),
            "GDevicesThread - 未创建; GExamStocksThread - 未创建; GTransThread - 未创建; GConnPlatThread - 未创建; ");
}

// Start-up warns, with the key masked, while the device API is signed with
// the key every installation ships with.
TEST(AppFactoryTest, WarnsWhileTheShippedDeviceKeyIsInUse) {
  struct {
    const char* ini;
    bool warned;
  } cases[] = {
      {"[MODE]\nWorkMode=1\n", true},
      {"[DEVICE]\nsDeviceSignkey=Qm4TrX7wPz2LkV9c\n", true},
      {"[DEVICE]\nsDeviceSignkey=k3y-0f-this-site\n", false},
  };
  for (const auto& c : cases) {
    char tmpl[] = "/tmp/brivel_factory_XXXXXX";
    const fs::path home = mkdtemp(tmpl);
    std::ofstream(home / "SYSTEM.INI") << c.ini;
    std::vector<std::string> warnings;
    GSysLog().SetObserver([&](int level, std::string_view msg) {
      if (level == llWarning && msg.find("sDeviceSignkey") != std::string_view::npos) warnings.emplace_back(msg);
    });
    { TAppFactory factory(home, AppWiring{}); }
    GSysLog().SetObserver(nullptr);
    fs::remove_all(home);
    ASSERT_EQ(warnings.size(), c.warned ? 1u : 0u) << c.ini;
    if (c.warned) {
      EXPECT_NE(warnings[0].find("Qm***(len 16)"), std::string::npos) << warnings[0];
      EXPECT_EQ(warnings[0].find("Qm4TrX7wPz2LkV9c"), std::string::npos) << warnings[0];
    }
  }
}

// The wiring is the only way in: the terminal link is built once by the
// constructor and owned by the run context, the method table runs on every
// freshly built endpoint pair.
class RecordingLink final : public ITerminalLink {
 public:
  explicit RecordingLink(int* destroyed) : destroyed_(destroyed) {}
  ~RecordingLink() override { ++*destroyed_; }
  void OnAccept(LinkHandle, const std::string&, uint16_t, bool&) override {}
  void OnDisAccept(LinkHandle) override {}
  void RecvBuffer(LinkHandle, const uint8_t*, size_t, int) override {}
  std::function<void()> RecvInline(LinkHandle, const uint8_t*, size_t) override { return {}; }
  bool CheckNotifList(int&) override { return false; }

 private:
  int* destroyed_;
};

TEST_F(RunContextTest, WiringBuildsTheLinkOnceAndRegistersMethodsOnEachEndpointPair) {
  int built = 0;
  int destroyed = 0;
  int registered = 0;
  AppWiring wiring;
  wiring.make_terminal_link = [&](TAppRunClass&) {
    ++built;
    return std::make_unique<RecordingLink>(&destroyed);
  };
  wiring.register_methods = [&](TAppRunClass& ctx, TCommService& service) {
    EXPECT_EQ(ctx.CommService(), &service);
    ++registered;
  };
  auto ctx = std::make_unique<TAppRunClass>(home_, wiring);
  EXPECT_EQ(built, 1);
  EXPECT_NE(ctx->TerminalLink(), nullptr);
  ASSERT_TRUE(ctx->CreateCommService());
  ASSERT_TRUE(ctx->CreateCommService());  // a retried start-up builds them afresh
  EXPECT_EQ(registered, 2);
  EXPECT_EQ(built, 1);
  ctx.reset();
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(ctx_->TerminalLink(), nullptr);  // no wiring, no link
}

}  // namespace
}  // namespace brivel
