/*
 * Implements HandlerPool around one mutex that guards the queue, the thread list, the idle count
 * and the stop flag. TryPost either hands the task to an idle thread, starts a new thread, queues
 * it within the limit, or refuses it. Each thread loops in Run, waiting on `cv_` for a task or for
 * the stop flag.
 */
#include "endpoints/handler_pool.h"

#include <algorithm>
#include <exception>

#include "base/log.h"
#include "base/thread_name.h"

namespace brivel {

HandlerPool::HandlerPool(std::string name, size_t max_threads, size_t queue_limit, std::string thread_name)
    : name_(std::move(name)),
      thread_name_(std::move(thread_name)),
      max_threads_(std::clamp<size_t>(max_threads, 1, kMaxThreads)),
      queue_limit_(queue_limit) {}

HandlerPool::~HandlerPool() { Stop(); }

bool HandlerPool::TryPost(std::function<void()> task) {
  std::unique_lock lock(mu_);
  if (stopped_) return false;
  // `backlog` counts this task plus those already queued. If there are at least that many idle
  // threads, one will pick it up: for example, 1 queued and 2 idle gives 2 ≤ 2, so it is queued
  // and one thread is woken.
  const size_t backlog = queue_.size() + 1;
  if (backlog <= idle_) {
    queue_.push_back(std::move(task));
    lock.unlock();
    cv_.notify_one();
    return true;
  }
  if (threads_.size() < max_threads_) {
    queue_.push_back(std::move(task));
    // There is no notify here: the new thread checks `queue_` in its wait predicate before it
    // sleeps.
    threads_.emplace_back([this] {
      SetThreadName(thread_name_);
      Run();
    });
    return true;
  }
  // Refuses when the tasks beyond the idle threads exceed the queue limit. With a limit of 0, max
  // threads reached and none idle, backlog 1 − 0 = 1 > 0, so the task is refused.
  if (backlog - idle_ > queue_limit_) return false;
  queue_.push_back(std::move(task));
  return true;
}

void HandlerPool::Run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mu_);
      // `idle_` counts a thread only while it waits, which is what TryPost's comparison needs.
      ++idle_;
      cv_.wait(lock, [this] { return stopped_ || !queue_.empty(); });
      --idle_;
      if (stopped_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      task();
    } catch (const std::exception& e) {
      GSysLog().AddLog(llError, name_ + " Err - " + e.what());
    } catch (...) {
      GSysLog().AddLog(llError, name_ + " Err - unknown exception");
    }
  }
}

void HandlerPool::Stop() {
  std::deque<std::function<void()>> dropped;
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    dropped.swap(queue_);
    threads.swap(threads_);
  }
  cv_.notify_all();
  // Dropped tasks may own connections; release them before joining so their
  // destructors never run under mu_.
  dropped.clear();
  threads.clear();  // joins
}

size_t HandlerPool::ThreadCount() const {
  std::lock_guard lock(mu_);
  return threads_.size();
}

size_t HandlerPool::QueuedCount() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

}  // namespace brivel
