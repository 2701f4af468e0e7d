#include "base/log.h"

#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/details/thread_pool.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <map>

#include "base/clock.h"
#include "base/log_file_sink.h"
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

THSLog::THSLog() = default;

THSLog::THSLog(const std::filesystem::path& file, bool need_record, uint64_t max_file_size)
    : file_(file), need_record_(need_record) {
  if (!need_record_) return;
  try {
    auto pool = std::make_shared<spdlog::details::thread_pool>(kQueueLimit, 1, [] { SetThreadName("log"); });
    auto sink = std::make_shared<LogFileSink>(file, max_file_size);
    sink->set_formatter(
        std::make_unique<spdlog::pattern_formatter>("%Y-%m-%d %H:%M:%S.%e %v", spdlog::pattern_time_type::local, "\n"));
    logger_ = std::make_shared<spdlog::async_logger>(file.filename().string(), std::move(sink), pool,
                                                     spdlog::async_overflow_policy::overrun_oldest);
    logger_->set_level(spdlog::level::trace);
    logger_->set_error_handler([](const std::string&) {});  // a failed write never reaches the caller
    pool_ = pool;
  } catch (...) {
    logger_.reset();
    need_record_ = false;
  }
}

THSLog::~THSLog() {
  if (logger_) {
    try {
      logger_->flush();
    } catch (...) {
    }
  }
  logger_.reset();
  pool_.reset();  // joins the writer thread after it drained the queue
}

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
  if (need_record_ && logger_ && level_ >= level) {
    if (level <= llError) RecordEvent(file_, level, msg);
    try {
      logger_->log(spdlog::level::info, "[{}] {}", LogLevelName(level), msg);
    } catch (...) {
    }
  }
  DebugOutput(msg);
  if (const int priority = JournalPriority(level, journal); priority != kNoJournal) JournalLine(priority, msg);
}

void THSLog::DrainRepeats() {
  for (const auto& p : repeats_.Drain()) Emit(p.level, p.text, p.tag);
}

void THSLog::Reopen() {
  if (!logger_) return;
  for (auto& s : logger_->sinks()) {
    if (auto* f = dynamic_cast<LogFileSink*>(s.get())) f->RequestReopen();
  }
}

void THSLog::Flush() {
  if (!logger_) return;
  // An async flush only queues the request; wait until the writer has done it.
  auto* sink = dynamic_cast<LogFileSink*>(logger_->sinks().front().get());
  const uint64_t target = sink ? sink->RequestFlushMark() : 0;
  try {
    logger_->flush();
  } catch (...) {
  }
  if (sink) sink->WaitFlushed(target, std::chrono::seconds(5));
}

uint64_t THSLog::DroppedCount() const {
  auto* pool = static_cast<spdlog::details::thread_pool*>(pool_.get());
  return pool ? static_cast<uint64_t>(pool->overrun_counter()) : 0;
}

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
