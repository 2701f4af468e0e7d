/*
 * Writes log lines to one file through a batch buffer. Add opens the file on demand, starts a new
 * file when the local day changes or the next line would pass max_size_, and appends the line to
 * batch_. Commit then writes the batch out. When Open is asked to move the current file aside and
 * that file is not empty, it renames it to a timestamped name and prunes the folder to
 * LogFolderCap(), oldest aside files first. A failed open or write is reported once through
 * SetFault and cleared by the next success; the destructor commits, closes and clears a fault
 * still standing.
 */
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

// tm_year counts from 1900 and tm_mon from 0, hence the corrections; the packed yyyymmdd number is
// what day_ is compared against.
int LocalDay(std::time_t t) {
  struct tm tm {};
  localtime_r(&t, &tm);
  return (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

}  // namespace

LogFileSink::LogFileSink(std::filesystem::path file, uint64_t max_size) : file_(std::move(file)), max_size_(max_size) {}

// Commit comes before Close so that lines still in the batch reach the file.
LogFileSink::~LogFileSink() {
  Commit();
  Close();
  if (faulty_) ClearLogFileFault(file_);
}

// Uses the local time of `when`; if the plain name exists, it tries _1, _2 and so on until one is
// free. An error from exists counts as not existing, which ends the loop.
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
  // Group 1 is the stamp, group 2 the optional counter and group 3 the optional extension; a name
  // without a stamp is not a candidate for removal.
  static const std::regex kAside(R"(^.+\.(\d{8}_\d{6})(?:_(\d{1,9}))?(\.[^.]*)?$)");
  std::smatch m;
  if (!std::regex_match(name, m, kAside)) return false;
  char n[16];
  // The counter is zero-padded to nine digits (0 when absent) so that string order matches number
  // order: _9 gives 000000009 and sorts before _10's 000000010. The whole name is appended last to
  // break ties.
  std::snprintf(n, sizeof n, "%09d", m[2].matched ? std::stoi(m[2].str()) : 0);
  key = m[1].str() + n + name;
  return true;
}

}  // namespace

// Sums the sizes of the regular files directly in dir, but keeps only moved-aside files as
// candidates. It removes them in key order until the total fits. Entries whose size cannot be read
// are neither counted nor removed, and a failed remove leaves the total unchanged.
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
  // A directory error ends the listing quietly, and pruning goes on with what was listed.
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
      // Clamped so that the total cannot wrap below zero.
      total -= std::min(total, a.size);
      removed.push_back(a.path);
    }
  }
  return removed;
}

// Pruning runs only after a rename succeeded. On a failed open the next attempt is put off by
// kRetryOpenMs and the fault is raised with the open's errno. On success size_ starts at the
// file's current end, so a reopen without moving aside keeps counting toward max_size_.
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
  fd_ = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  size_ = 0;
  if (fd_ < 0) {
    retry_open_ms_ = Clock().MonotonicMs() + kRetryOpenMs;
    SetFault(true, errno);
  } else {
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    size_ = end > 0 ? static_cast<uint64_t>(end) : 0;
  }
  // day_ is the day of the line that opened the file.
  day_ = LocalDayOf(now);
}

void LogFileSink::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

int LogFileSink::LocalDayOf(std::time_t when) {
  // Lines come in bursts of the same second: one local-time conversion each.
  if (when != day_of_) {
    day_of_ = when;
    day_of_value_ = LocalDay(when);
  }
  return day_of_value_;
}

// A pending reopen is served only while a file is open; a closed sink opens below anyway.
void LogFileSink::Add(std::time_t when, std::string_view line) {
  if (reopen_.exchange(false, std::memory_order_relaxed) && fd_ >= 0) {
    Commit();
    Close();
    Open(when, false);
  }
  if (fd_ < 0) {
    // Moves any existing file aside when it finally opens, as at startup.
    if (faulty_ && Clock().MonotonicMs() < retry_open_ms_) return;  // the line is lost; the fault is reported
    Open(when, true);
  } else if (LocalDayOf(when) != day_ || (size_ > 0 && size_ + line.size() > max_size_)) {
    Commit();
    Close();
    Open(when, true);
  }
  if (fd_ < 0) return;  // not writable: the line is lost (reported by Open)
  batch_.append(line);
  // size_ counts batched bytes as if written, so the size check sees lines not yet committed.
  size_ += line.size();
}

void LogFileSink::Commit() {
  if (batch_.empty()) return;
  bool ok = fd_ >= 0;
  int err = 0;
  size_t done = 0;
  // write may take only part of the buffer, so the loop goes on from `done`; EINTR retries the
  // same call.
  while (ok && done < batch_.size()) {
    const ssize_t n = ::write(fd_, batch_.data() + done, batch_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A full disk: what did not fit is lost, reported like a folder that cannot be written.
      err = n < 0 ? errno : ENOSPC;
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // size_ had counted the whole batch, so the unwritten rest is taken back, clamped at zero.
  if (!ok) size_ -= std::min<uint64_t>(size_, batch_.size() - done);
  batch_.clear();
  if (batch_.capacity() > kKeepBatchBytes) batch_.shrink_to_fit();
  // An empty batch returned early above, so it neither raises nor clears a fault.
  SetFault(!ok, err);
}

void LogFileSink::SetFault(bool faulty, int err) {
  // Only changes are reported: a run of failures gives one report and the first success one clear.
  if (faulty == faulty_) return;
  faulty_ = faulty;
  if (faulty) {
    ReportLogFileFault(file_, std::generic_category().message(err));
  } else {
    ClearLogFileFault(file_);
  }
}

}  // namespace brivel
