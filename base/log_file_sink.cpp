#include "base/log_file_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <regex>
#include <system_error>

#include "base/clock.h"
#include "base/log.h"

namespace brivel {
namespace {

int LocalDay(std::time_t t) {
  struct tm tm {};
  localtime_r(&t, &tm);
  return (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

}  // namespace

LogFileSink::LogFileSink(std::filesystem::path file, uint64_t max_size) : file_(std::move(file)), max_size_(max_size) {}

LogFileSink::~LogFileSink() {
  Close();
  if (faulty_) ClearLogFileFault(file_);
}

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

namespace {

// A moved-aside name: <stem>.<YYYYMMDD_hhnnss>[_n]<ext>; `key` sorts by the
// moment it was moved aside.
bool AsideKey(const std::string& name, std::string& key) {
  static const std::regex kAside(R"(^.+\.(\d{8}_\d{6})(?:_(\d{1,9}))?(\.[^.]*)?$)");
  std::smatch m;
  if (!std::regex_match(name, m, kAside)) return false;
  char n[16];
  std::snprintf(n, sizeof n, "%09d", m[2].matched ? std::stoi(m[2].str()) : 0);
  key = m[1].str() + n + name;
  return true;
}

}  // namespace

std::vector<std::filesystem::path> LogFileSink::PruneFolder(const std::filesystem::path& dir, uint64_t cap) {
  std::vector<std::filesystem::path> removed;
  if (cap == 0) return removed;
  static std::mutex mu;  // the four writer threads prune one at a time
  std::lock_guard<std::mutex> lock(mu);
  struct Aside {
    std::string key;
    std::filesystem::path path;
    uint64_t size;
  };
  std::vector<Aside> asides;
  uint64_t total = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fec;
    if (!it->is_regular_file(fec)) continue;
    const uint64_t size = it->file_size(fec);
    if (fec) continue;
    total += size;
    std::string key;
    if (AsideKey(it->path().filename().string(), key)) asides.push_back({std::move(key), it->path(), size});
  }
  if (total <= cap) return removed;
  std::sort(asides.begin(), asides.end(), [](const Aside& a, const Aside& b) { return a.key < b.key; });
  for (const Aside& a : asides) {
    if (total <= cap) break;
    std::error_code rec;
    if (std::filesystem::remove(a.path, rec)) {
      total -= std::min(total, a.size);
      removed.push_back(a.path);
    }
  }
  return removed;
}

void LogFileSink::Open(std::time_t now, bool move_existing_aside) {
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  bool moved = false;
  if (move_existing_aside && std::filesystem::exists(file_, ec) && std::filesystem::file_size(file_, ec) > 0) {
    std::filesystem::rename(file_, AsideName(file_, now), ec);
    moved = !ec;
  }
  if (moved) PruneFolder(file_.parent_path(), LogFolderCap());
  // Logs name terminals, accounts and requests: readable by the service's
  // group (operators), not by every local user.
  const int fd = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  int open_errno = fd < 0 ? errno : 0;
  fp_ = fd >= 0 ? ::fdopen(fd, "ab") : nullptr;
  if (fd >= 0 && fp_ == nullptr) {
    open_errno = errno;
    ::close(fd);
  }
  if (fp_ == nullptr) {
    retry_open_ms_ = Clock().MonotonicMs() + kRetryOpenMs;
    SetFault(true, open_errno);
  }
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
    if (faulty_ && Clock().MonotonicMs() < retry_open_ms_) return;  // the line is lost; the fault is reported
    Open(now, true);
  } else if (LocalDay(now) != day_ || (size_ > 0 && size_ + line.size() > max_size_)) {
    Close();
    Open(now, true);
  }
  if (fp_ == nullptr) return;  // not writable: the line is lost (reported by Open)
  const size_t written = std::fwrite(line.data(), 1, line.size(), fp_);
  size_ += written;
  // A full disk fails the flush: reported like a folder that cannot be written.
  const bool ok = written == line.size() && std::fflush(fp_) == 0;
  SetFault(!ok, ok ? 0 : errno);
  if (!ok) std::clearerr(fp_);
}

void LogFileSink::SetFault(bool faulty, int err) {
  if (faulty == faulty_) return;
  faulty_ = faulty;
  if (faulty) {
    ReportLogFileFault(file_, std::generic_category().message(err));
  } else {
    ClearLogFileFault(file_);
  }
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
