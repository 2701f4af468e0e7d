#include "base/log_file_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>

namespace brivel {
namespace {

int LocalDay(std::time_t t) {
  struct tm tm {};
  localtime_r(&t, &tm);
  return (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

}  // namespace

LogFileSink::LogFileSink(std::filesystem::path file, uint64_t max_size) : file_(std::move(file)), max_size_(max_size) {}

LogFileSink::~LogFileSink() { Close(); }

std::filesystem::path LogFileSink::AsideName(const std::filesystem::path& file, std::time_t when) {
  struct tm tm {};
  localtime_r(&when, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &tm);
  const auto dir = file.parent_path();
  const std::string stem = file.stem().string();
  const std::string ext = file.extension().string();
  std::filesystem::path candidate = dir / (stem + "." + stamp + ext);
  std::error_code ec;
  for (int n = 1; std::filesystem::exists(candidate, ec); ++n) {
    candidate = dir / (stem + "." + stamp + "_" + std::to_string(n) + ext);
  }
  return candidate;
}

void LogFileSink::Open(std::time_t now, bool move_existing_aside) {
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  if (move_existing_aside && std::filesystem::exists(file_, ec) && std::filesystem::file_size(file_, ec) > 0) {
    std::filesystem::rename(file_, AsideName(file_, now), ec);
  }
  // Logs name terminals, accounts and requests: readable by the service's
  // group (operators), not by every local user.
  const int fd = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  fp_ = fd >= 0 ? ::fdopen(fd, "ab") : nullptr;
  if (fd >= 0 && fp_ == nullptr) ::close(fd);
  size_ = 0;
  if (fp_ != nullptr) {
    std::fseek(fp_, 0, SEEK_END);
    const long pos = std::ftell(fp_);
    size_ = pos > 0 ? static_cast<uint64_t>(pos) : 0;
  }
  day_ = LocalDay(now);
}

void LogFileSink::Close() {
  if (fp_ != nullptr) {
    std::fclose(fp_);
    fp_ = nullptr;
  }
}

void LogFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  const std::time_t now = std::chrono::system_clock::to_time_t(msg.time);
  spdlog::memory_buf_t line;
  formatter_->format(msg, line);
  if (reopen_.exchange(false) && fp_ != nullptr) {
    Close();
    Open(now, false);
  }
  if (fp_ == nullptr) {
    Open(now, true);
  } else if (LocalDay(now) != day_ || (size_ > 0 && size_ + line.size() > max_size_)) {
    Close();
    Open(now, true);
  }
  if (fp_ == nullptr) return;  // folder not writable: the line is lost, the caller never knows
  if (std::fwrite(line.data(), 1, line.size(), fp_) == line.size()) size_ += line.size();
  std::fflush(fp_);
}

uint64_t LogFileSink::RequestFlushMark() {
  std::lock_guard<std::mutex> lock(flush_mu_);
  return ++flush_requested_;
}

void LogFileSink::WaitFlushed(uint64_t mark, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(flush_mu_);
  flush_cv_.wait_for(lock, limit, [&] { return flush_done_ >= mark; });
}

void LogFileSink::flush_() {
  if (fp_ != nullptr) std::fflush(fp_);
  {
    std::lock_guard<std::mutex> lock(flush_mu_);
    ++flush_done_;
  }
  flush_cv_.notify_all();
}

}  // namespace brivel
