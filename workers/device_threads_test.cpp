/*
 * Tests TDevicesThread and TExamStocksThread by calling Turn() directly under a manual clock, with
 * hooks that count their calls. It also checks that a stop request interrupts a long sleep on a
 * real thread.
 */
#include "workers/device_threads.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "base/clock.h"
#include "base/log.h"

namespace brivel::workers {
namespace {

class DeviceThreadTest : public ::testing::Test {
 protected:
  // Installed as Clock() for each test, 20 s before the meal boundary used by the first test.
  ManualClock clock{DateTime::Encode(2026, 12, 9, 11, 29, 40)};
  ScopedClock scope{clock};
};

TEST_F(DeviceThreadTest, LivenessEvery10sAndMealWatchSpeedsUpBeforeABoundary) {
  int kicks = 0, meal_updates = 0;
  std::string current = "3_1";
  const DateTime boundary = DateTime::Encode(2026, 12, 9, 11, 30);
  DeviceThreadHooks hooks;
  hooks.timeout_ms = [] { return 12000; };
  hooks.kick_out = [&](int32_t t) {
    EXPECT_EQ(t, 12000);
    ++kicks;
  };
  hooks.update_meals = [&] {
    ++meal_updates;
    current = Clock().Now() >= boundary ? "3_2" : "3_1";
  };
  hooks.meal_code_at = [&](DateTime at) { return at >= boundary ? std::string("3_2") : std::string("3_1"); };
  hooks.current_meal_code = [&] { return current; };
  TDevicesThread t(false, hooks);

  EXPECT_EQ(t.Turn(), 100);  // everything is due on the first turn (11:29:40)
  EXPECT_EQ(kicks, 1);
  EXPECT_EQ(meal_updates, 1);
  // 5001 ms is just past the 5 s meal period; the 10 s liveness period has not yet passed.
  clock.Advance(5001);  // 11:29:45: the look-ahead still sees this meal
  t.Turn();
  // 10002 ms since the first turn, so liveness is due again. The look-ahead now lands exactly on
  // the boundary, which the >= counts as the next meal.
  clock.Advance(5001);  // 11:29:50: the look-ahead sees the next meal
  t.Turn();
  EXPECT_EQ(meal_updates, 3);
  EXPECT_EQ(kicks, 2);
  // Each 100 ms turn refreshes the meal while the change is coming, for 3 + 5 = 8 updates.
  for (int i = 0; i < 5; ++i) {  // now every turn refreshes the meal
    clock.Advance(100);
    t.Turn();
  }
  EXPECT_EQ(meal_updates, 8);
  // The refresh now sets the current code to the new meal, so look-ahead and current agree. 10500
  // ms since the last kick makes a third kick due.
  clock.Advance(10000);  // past the boundary
  t.Turn();
  EXPECT_EQ(current, "3_2");
  EXPECT_EQ(meal_updates, 9);
  EXPECT_EQ(kicks, 3);
  clock.Advance(100);
  t.Turn();  // the change has happened: back to the 5 s rhythm
  EXPECT_EQ(meal_updates, 9);
  // 1 + 2 + 5 + 1 + 1 turns, each of which records a loop.
  EXPECT_EQ(t.LoopCount(), 10u);
  EXPECT_TRUE(t.IsLive());
  // 61 s since the last recorded loop is past the 60 s window.
  clock.Advance(61000);
  EXPECT_FALSE(t.IsLive());
}

TEST_F(DeviceThreadTest, BusyNoticeScanShortensTheSleep) {
  int steps = 0;
  DeviceThreadHooks hooks;
  hooks.check_notif_list = [&](int& index) {
    ++index;
    return ++steps < 3;
  };
  TDevicesThread t(false, hooks);
  // Steps 1 and 2 report more work; step 3 reports none.
  EXPECT_EQ(t.Turn(), 30);
  EXPECT_EQ(t.Turn(), 30);  // ran again without waiting 100 ms
  EXPECT_EQ(t.Turn(), 100);
  // The clock never moved, so 0 ms since the last scan is not past 100 ms, and no step runs.
  EXPECT_EQ(t.Turn(), 100);  // not due: 100 ms have not passed
  EXPECT_EQ(steps, 3);
  t.Pause();
  // While paused, the turn sleeps 200 ms without calling any hook.
  EXPECT_EQ(t.Turn(), TBaseThread::kPausedSleepMs);
}

TEST_F(DeviceThreadTest, StockReloadFailureLoggedOncePerPeriod) {
  std::vector<std::string> lines;
  GSysLog().SetObserver([&](int, std::string_view m) { lines.emplace_back(m); });
  int reloads = 0;
  StockThreadHooks hooks;
  hooks.period_ms = [] { return 30000; };
  hooks.reload = [&] {
    ++reloads;
    return false;
  };
  TExamStocksThread t(false, hooks);
  // Ten turns 300 ms apart cover 3 s, well inside the 30 s period, so only the first turn reloads.
  for (int i = 0; i < 10; ++i) {
    t.Turn();
    clock.Advance(300);
  }
  // 33 s after the first reload, which gives one more reload and one more log line.
  clock.Advance(30000);
  t.Turn();
  GSysLog().SetObserver(nullptr);
  EXPECT_EQ(reloads, 2);
  EXPECT_EQ(lines, (std::vector<std::string>{"库存更新失败", "库存更新失败"}));
}

TEST(BaseThreadTest, StopWakesTheSleepAtOnce) {
  struct Sleepy : TBaseThread {
    Sleepy() : TBaseThread(false) {}
    int Turn() override {
      {
        std::lock_guard<std::mutex> lock(mu);
        turned = true;
      }
      cv.notify_all();
      // If the stop did not wake the sleep, the test would hang for an hour.
      return 3600 * 1000;  // an hour
    }
    std::mutex mu;
    std::condition_variable cv;
    bool turned = false;
  } t;
  t.Start();
  {
    std::unique_lock<std::mutex> lock(t.mu);
    // Waits until the worker has finished a turn, so the stop reaches it during, or on its way to,
    // the long sleep.
    ASSERT_TRUE(t.cv.wait_for(lock, std::chrono::seconds(10), [&] { return t.turned; }));
  }
  t.StopAndJoin();  // returns without waiting out the hour
  SUCCEED();
}

}  // namespace
}  // namespace brivel::workers
