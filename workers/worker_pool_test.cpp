/*
 * Tests WorkerPool mostly without threads under a ManualClock: jobs are run through RunDueJobs, so
 * delays, due order and the bound are checked without sleeping. Two tests start real threads. They
 * synchronise on a mutex and condition variable with a 30 s deadline rather than on timing.
 */
#include "workers/worker_pool.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "base/clock.h"
#include "base/testing/temp_dir.h"

namespace brivel::workers {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Waits (with a generous deadline) until `done` holds; never used as a timer.
template <typename Pred>
bool WaitFor(std::mutex& mu, std::condition_variable& cv, Pred done) {
  std::unique_lock lk(mu);
  return cv.wait_for(lk, 30s, done);
}

class WorkerPoolTest : public ::testing::Test {
 protected:
  // A pool without threads, run by RunDueJobs under the manual clock.
  std::unique_ptr<WorkerPool> ManualPool(size_t max_jobs = WorkerPoolOptions::kMaxJobs) {
    // With 0 threads nothing runs until RunDueJobs is called.
    auto pool = std::make_unique<WorkerPool>(WorkerPoolOptions{0, max_jobs});
    pool->RegisterKind("log", [this](const std::string& d) { ran_.push_back(d); });
    pool->RegisterKind("plain", [this](const std::string& d) { ran_.push_back("plain:" + d); });
    return pool;
  }

  brivel::testing::TempDir tmp_{"brivel_pool"};
  const fs::path& dir_ = tmp_.path();
  ManualClock clock_{DateTime::Encode(2024, 5, 15, 11, 30)};
  ScopedClock scoped_{clock_};
  std::vector<std::string> ran_;
};

TEST_F(WorkerPoolTest, JobsStartAfterTheirDelayInDueOrder) {
  auto pool = ManualPool();
  // A post before Start is kClosed, not kFull.
  EXPECT_EQ(pool->Post("log", "early", 0), PostStatus::kClosed);  // not started
  pool->Start();
  ASSERT_EQ(pool->Post("log", "b", 100), PostStatus::kQueued);
  ASSERT_EQ(pool->Post("log", "a", 50), PostStatus::kQueued);
  ASSERT_EQ(pool->Post("log", "c", 100), PostStatus::kQueued);
  // An unregistered kind is refused as kClosed even on a started pool.
  EXPECT_EQ(pool->Post("nobody", "x", 0), PostStatus::kClosed);

  EXPECT_EQ(pool->RunDueJobs(), 0u);
  clock_.Advance(99);
  // At 99 ms only "a" (due at 50) has run. At 100 "b" and "c" are both due, and seq puts "b",
  // posted first, ahead of "c".
  EXPECT_EQ(pool->RunDueJobs(), 1u);
  clock_.Advance(1);
  EXPECT_EQ(pool->RunDueJobs(), 2u);
  EXPECT_EQ(ran_, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(pool->Pending(), 0u);
}

TEST_F(WorkerPoolTest, BoundRefusesButARetryTakesOverItsPlace) {
  auto pool = std::make_unique<WorkerPool>(WorkerPoolOptions{0, 2});
  int runs = 0;
  pool->RegisterKind("retry", [&](const std::string& d) {
    if (++runs == 1) {
      EXPECT_EQ(pool->Post("retry", d, 10), PostStatus::kQueued);
    }
  });
  pool->Start();
  ASSERT_EQ(pool->Post("retry", "x", 0), PostStatus::kQueued);
  ASSERT_EQ(pool->Post("retry", "y", 5), PostStatus::kQueued);
  // "x" and "y" already fill both places of max_jobs 2.
  EXPECT_EQ(pool->Post("retry", "z", 0), PostStatus::kFull);
  // x's handler reposts while it still holds its place, so the retry is queued without a third
  // place; Pending is then y and the retry.
  EXPECT_EQ(pool->RunDueJobs(), 1u);  // x ran and posted itself again although the pool is full
  EXPECT_EQ(pool->Pending(), 2u);
  EXPECT_EQ(pool->Post("retry", "z", 0), PostStatus::kFull);
  clock_.Advance(10);
  // At 10 ms both y (due at 5) and the retry (due at 10) run, and neither reposts, since runs is
  // then past 1. Both places are freed, so z is queued.
  EXPECT_EQ(pool->RunDueJobs(), 2u);
  EXPECT_EQ(pool->Post("retry", "z", 0), PostStatus::kQueued);
}

TEST_F(WorkerPoolTest, ThreadsRunJobsConcurrently) {
  std::mutex mu;
  std::condition_variable cv;
  int finished = 0;
  bool second_started = false;
  WorkerPool pool(WorkerPoolOptions{2, 100});
  pool.RegisterKind("pair", [&](const std::string& d) {
    std::unique_lock lk(mu);
    if (d == "first") {
      // Finishes only once the second job runs beside it.
      EXPECT_TRUE(cv.wait_for(lk, 30s, [&] { return second_started; }));
    } else {
      second_started = true;
    }
    ++finished;
    cv.notify_all();
  });
  // The exception is caught and logged by Run, and the thread goes on to the pair jobs.
  pool.RegisterKind("boom", [](const std::string&) { throw std::runtime_error("boom"); });
  pool.Start();
  ASSERT_EQ(pool.Post("boom", "", 0), PostStatus::kQueued);
  ASSERT_EQ(pool.Post("pair", "first", 0), PostStatus::kQueued);
  ASSERT_EQ(pool.Post("pair", "second", 0), PostStatus::kQueued);
  EXPECT_TRUE(WaitFor(mu, cv, [&] { return finished == 2; }));
}

TEST_F(WorkerPoolTest, StopWakesThreadsWaitingForALateJob) {
  WorkerPool pool(WorkerPoolOptions{2, 100});
  pool.RegisterKind("log", [this](const std::string& d) { ran_.push_back(d); });
  pool.Start();
  ASSERT_EQ(pool.Post("log", "in an hour", 3600 * 1000), PostStatus::kQueued);
  // notify_all wakes the thread waiting an hour for the job's due time; the job is dropped, so
  // ran_ stays empty.
  pool.Stop();  // returns at once: no thread sleeps out the hour
  EXPECT_EQ(pool.Post("log", "late", 0), PostStatus::kClosed);
  EXPECT_TRUE(ran_.empty());
}

}  // namespace
}  // namespace brivel::workers
