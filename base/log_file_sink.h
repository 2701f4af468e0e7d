// LogFileSink: the file writer behind THSLog (internal to the logging unit).
//
// Writes formatted lines to one file; moves the file aside under a new name
// when it opens an existing file, when the local day of the message differs
// from the day the file was opened, and when the next line would take the
// file past its size limit. After moving a file aside it prunes the folder to
// LogFolderCap(). A file that cannot be opened or written (a full disk) is
// reported (the log folder fault of log.h) until a line is written again; a
// failed open is tried again at most every kRetryOpenMs, and the lines are
// dropped meanwhile. Runs on the log's writer thread; the spdlog base sink
// serialises calls.
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace brivel {

class LogFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  LogFileSink(std::filesystem::path file, uint64_t max_size);
  ~LogFileSink() override;

  void RequestReopen() { reopen_.store(true); }
  // Flush handshake for THSLog::Flush: take a mark, post a flush, wait for the mark.
  uint64_t RequestFlushMark();
  void WaitFlushed(uint64_t mark, std::chrono::milliseconds limit);

  static constexpr int64_t kRetryOpenMs = 1000;

  // The aside name for a file moved away at `when`: <stem>.<YYYYMMDD_hhnnss>[_n]<ext>.
  static std::filesystem::path AsideName(const std::filesystem::path& file, std::time_t when);

  // Removes moved-aside files of `dir` (names as AsideName makes them, of any
  // log), the oldest by the time in their names first, until the regular files
  // directly in `dir` take at most `cap` bytes. Files being written to (no time
  // in the name) and other files are counted, never removed; 0 is no cap.
  // Returns the files removed. Safe to call from several writer threads.
  static std::vector<std::filesystem::path> PruneFolder(const std::filesystem::path& dir, uint64_t cap);

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  void Open(std::time_t now, bool move_existing_aside);
  void Close();
  // Reports a fault when the file cannot be opened or written (errno `err`), clears it when it can again.
  void SetFault(bool faulty, int err);

  const std::filesystem::path file_;
  const uint64_t max_size_;
  std::FILE* fp_ = nullptr;
  uint64_t size_ = 0;
  int day_ = -1;               // yyyymmdd of the open file
  int64_t retry_open_ms_ = 0;  // Clock().MonotonicMs() before which a failed open is not tried again
  bool faulty_ = false;        // the last open or write failed (and was reported)
  std::atomic<bool> reopen_{false};

  std::mutex flush_mu_;
  std::condition_variable flush_cv_;
  uint64_t flush_requested_ = 0;
  uint64_t flush_done_ = 0;
};

// The log folder fault registry of log.h, fed by the sinks: a file that
// failed to open (reported on standard error when it is the first fault), and
// one that opened again or whose log went away.
void ReportLogFileFault(const std::filesystem::path& file, const std::string& why);
void ClearLogFileFault(const std::filesystem::path& file);

}  // namespace brivel
