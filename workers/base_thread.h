// TBaseThread: the common base of the four worker threads.
//
// A worker is a std::jthread that calls Turn() until stopped; Turn() returns
// how long to sleep before the next turn. A stop request wakes the sleep at
// once. Liveness: IsLive() is true while the last finished loop lies at most
// 60 s back (the status report shows a thread stuck in one turn as "False").
// Subclasses call RecordLoop() at the end of a normal turn.
//
// Thread safety: Pause/Goon/Paused, IsLive and LoopCount may be read from any
// thread; Turn() runs on the worker thread (or on a test's thread, when the
// worker is created with Start() not called).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "base/date_time.h"

namespace brivel::workers {

class TBaseThread {
 public:
  static constexpr int64_t kLiveWindowMs = 60000;
  static constexpr int kPausedSleepMs = 200;

  explicit TBaseThread(bool ASub) : pause_flag_(ASub) {}
  virtual ~TBaseThread();
  TBaseThread(const TBaseThread&) = delete;
  TBaseThread& operator=(const TBaseThread&) = delete;

  // Starts the thread (the run context starts each worker right after creating it).
  void Start();
  // Asks the thread to end and wakes its sleep, without waiting for it.
  void RequestStop();
  // Asks the thread to end, wakes its sleep and waits for it.
  void StopAndJoin();

  bool IsLive() const;
  uint64_t LoopCount() const { return loop_count_.load(std::memory_order_relaxed); }
  void Pause() { pause_flag_.store(true); }
  void Goon() { pause_flag_.store(false); }
  bool Paused() const { return pause_flag_.load(); }

  // One turn of the loop; returns the sleep in ms before the next one.
  virtual int Turn() = 0;
  // The thread's name for top and perf (SetThreadName).
  virtual const char* ThreadName() const { return "worker"; }

  // True once the thread was asked to end (never for a worker not started).
  bool StopRequested() const { return thread_.get_stop_token().stop_requested(); }

 protected:
  void RecordLoop();

 private:
  void Run(std::stop_token st);

  std::atomic<bool> pause_flag_;
  std::atomic<int64_t> last_loop_ms_{0};  // DateTime ms of the last finished loop; 0 = never
  std::atomic<uint64_t> loop_count_{0};
  std::mutex sleep_mu_;
  std::condition_variable_any sleep_cv_;
  std::jthread thread_;
};

}  // namespace brivel::workers
