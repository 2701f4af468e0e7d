// THSLog: a daily text log beside the program, and the process-wide logs.
//
// AddLog stamps the message with the time and puts it on the log's own
// bounded lock-free queue (LogQueue): posting never waits for the disk, takes
// no lock and never throws. The log's writer thread formats the waiting lines
// and writes each batch with one call; it wakes every kWriteIntervalMs while
// lines come, at once when kWakeBatch lines wait, and otherwise sleeps until
// the next line. When the queue is full the oldest waiting message is dropped
// (a stalled disk must not stall request handling) and counted
// (DroppedCount()). Every message also goes to the debugger output, which on Linux is standard error, enabled only for
// a terminal or --console. Under systemd the journal output takes its place: warnings and worse go to standard error
// with a syslog priority prefix
// ("<3>..."), which journald reads as the line's priority.
//
// Files: <program folder>/log/<name>; one file per day and at most
// max_file_size bytes: an existing file is moved aside under a new name
// (<stem>.<YYYYMMDD_hhnnss>.log) when the log opens, when the day changes and
// when the size limit is reached. The folder as a whole is capped too
// (SetLogFolderCap): after a file is moved aside, the oldest moved-aside files
// are removed until the folder's files fit (an outage must not fill the disk).
//
// Repeats: a warning or worse (llAlert .. llWarning, the levels failures are
// logged at) whose text repeats within a minute is written once, then once a
// minute as "<text> (repeated N times)" (RepeatFilter), so an outage that
// fails every request writes a line a minute per distinct failure, not one a
// request. A count whose failure stopped repeating is written by the next
// sweep (SweepLogRepeats, which the service loop calls every turn, or the
// next collapsed line of that log). The quieter levels are never collapsed:
// traffic and per-request lines (each request's DEVICE.log line) are meant to
// repeat, and llEmergency carries the lifecycle and the 30-second status line,
// whose repetition is the heartbeat. While start-up is retried every level is
// collapsed (SetRepeatCollapse).
//
// A log file that cannot be opened (the folder missing and not creatable, not
// writable) or written (a full disk) loses its lines, but never silently: the
// first failure is reported once on standard error (the journal under
// systemd) and LogFolderFault() names it until a line is written again; the
// readiness check reports it. Opening is retried at most once a second.
//
// Thread safety: AddLog, Reopen and Flush may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/repeat_filter.h"

namespace brivel {

enum LogLevel : uint8_t {
  llEmergency = 0,
  llAlert = 1,
  llFatal = 2,
  llError = 3,
  llWarning = 4,
  llHint = 5,
  llMessage = 6,
  llDebug = 7,
};

const char* LogLevelName(int level);

// Journal priorities for AddLog: by level (llAlert .. llWarning keep their
// number as syslog priority; llEmergency, which this program uses for its
// lifecycle and status lines, and the quieter levels stay out of the journal),
// or never. Any value 0 .. 7 is taken as the priority itself.
inline constexpr int kJournalByLevel = -1;
inline constexpr int kNoJournal = -2;
inline constexpr int kJournalNotice = 5;

class THSLog {
 public:
  static constexpr uint64_t kDefaultMaxFileSize = 20971520;  // 20 MiB
  // Messages waiting for the writer. A slot is about 270 bytes (a line up to
  // LogQueue::kInlineText bytes waits in its slot): about 2 MiB a log, and
  // 8 192 slots hold a tenth of a second of the busiest device log at full
  // load, far more than one write interval.
  static constexpr size_t kQueueLimit = 8192;
  // How often the writer writes while lines come, and how many waiting lines
  // wake it early.
  static constexpr int64_t kWriteIntervalMs = 50;
  static constexpr size_t kWakeBatch = 1024;

  // A log that records nothing (used before the program folder is known).
  THSLog();
  // Writes to `file`; `need_record` false only sends to the debugger output.
  THSLog(const std::filesystem::path& file, bool need_record = true, uint64_t max_file_size = kDefaultMaxFileSize);
  ~THSLog();
  THSLog(const THSLog&) = delete;
  THSLog& operator=(const THSLog&) = delete;

  // Empty messages are ignored. Levels above 7 are recorded as 7.
  // `journal`: the priority the line has in the journal (see kJournalByLevel).
  void AddLog(int level, std::string_view msg, int journal = kJournalByLevel);
  // Closes and reopens the file on the next write (after an outside rotation).
  void Reopen();
  // Writes everything posted so far to the file before returning.
  void Flush();
  // Messages dropped because the queue was full (oldest first).
  uint64_t DroppedCount() const;

  bool NeedRecord() const { return need_record_; }
  uint8_t Level() const { return level_; }
  const std::filesystem::path& FilePath() const { return file_; }

  // Test seam: receives every message AddLog accepts, on the posting thread.
  using Observer = std::function<void(int level, std::string_view msg)>;
  void SetObserver(Observer observer);

  // Writes the repeats counted while collapsing was on (SetRepeatCollapse).
  void DrainRepeats();
  // Writes the counts whose minute is over (at most once a second).
  void SweepRepeats();

 private:
  class Writer;

  void Emit(int level, std::string_view msg, int journal);
  void SweepRepeats(int64_t now_ms);

  std::filesystem::path file_;
  bool need_record_ = false;
  uint8_t level_ = llDebug;
  std::unique_ptr<Writer> writer_;  // null when nothing is recorded
  std::mutex observer_mu_;
  Observer observer_;
  bool has_observer_ = false;
  RepeatFilter repeats_;
  std::atomic<int64_t> next_sweep_ms_{0};
};

// Whether identical repeats of a line at `level` are collapsed at all times.
constexpr bool CollapsesRepeats(int level) { return level >= llAlert && level <= llWarning; }
inline constexpr int64_t kRepeatSweepMs = 1000;

// Process-wide logs. Before InitLogs they record nothing but still reach the
// debugger output and observers.
THSLog& GSysLog();
THSLog& GPlatLog();
THSLog& GDeviceLog();
// The connection pool's own log (SQLConnPool.log, 2 MiB files).
THSLog& GSQLPoolLog();

// Creates the four logs in <program_folder>/log (created when missing).
// REQUIRES: no other thread is logging (program start, test set-up).
void InitLogs(const std::filesystem::path& program_folder);
// Flushes and closes the four logs; they record nothing afterwards.
void ShutdownLogs();
void ReopenLogs();
void FlushLogs();
// Messages the four logs dropped so far because their queue was full.
uint64_t LogLinesDropped();
// Writes the repeat counts of the four logs whose minute is over.
void SweepLogRepeats();

// The most bytes the files of the log folder may take together; 0 is no cap.
// Applies from the next file moved aside. Thread-safe.
inline constexpr uint64_t kDefaultLogFolderCap = uint64_t{1} << 30;  // 1 GiB
void SetLogFolderCap(uint64_t bytes);
uint64_t LogFolderCap();

// Why the last attempt to open a log file failed ("log folder not writable:
// <file>: <reason>"); empty while every log file opens.
std::string LogFolderFault();

// The last kRecentEvents messages at llError or above (more urgent) that a
// recording log accepted, oldest first, for the operators' dashboard.
struct LogEvent {
  int64_t ms = 0;  // DateTime::ms() of the service clock
  int level = 0;
  std::string log;  // the file name, "SYS.log"
  std::string text;
};
inline constexpr size_t kRecentEvents = 64;
std::vector<LogEvent> RecentLogEvents();

// The debugger output (standard error when enabled).
void SetDebuggerOutput(bool enabled);
void DebugOutput(std::string_view msg);

// The one catch-and-log: runs fn; an exception it throws is logged to `log`
// at `level` as `op` followed by the exception's message ("TStocks.LoadFromDB
// Err - " + what) and goes no further, so an exception never crosses a
// request, a frame, a job or a thread turn. For a fn without a result: true
// when it returned normally. For a fn with one: its result, or `failed` when
// it threw.
template <typename F>
requires std::is_void_v<std::invoke_result_t<F&>>
bool LogFailure(THSLog& log, int level, std::string_view op, F&& fn) {
  try {
    fn();
    return true;
  } catch (const std::exception& e) {
    log.AddLog(level, std::string(op) + e.what());
    return false;
  }
}

template <typename F, typename R = std::invoke_result_t<F&>>
requires(!std::is_void_v<R>) R LogFailure(THSLog& log, int level, std::string_view op, F&& fn, R failed = R{}) {
  try {
    return fn();
  } catch (const std::exception& e) {
    log.AddLog(level, std::string(op) + e.what());
    return failed;
  }
}

// True when systemd started the process (JOURNAL_STREAM or INVOCATION_ID set).
bool UnderSystemd();
// The journal output: "<priority>message" lines on standard error. Off by
// default; the daemon turns it on under systemd unless the debugger output
// already writes every line there.
void SetJournalOutput(bool enabled);
bool JournalOutput();
// One line for the journal only (nothing when the journal output is off).
void JournalLine(int priority, std::string_view msg);

// While on, every log collapses a text of any level that repeats within a
// minute (not only warnings and worse). Turning it off writes the counts
// still pending. The service host turns it on while start-up is retried.
void SetRepeatCollapse(bool enabled);

}  // namespace brivel
