#include "cache/lives.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "cache/machines.h"
#include "cache/test_db.h"

namespace brivel::cache {
namespace {

class LivesTest : public ::testing::Test {
 protected:
  ManualClock clock_{DateTime::Encode(2024, 1, 15, 11, 30)};
  ScopedClock scoped_{clock_};
  Tslives lives_;
};

TEST_F(LivesTest, AddBingPosKeepsOneEntryPerTerminal) {
  lives_.AddBingPos("1", 100);
  clock_.Advance(5000);
  lives_.AddBingPos("1", 200);
  ASSERT_EQ(lives_.Count(), 1u);
  const auto e = lives_.locateByPosid("1");
  EXPECT_EQ(e->FLinkHandle, 200u);
  EXPECT_EQ(e->FlastLiveTime, clock_.Now());

  clock_.Advance(1000);
  lives_.UpLastTime("1");
  lives_.UpLastTime("404");  // no entry: nothing happens
  EXPECT_EQ(lives_.locateByPosid("1")->FlastLiveTime, clock_.Now());
  EXPECT_EQ(lives_.Count(), 1u);

  lives_.DelPos(100);  // the old handle no longer names the entry
  EXPECT_EQ(lives_.Count(), 1u);
  lives_.DelPos(200);
  EXPECT_EQ(lives_.Count(), 0u);
}

TEST_F(LivesTest, RemovalsByHandleAndByTerminal) {
  lives_.AddBingPos("1", 7);
  lives_.AddBingPos("2", 7);
  lives_.AddBingPos("3", 8);
  lives_.DelPos(7);  // a handle shared by two entries removes both
  EXPECT_FALSE(lives_.locateByPosid("1"));
  EXPECT_FALSE(lives_.locateByPosid("2"));
  EXPECT_TRUE(lives_.locateByPosid("3"));

  lives_.DelBingPos("3");
  EXPECT_EQ(lives_.Count(), 0u);
}

TEST_F(LivesTest, KickOutRemovesTheSilentOnesAndClearsTheirConnection) {
  testing::TestDatabase db;
  TMachines machines;
  TMachineItem m;
  m.FSnNum = "S1";
  m.FPosId = "1";
  m.FdeviceCode = "10";
  ASSERT_TRUE(machines.InsertItemToDB(m, 1));
  auto conn = std::make_shared<int>(1);
  ASSERT_TRUE(machines.SetIocpContext("1", conn));

  std::vector<std::string> lines;
  GDeviceLog().SetObserver([&lines](int, std::string_view msg) { lines.emplace_back(msg); });

  lives_.AddBingPos("1", 11);  // will be silent for 91 s
  clock_.Advance(2000);
  lives_.AddBingPos("2", 12);  // will be silent for 89 s
  clock_.Advance(89000);
  lives_.KickOut(90000, &machines);
  GDeviceLog().SetObserver(nullptr);

  EXPECT_FALSE(lives_.locateByPosid("1"));
  EXPECT_TRUE(lives_.locateByPosid("2"));
  EXPECT_EQ(lines, std::vector<std::string>{"心跳超时机号：1被踢出"});
  EXPECT_TRUE(machines.LocateItemByPosid("1")->FIocpContext.expired());

  clock_.Advance(1001);
  lives_.KickOut(90000, nullptr);
  EXPECT_EQ(lives_.Count(), 0u);
}

}  // namespace
}  // namespace brivel::cache
