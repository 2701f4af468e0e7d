#include "workers/worker_pool.h"

#include <chrono>
#include <exception>
#include <utility>

#include "base/clock.h"
#include "base/log.h"
#include "base/thread_name.h"

// Timers are one min-heap under one mutex with one condition variable rather
// than an Asio steady_timer per job: the due time is read from the injectable
// Clock (tests move a ManualClock and call RunDueJobs), a stop wakes every
// thread with one notify_all, and a job costs one heap entry instead of a
// timer object and a handler allocation on an io_context.

namespace brivel::workers {
namespace {

// The job a thread is running, so that a retry posted from its handler can
// take over that job's place in the count instead of needing a new one.
thread_local const WorkerPool* tls_pool = nullptr;
thread_local bool tls_place_held = false;

}  // namespace

WorkerPool::WorkerPool(WorkerPoolOptions options) : options_(std::move(options)) {}

WorkerPool::~WorkerPool() { Stop(); }

void WorkerPool::RegisterKind(const std::string& kind, Handler handler) { kinds_[kind] = Kind{std::move(handler)}; }

void WorkerPool::Start() {
  {
    std::lock_guard lk(mu_);
    if (started_ || stopping_) return;
    started_ = true;
  }
  for (size_t i = 0; i < options_.threads; ++i)
    threads_.emplace_back([this] {
      SetThreadName(options_.thread_name);
      ThreadLoop();
    });
}

PostStatus WorkerPool::Post(std::string_view kind, std::string data, int64_t delay_ms) {
  const auto kit = kinds_.find(kind);
  if (kit == kinds_.end()) return PostStatus::kClosed;
  const bool hand_on = tls_pool == this && tls_place_held;
  std::unique_lock lk(mu_);
  if (stopping_ || !started_) return PostStatus::kClosed;
  if (!hand_on && count_ >= options_.max_jobs) return PostStatus::kFull;
  if (hand_on) {
    tls_place_held = false;
  } else {
    ++count_;
  }
  heap_.push(
      Job{Clock().MonotonicMs() + std::max<int64_t>(delay_ms, 0), next_seq_++, std::string(kind), std::move(data)});
  lk.unlock();
  wake_.notify_one();
  return PostStatus::kQueued;
}

void WorkerPool::Stop() {
  {
    std::lock_guard lk(mu_);
    if (stopping_) return;
    stopping_ = true;
  }
  wake_.notify_all();
  threads_.clear();  // joins: running handlers finish

  std::map<std::string, size_t> dropped;
  {
    std::lock_guard lk(mu_);
    while (!heap_.empty()) {
      ++dropped[heap_.top().kind];
      heap_.pop();
      --count_;
    }
  }
  for (const auto& [kind, n] : dropped) {
    GSysLog().AddLog(llWarning, "WorkerPool.Stop - " + std::to_string(n) + " jobs of kind " + kind + " dropped");
  }
}

size_t WorkerPool::RunDueJobs() {
  size_t ran = 0;
  for (;;) {
    std::unique_lock lk(mu_);
    if (!started_ || stopping_ || heap_.empty() || heap_.top().due_ms > Clock().MonotonicMs()) break;
    Job job = heap_.top();
    heap_.pop();
    lk.unlock();
    Run(std::move(job));
    ++ran;
  }
  return ran;
}

size_t WorkerPool::Pending() const {
  std::lock_guard lk(mu_);
  return heap_.size();
}

void WorkerPool::ThreadLoop() {
  std::unique_lock lk(mu_);
  while (!stopping_) {
    if (heap_.empty()) {
      wake_.wait(lk);
      continue;
    }
    const int64_t wait_ms = heap_.top().due_ms - Clock().MonotonicMs();
    if (wait_ms > 0) {
      wake_.wait_for(lk, std::chrono::milliseconds(wait_ms));
      continue;
    }
    Job job = heap_.top();
    heap_.pop();
    lk.unlock();
    Run(std::move(job));
    lk.lock();
  }
}

void WorkerPool::Run(Job job) {
  const WorkerPool* outer_pool = std::exchange(tls_pool, this);
  const bool outer_held = std::exchange(tls_place_held, true);
  try {
    const auto kit = kinds_.find(job.kind);
    if (kit != kinds_.end()) kit->second.handler(job.data);
  } catch (const std::exception& e) {
    GSysLog().AddLog(llError, "WorkerPool.Run Err - " + std::string(e.what()));
  } catch (...) {
    GSysLog().AddLog(llError, "WorkerPool.Run Err - unknown exception");
  }
  if (tls_place_held) {
    std::lock_guard lk(mu_);
    --count_;
  }
  tls_pool = outer_pool;
  tls_place_held = outer_held;
}

}  // namespace brivel::workers
