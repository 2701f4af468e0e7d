#include "base/log.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <map>
#include <thread>

#include "base/clock.h"
#include "base/log_file_sink.h"
#include "base/log_queue.h"
#include "base/thread_name.h"

namespace brivel {
namespace {

std::atomic<bool> g_debugger_output{false};
std::atomic<bool> g_journal_output{false};
std::atomic<bool> g_repeat_collapse{false};

int JournalPriority(int level, int journal) {
  if (journal == kJournalByLevel) return level >= llAlert && level <= llWarning ? level : kNoJournal;
  return journal >= 0 && journal <= 7 ? journal : kNoJournal;
}

struct GlobalLogs {
  std::unique_ptr<THSLog> sys = std::make_unique<THSLog>();
  std::unique_ptr<THSLog> plat = std::make_unique<THSLog>();
  std::unique_ptr<THSLog> device = std::make_unique<THSLog>();
  std::unique_ptr<THSLog> sqlpool = std::make_unique<THSLog>();
};

GlobalLogs& Globals() {
  static GlobalLogs* logs = new GlobalLogs();  // never destroyed: logging may happen during exit
  return *logs;
}

}  // namespace

const char* LogLevelName(int level) {
  static const char* const kNames[] = {"EMERGENCY", "ALERT", "FATAL", "ERROR", "WARNING", "HINT", "MESSAGE", "DEBUG"};
  return kNames[level < 0 || level > 7 ? 7 : level];
}

// The writer thread of one recording log, with its queue and its file.
class THSLog::Writer {
 public:
  Writer(const std::filesystem::path& file, uint64_t max_file_size)
      : queue_(kQueueLimit), sink_(file, max_file_size), thread_([this] { Run(); }) {}

  ~Writer() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
      idle_.store(false);
    }
    wake_.notify_one();
    thread_.join();  // after it wrote everything posted
  }

  void Post(int level, std::string_view msg) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    if (const size_t dropped = queue_.Push(ns, static_cast<uint8_t>(level), msg); dropped > 0)
      dropped_.fetch_add(dropped, std::memory_order_relaxed);
    // Pairs with the fence in Run: either the writer sees this line before it
    // sleeps, or this sees it asleep and wakes it.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (idle_.load(std::memory_order_relaxed)) {
      std::lock_guard<std::mutex> lock(mu_);
      if (idle_.load(std::memory_order_relaxed)) {
        idle_.store(false, std::memory_order_relaxed);
        wake_.notify_one();
      }
    } else if (const size_t waiting = queue_.SizeApprox(); waiting >= kWakeBatch && waiting % kWakeBatch == 0) {
      wake_.notify_one();  // a batch waits: no need to sleep out the interval
    }
  }

  void Flush() {
    uint64_t target = 0;
    {
      std::lock_guard<std::mutex> lock(mu_);
      target = ++flush_requested_;
      idle_.store(false);
    }
    wake_.notify_one();
    std::unique_lock<std::mutex> lock(mu_);
    flushed_.wait_for(lock, std::chrono::seconds(5), [&] { return flush_done_ >= target; });
  }

  void Reopen() { sink_.RequestReopen(); }
  uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  void Run() {
    SetThreadName("log");
    for (;;) {
      uint64_t flush_target = 0;
      bool stopping = false;
      {
        std::lock_guard<std::mutex> lock(mu_);
        flush_target = flush_requested_;
        stopping = stopping_;
      }
      const size_t written = WriteWaiting();
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (flush_target > flush_done_) {
          flush_done_ = flush_target;
          flushed_.notify_all();
        }
      }
      if (stopping) return;
      std::unique_lock<std::mutex> lock(mu_);
      if (written > 0) {
        // Lines are coming: let a batch gather.
        wake_.wait_for(lock, std::chrono::milliseconds(kWriteIntervalMs), [&] {
          return stopping_ || flush_requested_ > flush_done_ || queue_.SizeApprox() >= kWakeBatch;
        });
        continue;
      }
      idle_.store(true, std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_seq_cst);
      if (queue_.SizeApprox() > 0) {
        idle_.store(false, std::memory_order_relaxed);
        continue;
      }
      // A second's bound covers a wake-up lost to a line posted at the very
      // moment the writer went to sleep.
      wake_.wait_for(lock, std::chrono::seconds(1), [&] {
        return !idle_.load(std::memory_order_relaxed) || stopping_ || flush_requested_ > flush_done_;
      });
      idle_.store(false, std::memory_order_relaxed);
    }
  }

  // Formats and writes every waiting line; the number written.
  size_t WriteWaiting() {
    size_t n = 0;
    LogEntry e;
    std::string line;
    while (queue_.Pop(e)) {
      const std::time_t when = static_cast<std::time_t>(e.unix_ns / 1000000000);
      Format(e, when, line);
      sink_.Add(when, line);
      // Bounded batches: a long backlog is not held in memory twice.
      if (++n % kWakeBatch == 0) sink_.Commit();
    }
    sink_.Commit();
    return n;
  }

  // "2026-12-13 11:47:41.123 [MESSAGE] text\n", the time in local time.
  void Format(const LogEntry& e, std::time_t when, std::string& line) {
    if (when != stamp_second_) {
      struct tm tm {};
      localtime_r(&when, &tm);
      std::strftime(stamp_, sizeof stamp_, "%Y-%m-%d %H:%M:%S", &tm);
      stamp_second_ = when;
    }
    const int ms = static_cast<int>((e.unix_ns / 1000000) % 1000);
    char millis[8];
    std::snprintf(millis, sizeof millis, ".%03d [", ms < 0 ? 0 : ms);
    line.assign(stamp_);
    line.append(millis);
    line.append(LogLevelName(e.level));
    line.append("] ");
    line.append(e.text);
    line.push_back('\n');
  }

  LogQueue queue_;
  LogFileSink sink_;  // writer thread only
  std::atomic<uint64_t> dropped_{0};
  std::atomic<bool> idle_{false};
  std::time_t stamp_second_ = -1;  // writer thread only: the second stamp_ shows
  char stamp_[32] = {};

  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable flushed_;
  bool stopping_ = false;         // guarded by mu_
  uint64_t flush_requested_ = 0;  // guarded by mu_
  uint64_t flush_done_ = 0;       // guarded by mu_

  std::thread thread_;  // last: starts when everything above is ready
};

THSLog::THSLog() = default;

THSLog::THSLog(const std::filesystem::path& file, bool need_record, uint64_t max_file_size)
    : file_(file), need_record_(need_record) {
  if (!need_record_) return;
  try {
    writer_ = std::make_unique<Writer>(file, max_file_size);
  } catch (...) {
    writer_.reset();
    need_record_ = false;
  }
}

THSLog::~THSLog() = default;  // the writer writes what waits, then stops

namespace {

struct EventRing {
  std::mutex mu;
  std::deque<LogEvent> events;  // guarded by mu
};

EventRing& Events() {
  static EventRing ring;
  return ring;
}

// Only the urgent levels come here, a handful a minute, so one short lock is fine.
void RecordEvent(const std::filesystem::path& file, int level, std::string_view msg) {
  LogEvent e{Clock().Now().ms(), level, file.filename().string(), std::string(msg.substr(0, 512))};
  EventRing& r = Events();
  std::lock_guard<std::mutex> lock(r.mu);
  if (r.events.size() >= kRecentEvents) r.events.pop_front();
  r.events.push_back(std::move(e));
}

}  // namespace

std::vector<LogEvent> RecentLogEvents() {
  EventRing& r = Events();
  std::lock_guard<std::mutex> lock(r.mu);
  return {r.events.begin(), r.events.end()};
}

void THSLog::AddLog(int level, std::string_view msg, int journal) {
  if (msg.empty()) return;
  if (level < 0 || level > 7) level = llDebug;
  if (has_observer_) {
    std::lock_guard<std::mutex> lock(observer_mu_);
    if (observer_) observer_(level, msg);
  }
  if (CollapsesRepeats(level) || g_repeat_collapse.load(std::memory_order_relaxed)) {
    const int64_t now = Clock().MonotonicMs();
    const auto text = repeats_.Admit(level, msg, now, journal);
    if (text) Emit(level, *text, journal);
    SweepRepeats(now);
    return;
  }
  Emit(level, msg, journal);
}

void THSLog::SweepRepeats() { SweepRepeats(Clock().MonotonicMs()); }

void THSLog::SweepRepeats(int64_t now_ms) {
  int64_t due = next_sweep_ms_.load(std::memory_order_relaxed);
  // One thread a second walks the table; the others go on.
  if (now_ms < due || !next_sweep_ms_.compare_exchange_strong(due, now_ms + kRepeatSweepMs)) return;
  for (const auto& p : repeats_.Due(now_ms)) Emit(p.level, p.text, p.tag);
}

void THSLog::Emit(int level, std::string_view msg, int journal) {
  if (need_record_ && writer_ && level_ >= level) {
    if (level <= llError) RecordEvent(file_, level, msg);
    try {
      writer_->Post(level, msg);
    } catch (...) {  // out of memory: the line is lost, the caller goes on
    }
  }
  DebugOutput(msg);
  if (const int priority = JournalPriority(level, journal); priority != kNoJournal) JournalLine(priority, msg);
}

void THSLog::DrainRepeats() {
  for (const auto& p : repeats_.Drain()) Emit(p.level, p.text, p.tag);
}

void THSLog::Reopen() {
  if (writer_) writer_->Reopen();
}

void THSLog::Flush() {
  if (writer_) writer_->Flush();
}

uint64_t THSLog::DroppedCount() const { return writer_ ? writer_->Dropped() : 0; }

void THSLog::SetObserver(Observer observer) {
  std::lock_guard<std::mutex> lock(observer_mu_);
  observer_ = std::move(observer);
  has_observer_ = static_cast<bool>(observer_);
}

THSLog& GSysLog() { return *Globals().sys; }
THSLog& GPlatLog() { return *Globals().plat; }
THSLog& GDeviceLog() { return *Globals().device; }
THSLog& GSQLPoolLog() { return *Globals().sqlpool; }

void InitLogs(const std::filesystem::path& program_folder) {
  const auto dir = program_folder / "log";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  auto& g = Globals();
  g.sys = std::make_unique<THSLog>(dir / "SYS.log");
  g.plat = std::make_unique<THSLog>(dir / "PLAT.log");
  g.device = std::make_unique<THSLog>(dir / "DEVICE.log");
  g.sqlpool = std::make_unique<THSLog>(dir / "SQLConnPool.log", true, 2097152);
}

void ShutdownLogs() {
  auto& g = Globals();
  g.sys = std::make_unique<THSLog>();
  g.plat = std::make_unique<THSLog>();
  g.device = std::make_unique<THSLog>();
  g.sqlpool = std::make_unique<THSLog>();
}

void ReopenLogs() {
  auto& g = Globals();
  g.sys->Reopen();
  g.plat->Reopen();
  g.device->Reopen();
  g.sqlpool->Reopen();
}

void FlushLogs() {
  auto& g = Globals();
  g.sys->Flush();
  g.plat->Flush();
  g.device->Flush();
  g.sqlpool->Flush();
}

uint64_t LogLinesDropped() {
  auto& g = Globals();
  return g.sys->DroppedCount() + g.plat->DroppedCount() + g.device->DroppedCount() + g.sqlpool->DroppedCount();
}

void SweepLogRepeats() {
  auto& g = Globals();
  g.sys->SweepRepeats();
  g.plat->SweepRepeats();
  g.device->SweepRepeats();
  g.sqlpool->SweepRepeats();
}

namespace {

std::atomic<uint64_t> g_log_folder_cap{kDefaultLogFolderCap};

struct FaultRegistry {
  std::mutex mu;
  std::map<std::string, std::string> faults;  // file -> why it cannot be opened; guarded by mu
};

FaultRegistry& Faults() {
  static FaultRegistry* r = new FaultRegistry();  // never destroyed: writer threads may report during exit
  return *r;
}

std::string FaultText(const std::string& file, const std::string& why) {
  return "log folder not writable: " + file + ": " + why;
}

}  // namespace

void SetLogFolderCap(uint64_t bytes) { g_log_folder_cap.store(bytes, std::memory_order_relaxed); }
uint64_t LogFolderCap() { return g_log_folder_cap.load(std::memory_order_relaxed); }

void ReportLogFileFault(const std::filesystem::path& file, const std::string& why) {
  FaultRegistry& r = Faults();
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(r.mu);
    first = r.faults.empty();
    r.faults[file.string()] = why;
  }
  if (!first) return;
  // The log itself cannot carry this: standard error, which is the journal
  // under systemd, gets it once per episode.
  const std::string text = FaultText(file.string(), why) + " (log lines are lost until it is writable)";
  if (JournalOutput()) {
    JournalLine(3, text);
  } else {
    const std::string line = text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
}

void ClearLogFileFault(const std::filesystem::path& file) {
  FaultRegistry& r = Faults();
  std::lock_guard<std::mutex> lock(r.mu);
  r.faults.erase(file.string());
}

std::string LogFolderFault() {
  FaultRegistry& r = Faults();
  std::lock_guard<std::mutex> lock(r.mu);
  if (r.faults.empty()) return {};
  const auto& [file, why] = *r.faults.begin();
  return FaultText(file, why);
}

bool UnderSystemd() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  const char* invocation = std::getenv("INVOCATION_ID");
  return (stream != nullptr && *stream != '\0') || (invocation != nullptr && *invocation != '\0');
}

void SetJournalOutput(bool enabled) { g_journal_output.store(enabled, std::memory_order_relaxed); }
bool JournalOutput() { return g_journal_output.load(std::memory_order_relaxed); }

void JournalLine(int priority, std::string_view msg) {
  if (msg.empty() || !g_journal_output.load(std::memory_order_relaxed)) return;
  // One write per line: journald reads the prefix of each line, and a line
  // broken by a newline inside the message would lose it.
  std::string line = "<" + std::to_string(priority < 0 || priority > 7 ? 6 : priority) + ">";
  for (const char c : msg) line.push_back(c == '\n' || c == '\r' ? ' ' : c);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void SetRepeatCollapse(bool enabled) {
  if (g_repeat_collapse.exchange(enabled) && !enabled) {
    auto& g = Globals();
    g.sys->DrainRepeats();
    g.plat->DrainRepeats();
    g.device->DrainRepeats();
    g.sqlpool->DrainRepeats();
  }
}

void SetDebuggerOutput(bool enabled) { g_debugger_output.store(enabled, std::memory_order_relaxed); }

void DebugOutput(std::string_view msg) {
  if (msg.empty() || !g_debugger_output.load(std::memory_order_relaxed)) return;
  std::string line(msg);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace brivel
