// LogFileSink: the file writer behind THSLog (internal to the logging unit).
//
// Writes formatted lines to one file; moves the file aside under a new name
// when it opens an existing file, when the local day of the message differs
// from the day the file was opened, and when the next line would take the
// file past its size limit. Runs on the log's writer thread; the spdlog base
// sink serialises calls.
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>

namespace brivel {

class LogFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  LogFileSink(std::filesystem::path file, uint64_t max_size);
  ~LogFileSink() override;

  void RequestReopen() { reopen_.store(true); }
  // Flush handshake for THSLog::Flush: take a mark, post a flush, wait for the mark.
  uint64_t RequestFlushMark();
  void WaitFlushed(uint64_t mark, std::chrono::milliseconds limit);

  // The aside name for a file moved away at `when`: <stem>.<YYYYMMDD_hhnnss>[_n]<ext>.
  static std::filesystem::path AsideName(const std::filesystem::path& file, std::time_t when);

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  void Open(std::time_t now, bool move_existing_aside);
  void Close();

  const std::filesystem::path file_;
  const uint64_t max_size_;
  std::FILE* fp_ = nullptr;
  uint64_t size_ = 0;
  int day_ = -1;  // yyyymmdd of the open file
  std::atomic<bool> reopen_{false};

  std::mutex flush_mu_;
  std::condition_variable flush_cv_;
  uint64_t flush_requested_ = 0;
  uint64_t flush_done_ = 0;
};

}  // namespace brivel
