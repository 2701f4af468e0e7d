#include "endpoints/handler_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace brivel {
namespace {

using namespace std::chrono_literals;

// A gate the tasks wait at until the test opens it.
class Gate {
 public:
  void Enter() {
    std::unique_lock lock(mu_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
  }
  bool WaitForWaiting(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return waiting_ >= n; });
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int waiting_ = 0;
  bool open_ = false;
};

TEST(HandlerPoolTest, RefusesWhenThreadsBusyAndQueueFull) {
  HandlerPool pool("TestPool", 2, 1);
  Gate gate;
  std::atomic<int> done{0};
  auto task = [&] {
    gate.Enter();
    ++done;
  };
  ASSERT_TRUE(pool.TryPost(task));
  ASSERT_TRUE(pool.TryPost(task));
  ASSERT_TRUE(gate.WaitForWaiting(2));
  EXPECT_TRUE(pool.TryPost(task));   // queued
  EXPECT_FALSE(pool.TryPost(task));  // queue full: refused at once
  EXPECT_EQ(pool.ThreadCount(), 2u);
  gate.Open();
  pool.Stop();  // the queued task may run or be dropped; running ones finish
  EXPECT_GE(done.load(), 2);
  EXPECT_FALSE(pool.TryPost(task));
}

TEST(HandlerPoolTest, ThreadsGrowOnlyOnDemandAndSurviveAThrowingTask) {
  HandlerPool pool("TestPool", 64, 16);
  EXPECT_EQ(pool.ThreadCount(), 0u);
  std::mutex mu;
  std::condition_variable cv;
  int finished = 0;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(pool.TryPost([&] {
      std::lock_guard lock(mu);
      ++finished;
      cv.notify_all();
    }));
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return finished == i + 1; }));
  }
  ASSERT_TRUE(pool.TryPost([] { throw std::runtime_error("boom"); }));
  ASSERT_TRUE(pool.TryPost([&] {
    std::lock_guard lock(mu);
    ++finished;
    cv.notify_all();
  }));
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return finished == 6; }));
  // Seven tasks one after the other never need more than seven threads.
  EXPECT_LE(pool.ThreadCount(), 7u);
}

}  // namespace
}  // namespace brivel
