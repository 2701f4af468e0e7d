/*
 * Tests Tslives against a ManualClock installed for each test, so stamps compare equal to
 * clock_.Now() and silence comes only from Advance or Set. They cover one entry per terminal
 * number, which operations move Version, removal by handle and by number, and KickOut's logging.
 * They also check that KickOut clears a TMachines connection and walks backwards, and that
 * removals keep the remaining entries in registration order.
 */
#include "cache/lives.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "cache/machines.h"
#include "cache/testing/test_db.h"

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
  // The second registration moved the existing entry from handle 100 to 200 instead of adding one.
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
  // Handle 200 is the only one that still names the entry.
  EXPECT_EQ(lives_.Count(), 0u);
}

// The version tells a kept device list whether an on-line state may have
// changed by anything but time; heartbeats inside the window are no change.
TEST_F(LivesTest, VersionMovesWhenAnOnLineStateCanChangeOtherThanByTime) {
  lives_.AddBingPos("1", 100);
  lives_.AddBingPos("2", 200);
  // The cases run in order on shared state; each one starts from the clock, handles and entries
  // the previous case left.
  struct {
    const char* what;
    std::function<void()> act;
    bool moves;
  } cases[] = {
      {"a heartbeat inside the window",
       [&] {
         // Exactly kOnLineWindowMs of silence is still inside the window, because Stamp reacts
         // only to more than that.
         clock_.Advance(kOnLineWindowMs);
         lives_.UpLastTime("1");
       },
       false},
      {"a heartbeat after the window",
       [&] {
         clock_.Advance(kOnLineWindowMs + 1);
         lives_.UpLastTime("1");
       },
       true},
      {"a heartbeat of an unknown terminal", [&] { lives_.UpLastTime("404"); }, false},
      {"a terminal heard on another link, in time", [&] { lives_.MoveLink("1", 300); }, false},
      {"a terminal heard on another link, late",
       [&] {
         clock_.Advance(kOnLineWindowMs + 1);
         lives_.MoveLink("1", 100);
       },
       true},
      {"a heartbeat stamped earlier (clock set back)",
       [&] {
         // A negative silence also counts as having left the window.
         clock_.Set(clock_.Now().AddMs(-1000));
         lives_.UpLastTime("1");
       },
       true},
      {"a registration again, in time", [&] { lives_.AddBingPos("1", 100); }, false},
      {"a new terminal", [&] { lives_.AddBingPos("3", 300); }, true},
      {"a terminal removed", [&] { lives_.DelBingPos("3"); }, true},
      {"a link closed", [&] { lives_.DelPos(200); }, true},
      {"a link closed that carries nobody", [&] { lives_.DelPos(999); }, false},
      {"the silent kicked out",
       [&] {
         clock_.Advance(kOnLineWindowMs + 1);
         // By now only "1" is left ("2" and "3" were removed), and its 20001 ms of silence exceeds
         // the timeout.
         lives_.KickOut(kOnLineWindowMs, nullptr);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t before = lives_.Version();
    c.act();
    // Only whether the version moved is checked, not by how much.
    EXPECT_EQ(lives_.Version() != before, c.moves);
  }
}

TEST_F(LivesTest, RemovalsByHandleAndByTerminal) {
  lives_.AddBingPos("1", 7);
  lives_.AddBingPos("2", 7);
  lives_.AddBingPos("3", 8);
  lives_.DelPos(7);  // a handle shared by two entries removes both
  EXPECT_FALSE(lives_.locateByPosid("1"));
  EXPECT_FALSE(lives_.locateByPosid("2"));
  // "3" is on handle 8, so it is untouched.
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
  auto conn = MakeLinkConnection(1);
  // Gives terminal "1" a connection in the machine register, so KickOut's clearing of it can be
  // observed.
  ASSERT_TRUE(machines.SetIocpContext("1", conn));

  std::vector<std::string> lines;
  // Collects every line KickOut writes to the device log.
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
  // The cleared connection leaves the stored weak reference expired.
  EXPECT_TRUE(machines.LocateItemByPosid("1")->FIocpContext.expired());

  // 89000 + 1001 = 90001 ms of silence for "2", one past the timeout.
  clock_.Advance(1001);
  lives_.KickOut(90000, nullptr);
  EXPECT_EQ(lives_.Count(), 0u);
}

std::vector<std::string> Posids(const Tslives& lives) {
  std::vector<std::string> out;
  for (const auto& e : lives.Snapshot()) out.push_back(e.Fposid);
  return out;
}

TEST_F(LivesTest, RemovalsKeepTheOthersInRegistrationOrder) {
  for (int i = 1; i <= 6; ++i) lives_.AddBingPos(std::to_string(i), static_cast<uintptr_t>(100 + i));
  lives_.AddBingPos("5", 7);  // moves "5" and "6" onto one shared connection
  lives_.AddBingPos("6", 7);
  // Removes "2", whose handle is 102; the DelBingPos below then removes "4", which leaves 1, 3, 5
  // and 6.
  lives_.DelPos(102);
  lives_.DelBingPos("4");
  lives_.AddBingPos("3", 300);  // a re-registration keeps its place
  // "2" was removed above, so it returns as a new entry.
  lives_.AddBingPos("2", 200);  // a new one goes to the end
  EXPECT_EQ(Posids(lives_), (std::vector<std::string>{"1", "3", "5", "6", "2"}));

  lives_.DelPos(105);  // the handle "5" left: nothing
  lives_.DelPos(103);  // "3" moved to 300: nothing
  EXPECT_EQ(lives_.Count(), 5u);
  lives_.DelPos(7);
  // "5" and "6" shared handle 7 and leave together.
  EXPECT_EQ(Posids(lives_), (std::vector<std::string>{"1", "3", "2"}));
  lives_.DelPos(300);
  lives_.DelPos(200);
  EXPECT_EQ(Posids(lives_), (std::vector<std::string>{"1"}));
  // "1" was never moved, so it still carries its first handle, 101.
  EXPECT_EQ(lives_.locateByPosid("1")->FLinkHandle, 101u);
}

TEST_F(LivesTest, KickOutLogsFromTheLastEntryToTheFirst) {
  for (const char* p : {"1", "2", "3", "4"}) lives_.AddBingPos(p, 9);
  clock_.Advance(5000);
  // "3" is restamped after 5000 ms; the other three stay 5000 ms silent, past the 1000 ms timeout
  // below.
  lives_.UpLastTime("3");
  std::vector<std::string> lines;
  GDeviceLog().SetObserver([&lines](int, std::string_view msg) { lines.emplace_back(msg); });
  lives_.KickOut(1000, nullptr);
  GDeviceLog().SetObserver(nullptr);
  EXPECT_EQ(lines,
            (std::vector<std::string>{"心跳超时机号：4被踢出", "心跳超时机号：2被踢出", "心跳超时机号：1被踢出"}));
  EXPECT_EQ(Posids(lives_), std::vector<std::string>{"3"});
  // Kicked entries left handle 9's vector through UnlinkHandle, so only "3" is still on it.
  lives_.DelPos(9);
  EXPECT_EQ(lives_.Count(), 0u);
}

}  // namespace
}  // namespace brivel::cache
