#include "workers/job_journal.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/crc.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/clock.h"
#include "base/helpers.h"
#include "base/log.h"
#include "base/spin_lock.h"
#include "base/text.h"
#include "base/thread_name.h"

namespace brivel::workers {
namespace {

// A record on disk: length of the data (u32), CRC-32 of seq and data (u32),
// seq (u64), all little-endian, then the data bytes.
constexpr size_t kHeaderBytes = 16;
constexpr uint32_t kMaxRecordBytes = 16u << 20;
constexpr int64_t kReportEveryMs = 60000;
constexpr const char* kIdFile = "journal.id";
constexpr const char* kCheckpointFile = "checkpoint";
constexpr const char* kSegmentExt = ".seg";

void PutLE(char* at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
uint64_t GetLE(const char* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

uint32_t RecordCrc(uint64_t seq, std::string_view data) {
  char seq_bytes[8];
  PutLE(seq_bytes, seq, 8);
  boost::crc_32_type crc;
  crc.process_bytes(seq_bytes, sizeof seq_bytes);
  crc.process_bytes(data.data(), data.size());
  return crc.checksum();
}

// Writes the record's frame (kHeaderBytes + data.size() bytes) at `at`.
void WriteFrame(char* at, uint64_t seq, std::string_view data) {
  PutLE(at, data.size(), 4);
  PutLE(at + 4, RecordCrc(seq, data), 4);
  PutLE(at + 8, seq, 8);
  std::memcpy(at + kHeaderBytes, data.data(), data.size());
}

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

// The directory entry of a created, renamed or removed file reaches the disk
// only with a sync of its directory.
bool SyncDir(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// Replaces `file` with `text`: a reader sees the old or the new text, never a
// part. With `durable` the new text is on the disk when this returns.
bool ReplaceFile(const std::filesystem::path& file, const std::string& text, bool durable) {
  const auto tmp = std::filesystem::path(file.string() + ".tmp");
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, text) && (!durable || ::fdatasync(fd) == 0);
  ok = (::close(fd) == 0) && ok;
  std::error_code ec;
  if (ok) std::filesystem::rename(tmp, file, ec);
  if (!ok || ec) return false;
  return !durable || SyncDir(file.parent_path());
}

std::string ReadSmallFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string SegmentName(uint64_t first_seq) {
  char name[32];
  std::snprintf(name, sizeof name, "%016llx%s", static_cast<unsigned long long>(first_seq), kSegmentExt);
  return name;
}

int64_t Now() { return Clock().MonotonicMs(); }

}  // namespace

JobJournal::JobJournal(JournalOptions options, BatchWriter writer)
    : options_(std::move(options)), writer_(std::move(writer)) {}

JobJournal::~JobJournal() { Stop(); }

bool JobJournal::Open() {
  const std::string who = "JobJournal[" + options_.name + "]";
  std::error_code ec;
  std::filesystem::create_directories(options_.dir, ec);
  if (ec) {
    GSysLog().AddLog(llError, who + ".Open Err - " + options_.dir.string() + ": " + ec.message());
    return false;
  }
  // The id names this journal's mark row in the database. It is made once and
  // synced: a journal that lost it would be a new journal replaying old work.
  const auto id_file = options_.dir / kIdFile;
  id_ = Trim(ReadSmallFile(id_file));
  if (id_.empty()) {
    id_ = RandomUuid(UuidForm::kHexLower);
    if (id_.empty() || !ReplaceFile(id_file, id_ + "\n", true)) {
      GSysLog().AddLog(llError, who + ".Open Err - cannot write " + id_file.string());
      return false;
    }
  }
  mark_name_ = options_.name + ":" + id_;

  uint64_t checkpoint = 0;
  {
    const std::string text = Trim(ReadSmallFile(options_.dir / kCheckpointFile));
    if (!text.empty()) checkpoint = std::strtoull(text.c_str(), nullptr, 10);
  }

  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(options_.dir, ec)) {
    if (entry.path().extension() == kSegmentExt) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());  // fixed-width hex names: name order is sequence order

  std::lock_guard lk(mu_);
  uint64_t high = checkpoint;
  size_t replayed = 0;
  for (const auto& file : files) {
    const std::string bytes = ReadSmallFile(file);
    Segment seg{0, 0, file, bytes.size()};
    size_t at = 0;
    while (at + kHeaderBytes <= bytes.size()) {
      const auto len = static_cast<uint32_t>(GetLE(bytes.data() + at, 4));
      const auto crc = static_cast<uint32_t>(GetLE(bytes.data() + at + 4, 4));
      const uint64_t seq = GetLE(bytes.data() + at + 8, 8);
      if (len > kMaxRecordBytes || at + kHeaderBytes + len > bytes.size()) break;
      const std::string_view data(bytes.data() + at + kHeaderBytes, len);
      if (RecordCrc(seq, data) != crc) break;
      at += kHeaderBytes + len;
      if (seg.first == 0) seg.first = seq;
      seg.last = std::max(seg.last, seq);
      if (seq > checkpoint && (pending_.empty() || seq > pending_.back().seq)) {
        pending_.push_back(Pending_{seq, 0, std::string(data)});
        ++replayed;
      }
      high = std::max(high, seq);
    }
    // A segment still being filled when the service stopped ends in zeros.
    if (at != bytes.size() && bytes.find_first_not_of('\0', at) != std::string::npos) {
      // Only a write cut short by a power loss leaves this; what follows the
      // last whole record was never acknowledged at level 1.
      GSysLog().AddLog(llError, who + ".Open Err - damaged record at byte " + std::to_string(at) + " of " +
                                    file.string() + ", rest of the file skipped");
    }
    if (seg.last <= checkpoint) {
      std::filesystem::remove(file, ec);
      continue;
    }
    segments_.push_back(std::move(seg));
  }
  next_seq_ = high + 1;
  open_high_ = high;
  committed_ = checkpoint;
  checkpoint_saved_ = checkpoint;
  synced_seq_ = high;
  pending_count_.store(pending_.size());
  opened_ = true;
  if (replayed > 0 || !segments_.empty()) {
    GSysLog().AddLog(llMessage, who + ".Open - " + std::to_string(replayed) + " records waiting to be written");
  }
  return true;
}

void JobJournal::Start() {
  {
    std::lock_guard lk(mu_);
    if (started_ || stopping_ || !options_.run_threads) return;
    started_ = true;
  }
  writer_thread_ = std::thread([this] { WriterLoop(); });
  if (options_.durability == JournalDurability::kProcess) {
    sync_thread_ = std::jthread([this](std::stop_token stop) {
      SetThreadName("journal-sync");
      SyncLoop(stop);
    });
  }
}

bool JobJournal::OpenSegmentLocked(uint64_t first_seq, size_t min_bytes) {
  const auto path = options_.dir / SegmentName(first_seq);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // The whole segment is allocated up front: a full disk refuses the segment
  // here, never a record later (a write through the mapping into space the
  // disk does not have would kill the process).
  const long page = ::sysconf(_SC_PAGESIZE);
  const size_t want = std::max(options_.segment_bytes, min_bytes);
  const size_t size = (want + static_cast<size_t>(page) - 1) / static_cast<size_t>(page) * static_cast<size_t>(page);
  void* map = MAP_FAILED;
  if (::posix_fallocate(fd, 0, static_cast<off_t>(size)) == 0) {
    map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  if (map == MAP_FAILED) {
    ::close(fd);
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return false;
  }
  fd_ = fd;
  map_ = static_cast<char*>(map);
  map_size_ = size;
  segments_.push_back(Segment{first_seq, 0, path, 0});
  dir_dirty_ = true;
  return true;
}

void JobJournal::RetireCurrentLocked() {
  if (fd_ < 0) return;
  // What was written through the mapping is in the page cache already; the
  // unused allocation goes, so a closed segment is as long as its records.
  ::munmap(map_, map_size_);
  map_ = nullptr;
  map_size_ = 0;
  if (::ftruncate(fd_, static_cast<off_t>(segments_.back().bytes)) != 0) {
    // Harmless: the rest reads as zeros, the end of the records.
  }
  retired_fds_.push_back(fd_);  // synced (and closed) by the next sync
  fd_ = -1;
}

bool JobJournal::Append(std::string_view data) {
  uint64_t seq = 0;
  bool was_empty = false;
  // Everything that can be done before the lock is: the I/O threads append
  // side by side, and a lock held long is a lock its holder gets preempted in.
  // The record goes into the segment through a shared mapping of the file: a
  // copy into the page cache, which survives a crash or kill of the service
  // like a write() would, without a system call under the lock.
  std::string copy(data);
  const size_t frame_bytes = kHeaderBytes + data.size();
  const int64_t delay = options_.start_delay_bound_ms > 0 ? RandomBelow(options_.start_delay_bound_ms) : 0;
  const int64_t now = Now();
  {
    auto lk = SpinGuard(mu_);
    if (!opened_ || stopping_ || pending_.size() >= options_.max_pending) {
      counters_.refused_total.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    if (fd_ >= 0 &&
        (segments_.back().bytes >= options_.segment_bytes || segments_.back().bytes + frame_bytes > map_size_)) {
      RetireCurrentLocked();
    }
    if (fd_ < 0 && !OpenSegmentLocked(next_seq_, frame_bytes)) {
      counters_.refused_total.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    seq = next_seq_;
    Segment& seg = segments_.back();
    WriteFrame(map_ + seg.bytes, seq, data);
    ++next_seq_;
    seg.bytes += frame_bytes;
    if (seg.first == 0) seg.first = seq;
    seg.last = seq;
    was_empty = pending_.empty();
    pending_.push_back(Pending_{seq, now + delay, std::move(copy)});
    pending_count_.store(pending_.size(), std::memory_order_relaxed);
    counters_.appended_total.fetch_add(1, std::memory_order_relaxed);
  }
  if (was_empty) wake_.notify_one();
  if (options_.durability == JournalDurability::kPowerLoss && !SyncUpTo(seq)) return false;
  return true;
}

bool JobJournal::SyncUpTo(uint64_t seq, bool force) {
  std::unique_lock sl(sync_mu_);
  while (force || synced_seq_ < seq) {
    force = false;
    if (sync_busy_) {
      sync_cv_.wait(sl);
      continue;
    }
    // This caller syncs for everyone who appended so far (group commit).
    sync_busy_ = true;
    sl.unlock();
    uint64_t target = 0;
    int fd = -1;
    std::vector<int> retired;
    bool dir = false;
    {
      std::lock_guard lk(mu_);
      target = next_seq_ - 1;
      if (fd_ >= 0) fd = ::dup(fd_);
      retired.swap(retired_fds_);
      dir = std::exchange(dir_dirty_, false);
    }
    bool ok = true;
    for (int r : retired) {
      ok = ::fdatasync(r) == 0 && ok;
      ::close(r);
    }
    if (fd >= 0) {
      ok = ::fdatasync(fd) == 0 && ok;
      ::close(fd);
    }
    if (dir) ok = SyncDir(options_.dir) && ok;
    sl.lock();
    sync_busy_ = false;
    if (ok) synced_seq_ = std::max(synced_seq_, target);
    sync_cv_.notify_all();
    if (!ok) {
      GSysLog().AddLog(llError, "JobJournal[" + options_.name + "].Sync Err - " + std::strerror(errno));
      return false;
    }
  }
  return true;
}

bool JobJournal::SyncNow() {
  uint64_t last = 0;
  bool files = false;
  {
    std::lock_guard lk(mu_);
    last = next_seq_ - 1;
    files = !retired_fds_.empty() || dir_dirty_;
  }
  // Retired files and new directory entries are synced even when no record
  // was added since the last sync.
  return SyncUpTo(last, files);
}

void JobJournal::SyncLoop(std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lk(m);
  while (!stop.stop_requested()) {
    cv.wait_for(lk, stop, std::chrono::milliseconds(options_.sync_interval_ms), [] { return false; });
    if (stop.stop_requested()) break;
    uint64_t last = 0;
    bool retired = false;
    {
      std::lock_guard jl(mu_);
      last = next_seq_ - 1;
      retired = !retired_fds_.empty() || dir_dirty_;
    }
    bool behind = false;
    {
      std::lock_guard sl(sync_mu_);
      behind = synced_seq_ < last;
    }
    if (behind || retired) SyncUpTo(last, retired);
  }
}

bool JobJournal::LoadMark() {
  db::TSQLConnPool& pool = db::GSQLConnPool();
  // Databases made before the journal existed get its table here.
  const bool mssql = EqualsIgnoreCase(pool.config().DriverID, "MSSQL");
  pool.SQLExec(mssql ? "IF OBJECT_ID(N't_s_job_mark', N'U') IS NULL CREATE TABLE t_s_job_mark "
                       "(fName NVARCHAR(64) NOT NULL PRIMARY KEY, fSeq BIGINT NOT NULL DEFAULT 0)"
                     : "CREATE TABLE IF NOT EXISTS t_s_job_mark "
                       "(fName VARCHAR(64) NOT NULL PRIMARY KEY, fSeq BIGINT NOT NULL DEFAULT 0)",
               {}, false);
  db::DataSet ds;
  if (!pool.SQLQuery("SELECT fSeq FROM t_s_job_mark WHERE fName = ?", {mark_name_}, ds, false)) return false;
  uint64_t mark = 0;
  if (ds.Empty()) {
    if (!pool.SQLExec("INSERT INTO t_s_job_mark (fName, fSeq) VALUES (?, 0)", {mark_name_}, false)) return false;
  } else {
    mark = static_cast<uint64_t>(std::max<int64_t>(0, ds.Get(0, 0).AsInteger()));
  }
  std::lock_guard lk(mu_);
  // A mark beyond anything this journal knew at Open means its last records
  // and checkpoint were lost (a power loss at level 0) after the database
  // took them: records numbered since Open are new work, never skipped, and
  // numbering moves past the mark.
  const uint64_t known_written = std::min(mark, open_high_);
  if (mark > open_high_) {
    GSysLog().AddLog(llWarning, "JobJournal[" + options_.name + "] - the database has records up to " +
                                    std::to_string(mark) + ", the journal only up to " + std::to_string(open_high_));
    next_seq_ = std::max(next_seq_, mark + 1);
  }
  size_t dropped = 0;
  while (!pending_.empty() && pending_.front().seq <= known_written) {
    pending_.pop_front();
    ++dropped;
  }
  pending_count_.store(pending_.size(), std::memory_order_relaxed);
  committed_ = std::max(committed_, known_written);
  mark_known_ = true;
  if (dropped > 0) {
    GSysLog().AddLog(llMessage, "JobJournal[" + options_.name + "] - " + std::to_string(dropped) +
                                    " replayed records were already written");
  }
  return true;
}

JobJournal::Turn JobJournal::WriteTurn(bool all) {
  if (!mark_known_ && !LoadMark()) return Turn{0, true};
  std::vector<JournalRecord> batch;
  {
    std::lock_guard lk(mu_);
    const int64_t now = Now();
    for (const auto& p : pending_) {
      if (batch.size() >= options_.max_batch || (!all && p.due_ms > now)) break;
      batch.push_back(JournalRecord{p.seq, p.data});  // a view: only this thread pops pending_
    }
  }
  if (batch.empty()) return Turn{};
  const uint64_t last = batch.back().seq;
  const bool ok = db::GSQLConnPool().RunTransaction("JobJournal[" + options_.name + "]", [&](db::DbTransaction& tx) {
    return writer_(tx, batch) &&
           tx.Exec("UPDATE t_s_job_mark SET fSeq = ? WHERE fName = ?", {static_cast<int64_t>(last), mark_name_});
  });
  if (!ok) {
    counters_.failed_total.fetch_add(batch.size(), std::memory_order_relaxed);
    return Turn{0, true};
  }
  Committed(last);
  counters_.written_total.fetch_add(batch.size(), std::memory_order_relaxed);
  return Turn{batch.size(), false};
}

void JobJournal::Committed(uint64_t last) {
  committed_ = last;
  std::vector<std::filesystem::path> done;
  {
    std::lock_guard lk(mu_);
    while (!pending_.empty() && pending_.front().seq <= last) pending_.pop_front();
    pending_count_.store(pending_.size(), std::memory_order_relaxed);
    // The current segment goes too once everything in it is written and
    // nothing waits: an idle journal holds no records.
    if (fd_ >= 0 && pending_.empty() && segments_.back().last <= last) RetireCurrentLocked();
    for (size_t i = 0; i < segments_.size(); ++i) {
      const bool current = fd_ >= 0 && i + 1 == segments_.size();
      if (current || segments_[i].last > last) break;
      done.push_back(segments_[i].path);
    }
  }
  // The checkpoint reaches the disk before any segment is removed: the
  // numbering must never fall behind what the database has.
  if (!done.empty()) {
    if (!SaveCheckpoint(last, true)) return;
    std::error_code ec;
    for (const auto& path : done) std::filesystem::remove(path, ec);
    std::lock_guard lk(mu_);
    for (const auto& path : done) {
      if (!segments_.empty() && segments_.front().path == path) segments_.pop_front();
    }
    dir_dirty_ = true;
  } else {
    SaveCheckpoint(last, false);
  }
}

bool JobJournal::SaveCheckpoint(uint64_t seq, bool durable) {
  if (seq == checkpoint_saved_ && !durable) return true;
  if (!ReplaceFile(options_.dir / kCheckpointFile, std::to_string(seq) + "\n", durable)) {
    GSysLog().AddLog(llError, "JobJournal[" + options_.name + "].Checkpoint Err - " + std::strerror(errno));
    return false;
  }
  checkpoint_saved_ = seq;
  return true;
}

size_t JobJournal::WriteDue(bool all) {
  const Turn t = WriteTurn(all);
  if (t.failed) NoteFailure(Pending(), 0);
  if (t.written > 0) NoteSuccess();
  return t.written;
}

void JobJournal::NoteFailure(size_t waiting, int64_t retry_ms) {
  ++failures_;
  ++unreported_failures_;
  const int64_t now = Now();
  const std::string who = "JobJournal[" + options_.name + "]";
  if (failures_ == 1) {
    GSysLog().AddLog(llError, who + " - database write failed, " + std::to_string(waiting) +
                                  " records wait in the journal; retry in " + std::to_string(retry_ms) + " ms");
    unreported_failures_ = 0;
    last_report_ms_ = now;
  } else if (now - last_report_ms_ >= kReportEveryMs) {
    GSysLog().AddLog(llError, who + " - database write failed again, repeated " + std::to_string(unreported_failures_) +
                                  " times; " + std::to_string(waiting) + " records wait; retry in " +
                                  std::to_string(retry_ms) + " ms");
    unreported_failures_ = 0;
    last_report_ms_ = now;
  }
}

void JobJournal::NoteSuccess() {
  if (failures_ > 0) {
    GSysLog().AddLog(llMessage, "JobJournal[" + options_.name + "] - database writes go through again after " +
                                    std::to_string(failures_) + " failed attempts");
  }
  failures_ = 0;
  unreported_failures_ = 0;
}

void JobJournal::WriterLoop() {
  SetThreadName(options_.thread_name);
  int64_t backoff_ms = 0;
  int64_t retry_at = 0;  // the next turn after a failure, or after a batch that was not full
  std::unique_lock lk(mu_);
  while (!stopping_) {
    if (pending_.empty()) {
      wake_.wait(lk);
      continue;
    }
    const int64_t now = Now();
    const int64_t wait_ms = std::max(retry_at, pending_.front().due_ms) - now;
    if (wait_ms > 0) {
      wake_.wait_for(lk, std::chrono::milliseconds(wait_ms));
      continue;
    }
    lk.unlock();
    const Turn t = WriteTurn(false);
    if (t.failed) {
      backoff_ms = backoff_ms == 0 ? options_.retry_first_ms : std::min(backoff_ms * 2, options_.retry_cap_ms);
      retry_at = Now() + backoff_ms;
      NoteFailure(Pending(), backoff_ms);
    } else if (t.written > 0) {
      backoff_ms = 0;
      retry_at = t.written < options_.max_batch ? Now() + options_.turn_gap_ms : 0;
      NoteSuccess();
    }
    lk.lock();
  }
  lk.unlock();
  // Stopping: everything that waits is due now, for as long as the drain
  // bound allows and the database takes it.
  const int64_t deadline = Now() + options_.stop_drain_ms;
  while (Pending() > 0 && Now() < deadline) {
    const Turn t = WriteTurn(true);
    if (t.failed) {
      NoteFailure(Pending(), 0);
      break;
    }
    if (t.written == 0) break;
  }
}

void JobJournal::Stop() {
  {
    std::lock_guard lk(mu_);
    if (stopping_ || !opened_) {
      stopping_ = true;
      return;
    }
    stopping_ = true;
  }
  wake_.notify_all();
  if (writer_thread_.joinable()) writer_thread_.join();
  if (sync_thread_.joinable()) {
    sync_thread_.request_stop();
    sync_thread_.join();
  }
  SyncNow();
  std::lock_guard lk(mu_);
  RetireCurrentLocked();
  for (int fd : retired_fds_) ::close(fd);  // synced above
  retired_fds_.clear();
  const size_t left = pending_.size();
  if (left > 0) {
    GSysLog().AddLog(llMessage, "JobJournal[" + options_.name + "].Stop - " + std::to_string(left) +
                                    " records kept for the next start");
  }
}

}  // namespace brivel::workers
