#include "workers/worker_pool.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <fstream>
#include <system_error>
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

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The directory entry of a new or removed file reaches the disk only with a
// sync of its directory.
void SyncDir(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::string SpoolRecord(const std::string& kind, const std::string& data) {
  boost::json::object o;
  o["kind"] = kind;
  o["data"] = data;
  return boost::json::serialize(o) + "\n";
}

}  // namespace

WorkerPool::WorkerPool(WorkerPoolOptions options) : options_(std::move(options)) {}

WorkerPool::~WorkerPool() { Stop(); }

void WorkerPool::RegisterKind(const std::string& kind, Handler handler, bool spool) {
  kinds_[kind] = Kind{std::move(handler), spool};
}

void WorkerPool::Start() {
  {
    std::lock_guard lk(mu_);
    if (started_ || stopping_) return;
    started_ = true;
  }
  ReplaySpool();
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
  if (stopping_) {
    lk.unlock();
    if (!kit->second.spool) return PostStatus::kClosed;
    return AppendToSpool({Job{0, 0, std::string(kind), std::move(data)}}) ? PostStatus::kSpooled : PostStatus::kClosed;
  }
  if (!started_) return PostStatus::kClosed;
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
  threads_.clear();  // joins: running handlers finish, their retries go to the spool

  std::vector<Job> left;
  {
    std::lock_guard lk(mu_);
    while (!heap_.empty()) {
      left.push_back(heap_.top());
      heap_.pop();
    }
    count_ -= left.size();
  }
  std::vector<Job> spool;
  std::map<std::string, size_t> dropped;
  for (auto& job : left) {
    const auto kit = kinds_.find(job.kind);
    if (kit != kinds_.end() && kit->second.spool && !options_.spool_file.empty()) {
      spool.push_back(std::move(job));
    } else {
      ++dropped[job.kind];
    }
  }
  if (!spool.empty() && AppendToSpool(spool)) {
    GSysLog().AddLog(llMessage, "WorkerPool.Stop - " + std::to_string(spool.size()) + " jobs spooled to " +
                                    options_.spool_file.string());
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

bool WorkerPool::AppendToSpool(const std::vector<Job>& jobs) {
  if (options_.spool_file.empty()) return false;
  std::string text;
  for (const auto& job : jobs) text += SpoolRecord(job.kind, job.data);

  std::lock_guard lk(spool_mu_);
  const auto dir = options_.spool_file.parent_path();
  std::error_code ec;
  if (!dir.empty()) std::filesystem::create_directories(dir, ec);
  const bool existed = std::filesystem::exists(options_.spool_file, ec);
  const int fd = ::open(options_.spool_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  bool ok = fd >= 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
  const std::string err = ok ? std::string() : std::strerror(errno);
  if (fd >= 0) ok = (::close(fd) == 0) && ok;
  if (ok && !existed && !dir.empty()) SyncDir(dir);
  if (!ok) {
    // The records are only in memory now; the log keeps them for the operator.
    for (const auto& job : jobs) {
      GSysLog().AddLog(llError, "WorkerPool.Spool Err - " + err + " - " + SpoolRecord(job.kind, job.data));
    }
  }
  return ok;
}

void WorkerPool::ReplaySpool() {
  const auto& file = options_.spool_file;
  std::error_code ec;
  if (file.empty() || !std::filesystem::exists(file, ec)) return;

  std::lock_guard spool_lk(spool_mu_);
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    GSysLog().AddLog(llError, "WorkerPool.Start Err - cannot read " + file.string());
    return;
  }
  boost::json::parse_options opt;
  opt.allow_invalid_utf8 = true;  // the data text goes back byte for byte
  std::string kept;
  size_t posted = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    boost::system::error_code jec;
    const boost::json::value v = boost::json::parse(line, jec, {}, opt);
    const auto* o = jec ? nullptr : v.if_object();
    const auto* kind = o ? o->if_contains("kind") : nullptr;
    const auto* data = o ? o->if_contains("data") : nullptr;
    if (kind == nullptr || data == nullptr || !kind->is_string() || !data->is_string()) {
      // Only a write cut short by a crash leaves such a line.
      GSysLog().AddLog(llError, "WorkerPool.Start Err - unreadable spool record - " + line);
      continue;
    }
    const std::string k(kind->get_string());
    const auto kit = kinds_.find(k);
    std::unique_lock lk(mu_);
    if (kit == kinds_.end() || !kit->second.spool || count_ >= options_.max_jobs) {
      kept += line + "\n";
      continue;
    }
    ++count_;
    heap_.push(Job{Clock().MonotonicMs(), next_seq_++, k, std::string(data->get_string())});
    ++posted;
  }
  in.close();

  if (kept.empty()) {
    std::filesystem::remove(file, ec);
  } else {
    const auto tmp = std::filesystem::path(file.string() + ".tmp");
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0600);
    const bool ok = fd >= 0 && WriteAll(fd, kept) && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (ok) std::filesystem::rename(tmp, file, ec);
  }
  SyncDir(file.parent_path());
  GSysLog().AddLog(llMessage, "WorkerPool.Start - " + std::to_string(posted) + " spooled jobs posted again");
}

}  // namespace brivel::workers
