// HandlerPool: the bounded pool of threads that runs request and frame
// handlers, so that handlers may block (database, upstream) without ever
// holding up an I/O thread.
//
// Threads are started on demand up to `max_threads` and then kept until
// Stop. Tasks that find no free thread wait in a FIFO queue of at most
// `queue_limit` entries. Overflow policy: TryPost refuses the task and
// returns false at once; the caller answers for it (HTTP: 503, TCP: retry
// later with reading paused). A task that throws is logged to GSysLog as
// "<pool name> Err - <message>"; the thread lives on.
//
// Thread safety: TryPost, Stop and the getters may be called from any thread.
// REQUIRES: Stop (and the destructor) are not called from a pool thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brivel {

class HandlerPool {
 public:
  static constexpr size_t kMaxThreads = 64;

  // `max_threads` is clamped to 1..kMaxThreads. The threads are named
  // `thread_name` (SetThreadName).
  HandlerPool(std::string name, size_t max_threads, size_t queue_limit, std::string thread_name = "handler");
  ~HandlerPool();
  HandlerPool(const HandlerPool&) = delete;
  HandlerPool& operator=(const HandlerPool&) = delete;

  // False when stopped or when every thread is busy and the queue is full.
  bool TryPost(std::function<void()> task);

  // Refuses new tasks, drops the queued ones, waits for the running ones.
  void Stop();

  size_t ThreadCount() const;
  size_t QueuedCount() const;

 private:
  void Run();

  // Constant after construction.
  const std::string name_;
  const std::string thread_name_;
  const size_t max_threads_;
  const size_t queue_limit_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_.
  std::deque<std::function<void()>> queue_;
  std::vector<std::jthread> threads_;
  size_t idle_ = 0;  // threads waiting for a task
  bool stopped_ = false;
};

}  // namespace brivel
