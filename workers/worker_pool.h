// WorkerPool: one-time jobs that start after a delay, run on a few threads.
//
// A job is a kind (a name registered with its handler) and a data text; it
// runs once, on one of the pool's threads, no earlier than its delay after it
// was posted. Jobs of different kinds and of the same kind run concurrently.
//
// Bound and overflow: at most `max_jobs` jobs are waiting or running. A post
// beyond that is refused (kFull) and the caller decides: a weighing is then
// answered as not priced rather than queued without limit. A handler that
// posts again (a retry) hands on the place its own job held, so a retry is
// never refused for space.
//
// Stop: Stop() stops taking jobs, wakes every thread at once, waits for the
// running handlers and drops the jobs still waiting, with a log line per
// kind. Work that must survive a stop or a crash belongs in a JobJournal
// (workers/job_journal.h), not here.
//
// Clock: delays are measured on Clock().MonotonicMs(). With `threads` 0 the
// pool runs nothing by itself; RunDueJobs() runs what is due on the caller's
// thread, so tests move a ManualClock and run jobs without sleeping.
//
// Thread safety: Post, RunDueJobs, Pending and Stop may be called from any
// thread, Post also from a handler. REQUIRES: RegisterKind before Start.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <queue>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace brivel::workers {

enum class PostStatus {
  kQueued,  // will run after its delay
  kFull,    // refused: max_jobs are waiting or running; try again later
  kClosed,  // refused for good: not started, or stopped
};

inline bool Accepted(PostStatus s) { return s == PostStatus::kQueued; }

struct WorkerPoolOptions {
  static constexpr size_t kDefaultThreads = 4;
  static constexpr size_t kMaxJobs = 100000;  // a canteen prices a few thousand trays an hour

  size_t threads = kDefaultThreads;  // 0: jobs run only through RunDueJobs()
  size_t max_jobs = kMaxJobs;
  std::string thread_name = "jobs";  // SetThreadName of the pool's threads
};

class WorkerPool {
 public:
  using Handler = std::function<void(const std::string& data)>;

  explicit WorkerPool(WorkerPoolOptions options);
  // Stops when still running.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // REQUIRES: before Start(); a kind is registered once.
  void RegisterKind(const std::string& kind, Handler handler);

  // Starts the threads. Later calls do nothing.
  void Start();
  // Queues `data` for the handler of `kind`, to start `delay_ms` (>= 0) from now.
  PostStatus Post(std::string_view kind, std::string data, int64_t delay_ms);
  // See the header comment. Idempotent. REQUIRES: not called from a handler.
  void Stop();

  // Runs, on the calling thread, every job due at the current clock reading
  // (also jobs that become due through the jobs it runs with delay 0).
  // Returns how many ran. For pools with 0 threads (tests).
  size_t RunDueJobs();
  // Jobs waiting (not yet running).
  size_t Pending() const;

 private:
  struct Job {
    int64_t due_ms = 0;
    uint64_t seq = 0;  // posting order among jobs due at the same moment
    std::string kind;
    std::string data;
  };
  struct Later {
    bool operator()(const Job& a, const Job& b) const {
      return a.due_ms != b.due_ms ? a.due_ms > b.due_ms : a.seq > b.seq;
    }
  };
  struct Kind {
    Handler handler;
  };

  void ThreadLoop();
  // Runs one job taken from the heap and gives back its place in the count,
  // unless the handler handed that place on to a retry.
  void Run(Job job);

  // Constant after construction.
  const WorkerPoolOptions options_;

  // Written before Start(), read-only afterwards.
  std::map<std::string, Kind, std::less<>> kinds_;

  // Guarded by mu_.
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::priority_queue<Job, std::vector<Job>, Later> heap_;
  size_t count_ = 0;  // waiting + running
  uint64_t next_seq_ = 0;
  bool started_ = false;
  bool stopping_ = false;

  std::vector<std::jthread> threads_;
};

}  // namespace brivel::workers
