// LogFileSink: the file writer behind THSLog (internal to the logging unit).
//
// Collects formatted lines (Add) and writes them to one file with one call
// per batch (Commit); moves the file aside under a new name
// when it opens an existing file, when the local day of the message differs
// from the day the file was opened, and when the next line would take the
// file past its size limit. After moving a file aside it prunes the folder to
// LogFolderCap(). A file that cannot be opened or written (a full disk) is
// reported (the log folder fault of log.h) until a line is written again; a
// failed open is tried again at most every kRetryOpenMs, and the lines are
// dropped meanwhile. Lines are never split between files: a batch is
// written out before the file is moved aside.
//
// Thread safety: RequestReopen from any thread; everything else from one
// thread at a time (the log's writer thread).
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace brivel {

class LogFileSink {
 public:
  LogFileSink(std::filesystem::path file, uint64_t max_size);
  ~LogFileSink();
  LogFileSink(const LogFileSink&) = delete;
  LogFileSink& operator=(const LogFileSink&) = delete;

  // Takes one whole line (its newline included) stamped `when`.
  void Add(std::time_t when, std::string_view line);
  // Writes what Add took since the last Commit, in one call.
  void Commit();
  // Closes and reopens the file before the next line (after an outside rotation).
  void RequestReopen() { reopen_.store(true); }

  static constexpr int64_t kRetryOpenMs = 1000;
  // A batch buffer grown beyond this by a burst is given back after its write.
  static constexpr size_t kKeepBatchBytes = 1 << 20;

  // The aside name for a file moved away at `when`: <stem>.<YYYYMMDD_hhnnss>[_n]<ext>.
  static std::filesystem::path AsideName(const std::filesystem::path& file, std::time_t when);

  // Removes moved-aside files of `dir` (names as AsideName makes them, of any
  // log), the oldest by the time in their names first, until the regular files
  // directly in `dir` take at most `cap` bytes. Files being written to (no time
  // in the name) and other files are counted, never removed; 0 is no cap.
  // Returns the files removed. Safe to call from several writer threads.
  static std::vector<std::filesystem::path> PruneFolder(const std::filesystem::path& dir, uint64_t cap);

 private:
  void Open(std::time_t now, bool move_existing_aside);
  void Close();
  int LocalDayOf(std::time_t when);
  // Reports a fault when the file cannot be opened or written (errno `err`), clears it when it can again.
  void SetFault(bool faulty, int err);

  const std::filesystem::path file_;
  const uint64_t max_size_;
  int fd_ = -1;
  std::string batch_;        // lines taken and not yet written
  uint64_t size_ = 0;        // the file's size with the batch written
  int day_ = -1;             // yyyymmdd of the open file
  std::time_t day_of_ = -1;  // the second LocalDayOf last computed, and its day
  int day_of_value_ = -1;
  int64_t retry_open_ms_ = 0;  // Clock().MonotonicMs() before which a failed open is not tried again
  bool faulty_ = false;        // the last open or write failed (and was reported)
  std::atomic<bool> reopen_{false};
};

// The log folder fault registry of log.h, fed by the sinks: a file that
// failed to open (reported on standard error when it is the first fault), and
// one that opened again or whose log went away.
void ReportLogFileFault(const std::filesystem::path& file, const std::string& why);
void ClearLogFileFault(const std::filesystem::path& file);

}  // namespace brivel
