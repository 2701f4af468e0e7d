/*
 * Runs a worker's loop on a std::jthread. Each pass calls the subclass's Turn(), logs any
 * exception it throws and carries on, then sleeps for the returned milliseconds on a condition
 * variable that a stop request interrupts. RecordLoop stamps the time and the count that IsLive
 * and LoopCount read from other threads.
 */
#include "workers/base_thread.h"

#include <chrono>
#include <exception>

#include "base/clock.h"
#include "base/log.h"
#include "base/thread_name.h"

namespace brivel::workers {

TBaseThread::~TBaseThread() { StopAndJoin(); }

void TBaseThread::Start() {
  if (thread_.joinable()) return;
  // ThreadName is read here, on the calling thread, and copied into the lambda.
  thread_ = std::jthread([this, name = std::string(ThreadName())](std::stop_token st) {
    SetThreadName(name);
    Run(st);
  });
}

void TBaseThread::RequestStop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  { std::lock_guard<std::mutex> lock(sleep_mu_); }
  sleep_cv_.notify_all();
}

void TBaseThread::StopAndJoin() {
  if (!thread_.joinable()) return;
  RequestStop();
  thread_.join();
}

bool TBaseThread::IsLive() const {
  const int64_t last = last_loop_ms_.load(std::memory_order_relaxed);
  if (last == 0) return false;
  int64_t diff = Clock().Now().ms() - last;
  // Uses the absolute difference, so a clock moved back still counts as recent.
  if (diff < 0) diff = -diff;
  return diff <= kLiveWindowMs;
}

void TBaseThread::RecordLoop() {
  last_loop_ms_.store(Clock().Now().ms(), std::memory_order_relaxed);
  loop_count_.fetch_add(1, std::memory_order_relaxed);
}

void TBaseThread::Run(std::stop_token st) {
  while (!st.stop_requested()) {
    // Kept when Turn throws, so a failing worker retries every 200 ms.
    int sleep_ms = kPausedSleepMs;
    try {
      sleep_ms = Turn();
    } catch (const std::exception& e) {
      // A worker never dies of one bad turn.
      GSysLog().AddLog(llError, std::string("TBaseThread.Execute Err - ") + e.what());
    } catch (...) {
      GSysLog().AddLog(llError, "TBaseThread.Execute Err - unknown");
    }
    std::unique_lock<std::mutex> lock(sleep_mu_);
    // The predicate is always false, so spurious wakeups go back to sleep; only the stop token
    // ends the sleep early.
    sleep_cv_.wait_for(lock, st, std::chrono::milliseconds(sleep_ms), [] { return false; });
  }
}

}  // namespace brivel::workers
