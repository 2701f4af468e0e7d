#include "cache/rfid_links.h"

#include <gtest/gtest.h>

#include <mutex>

#include "base/log.h"
#include "cache/testing/test_db.h"

namespace brivel::cache {
namespace {

constexpr const char* kRecord =
    R"({"POSID":"12","UID":"E001","DishID":"001","UnitPrice":18,"Measure":0.35,"TotalPrice":6.3})";

class RfidLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GPlatLog().SetObserver([this](int level, std::string_view msg) {
      std::lock_guard lk(mu_);
      lines_.push_back(std::to_string(level) + " " + std::string(msg));
    });
    links_.SetRequeue([this](const std::string& data, int64_t delay) {
      requeued_.push_back(data);
      delays_.push_back(delay);
      if (answers_.empty()) return RequeueStatus::kAccepted;
      const RequeueStatus s = answers_.front();
      answers_.erase(answers_.begin());
      return s;
    });
  }
  void TearDown() override { GPlatLog().SetObserver({}); }

  std::vector<std::string> Lines() {
    std::lock_guard lk(mu_);
    return lines_;
  }

  testing::TestDatabase db_;
  TRFIDLinks links_;
  std::mutex mu_;
  std::vector<std::string> lines_;
  std::vector<std::string> requeued_;
  std::vector<int64_t> delays_;
  std::vector<RequeueStatus> answers_;
};

TEST_F(RfidLinksTest, WritesTheLink) {
  links_.DoInsertAndUPItem(kRecord);
  const auto rows = db_.Query(
      "SELECT fPOSID, fDishID, fUnitPrice, fMeasure, fTotalPrice FROM T_B_RfidLink "
      "WHERE fUID = 'E001'");
  ASSERT_EQ(rows.RecordCount(), 1u);
  EXPECT_EQ(rows.AsString(0, "fPOSID"), "12");
  EXPECT_EQ(rows.AsString(0, "fDishID"), "001");
  EXPECT_EQ(rows.AsCurrency(0, "fUnitPrice"), Currency::FromInt(18));
  EXPECT_EQ(rows.AsCurrency(0, "fMeasure"), Currency::FromDouble(0.35));
  EXPECT_EQ(rows.AsCurrency(0, "fTotalPrice"), Currency::FromDouble(6.3));
  EXPECT_TRUE(requeued_.empty());
  EXPECT_TRUE(Lines().empty());
}

TEST_F(RfidLinksTest, DefaultsForMissingNumbers) {
  links_.DoInsertAndUPItem(R"({"POSID":"12","UID":"E002","DishID":"000000"})");
  const auto rows = db_.Query("SELECT fUnitPrice, fMeasure, fTotalPrice FROM T_B_RfidLink WHERE fUID = 'E002'");
  ASSERT_EQ(rows.RecordCount(), 1u);
  EXPECT_EQ(rows.AsCurrency(0, "fUnitPrice"), Currency());
  EXPECT_EQ(rows.AsCurrency(0, "fMeasure"), Currency::FromInt(1));
}

TEST_F(RfidLinksTest, NotJsonEndsSilently) {
  for (const char* job : {"not json", "", "[1,2]"}) links_.DoInsertAndUPItem(job);
  EXPECT_TRUE(requeued_.empty());
  EXPECT_TRUE(Lines().empty());
  EXPECT_EQ(db_.Query("SELECT * FROM T_B_RfidLink").RecordCount(), 0u);
}

TEST_F(RfidLinksTest, RefusalIsOnlyLogged) {
  links_.DoInsertAndUPItem(R"({"POSID":"12","UID":"","DishID":"001"})");  // the procedure refuses a tag-less link
  EXPECT_TRUE(requeued_.empty());
  EXPECT_EQ(Lines(), (std::vector<std::string>{"3 计价信息入库 Err - 终端[12] UID[] 品项编号[001]"}));
}

TEST_F(RfidLinksTest, FailedCallRequeuesTheSameText) {
  db_.GoDown();
  answers_ = {RequeueStatus::kFull, RequeueStatus::kFull, RequeueStatus::kAccepted};
  links_.DoInsertAndUPItem(kRecord);
  ASSERT_EQ(requeued_.size(), 3u);
  for (size_t i = 0; i < requeued_.size(); ++i) {
    EXPECT_EQ(requeued_[i], kRecord);
    EXPECT_GE(delays_[i], 0);
    EXPECT_LT(delays_[i], 300);
  }
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "3 计价信息入库(Retry) Err - 终端[12] UID[E001] 品项编号[001] R[1]",
                         "3 计价信息入库(Retry) Err - 终端[12] UID[E001] 品项编号[001] R[2]",
                         "3 计价信息入库(Retry) Succ - 终端[12] UID[E001] 品项编号[001] R[2]",
                     }));
}

TEST_F(RfidLinksTest, ClosedQueueEndsTheRetries) {
  db_.GoDown();
  answers_ = {RequeueStatus::kClosed};
  links_.DoInsertAndUPItem(kRecord);
  EXPECT_EQ(requeued_.size(), 1u);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"3 计价信息入库(Retry) Err - 终端[12] UID[E001] 品项编号[001] R[1]"}));
}

}  // namespace
}  // namespace brivel::cache
