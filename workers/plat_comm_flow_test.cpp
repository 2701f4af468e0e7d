// The platform thread driving the real face-payment client against the fake
// platform, turn by turn under the ManualClock: the heartbeat takes the
// platform offline and back, and the payments recorded meanwhile are charged
// once when it returns, even when a reply is lost on the way.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "cache/dishes.h"
#include "cache/meals.h"
#include "cache/order_actives.h"
#include "cache/order_details.h"
#include "cache/order_pays.h"
#include "cache/tag_classes.h"
#include "cache/testing/test_db.h"
#include "cache/user_bases.h"
#include "platform/conn_link.h"
#include "payment/face_plat.h"
#include "tests/fakes/fake_face_platform.h"
#include "workers/plat_comm_thread.h"

namespace brivel::workers {
namespace {

class PlatCommFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GPlatLog().SetObserver([this](int, std::string_view msg) {
      std::lock_guard lock(log_mu_);
      log_.emplace_back(msg);
    });
    para_.iPlat = 3;
    para_.iWorkMode = 2;
    FacePlatConfig c;
    c.sUrl_Plat = platform_.BaseUrl();
    c.sSerialNo = "SN1";
    c.AAloneSystem = true;
    c.sMerchId = "1001";
    client_ = std::make_unique<TZorelFacePlat>(
        link_, c, FacePlatCaches{&orders_, &details_, &pays_, &users_, &meals_, &dishes_, &tag_pres_});
  }
  void TearDown() override {
    GPlatLog().SetObserver(nullptr);
    GPlatOffline.store(false);
  }

  PlatCommHooks Hooks() {
    PlatCommHooks h;
    h.para = &para_;
    h.heart_beat = [this](std::string& out) { return client_->Heart_Beat(out); };
    h.upload_flow = [this](bool& more, const PlatCommHooks::StopCheck& stop) {
      return client_->SendUploadFlow(more, stop);
    };
    return h;
  }

  // An order settled while offline: closed, its payment waiting for the charge.
  void AddOfflinePayment(const std::string& order, const std::string& pay, const std::string& cid) {
    cache::Tt_s_user_baseItem u;
    u.fcid = cid;
    u.fname = "张三";
    ASSERT_TRUE(users_.InsertToDB(u));
    cache::Tt_s_order_activeItem o;
    o.forderid = order;
    o.fcid = cid;
    o.fmealid = "1_2";
    o.fsign = 1;
    o.fvalid = 1;
    o.fmoneysum = Currency::FromCents(1230);
    ASSERT_TRUE(orders_.InsertToDB(o));
    cache::Tt_s_order_payItem p;
    p.fpayid = pay;
    p.forderid = order;
    p.fpaymenttype = 98;
    p.fuserid = cid;
    p.foffline = 1;
    p.fpaytime = clock_.Now();
    p.fmoneypaid = Currency::FromCents(1230);
    p.fmoneycons = Currency::FromCents(1230);
    p.fupload = kPayPending;
    ASSERT_TRUE(pays_.InsertToDB(p));
  }
  int Upload(const std::string& pay) {
    return db_.Query("select upload from t_s_order_pay where payid = ?", {pay}).AsInteger(0, "upload");
  }
  int Logged(const std::string& text) {
    std::lock_guard lock(log_mu_);
    int n = 0;
    for (const auto& l : log_) n += l == text ? 1 : 0;
    return n;
  }
  // One turn `ms` after the previous one.
  void TurnAfter(TPlatCommThread& t, int64_t ms) {
    clock_.Advance(ms);
    t.Turn();
  }

  ManualClock clock_{DateTime::Encode(2024, 1, 15, 12, 30)};
  ScopedClock scoped_{clock_};
  cache::testing::TestDatabase db_;
  fakes::FakeFacePlatform platform_{"1001"};
  TConnLink link_{3};
  cache::Tt_s_order_actives orders_;
  cache::Tt_s_order_details details_;
  cache::Tt_s_order_pays pays_;
  cache::Tt_s_user_bases users_;
  cache::TMeals meals_;
  cache::TDishes dishes_;
  cache::TtagClassPres tag_pres_;
  TRunPara para_;
  std::unique_ptr<TZorelFacePlat> client_;
  std::mutex log_mu_;
  std::vector<std::string> log_;
};

TEST_F(PlatCommFlowTest, OfflineAndBackChargesWhatWasRecordedMeanwhileOnce) {
  platform_.Desk().SetHeartbeatDown(true);
  TPlatCommThread t(false, Hooks());
  for (int i = 0; i < 4; ++i) TurnAfter(t, 5000);
  EXPECT_TRUE(GPlatOffline.load());
  EXPECT_EQ(Logged("与平台连接状态 - 脱机"), 1);

  AddOfflinePayment("NO1", "PI1", "C1");  // what settlement records while offline
  for (int i = 0; i < 6; ++i) TurnAfter(t, 5000);
  EXPECT_TRUE(platform_.Desk().Charges().empty());  // offline: nothing is uploaded
  EXPECT_EQ(Logged("与平台连接状态 - 脱机"), 1);

  platform_.Desk().SetHeartbeatDown(false);
  platform_.Desk().LoseChargeReplies(1);
  for (int i = 0; i < 3; ++i) TurnAfter(t, 5000);
  EXPECT_TRUE(GPlatOffline.load());
  EXPECT_TRUE(platform_.Desk().Charges().empty());
  TurnAfter(t, 5000);  // the fourth good beat: online, and the flow goes up
  EXPECT_FALSE(GPlatOffline.load());
  EXPECT_EQ(Logged("与平台连接状态 - 联机"), 1);
  ASSERT_EQ(platform_.Desk().Charges().size(), 1u);  // charged, but the reply was lost
  EXPECT_EQ(Upload("PI1"), kPayPending);

  TurnAfter(t, 12001);  // the next batch repeats the same trade number
  EXPECT_EQ(platform_.Desk().Charges().size(), 1u);
  EXPECT_EQ(platform_.Desk().Repeats(), 1);
  EXPECT_EQ(Upload("PI1"), kPayDone);
  TurnAfter(t, 12001);  // nothing is left to charge
  EXPECT_EQ(platform_.Desk().Charges().size(), 1u);
  EXPECT_EQ(platform_.Desk().Repeats(), 1);
}

}  // namespace
}  // namespace brivel::workers
