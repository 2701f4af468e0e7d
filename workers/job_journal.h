// JobJournal: the write-ahead journal of one kind of acknowledged work that is
// answered now and written to the database later (a priced weighing's tag
// link, ...). Nothing appended is lost to a crash, a kill or a database outage.
//
// Append: the job's data text gets the next sequence number and is copied
// into the current segment file before Append returns (through a shared
// mapping of the file, so the lock the appending threads share is never held
// across a system call); only then may the caller
// answer success (a false Append means: answer the failure). How far it got:
//   kProcess   - the record is in the operating system's hands (survives a
//                crash or kill of the service); a background thread syncs it
//                to the disk every sync_interval_ms (bounds what a power loss
//                can take).
//   kPowerLoss - the record is on the disk (fdatasync) before Append returns;
//                appenders that arrive while a sync runs share the next one
//                (group commit).
//
// Writing: one writer thread takes the oldest records that are due (each
// record waits its random start delay first) in sequence order, at most
// max_batch of them, and hands them to the kind's BatchWriter inside one
// database transaction, together with the update of the journal's mark row
// (t_s_job_mark: the journal's id and the last sequence number written). A
// record leaves the journal only after that transaction committed. A failed
// batch is tried again after a back-off that doubles from retry_first_ms up
// to retry_cap_ms; the failures are logged once, then summed once a minute.
// After a batch that was not full the writer rests turn_gap_ms, and an append
// wakes it only when nothing was waiting (otherwise it already waits for the
// oldest record): a busy canteen costs few wake-ups and few transactions.
//
// Files (in `dir`): journal.id (the journal's id, made once), checkpoint (the
// last sequence number known written), <first seq, 16 hex digits>.seg (the
// records, each with a CRC; a segment is allocated on the disk whole when it
// opens, so a full disk refuses a segment, never a half-written record, and
// one left open by a crash ends in zeros). A segment is deleted only when every record in
// it is written and the checkpoint saying so is on the disk. Open replays the
// segments: records after the checkpoint wait to be written again.
//
// Idempotent replay: the mark row is written in the same transaction as the
// records, so after a crash between the commit and the checkpoint the writer
// reads the mark before its first batch and drops the records the database
// already has. No record is applied twice.
//
// Thread safety: Append, Pending, Counters from any thread; Open, Start, Stop
// from the owner's thread. Stop stops taking records, writes what it can
// within stop_drain_ms and keeps the rest on disk for the next start.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "db/pool.h"

namespace brivel::workers {

enum class JournalDurability {
  kProcess = 0,
  kPowerLoss = 1,
};

struct JournalOptions {
  static constexpr size_t kMaxPending = 200000;  // hours of weighings; beyond it Append refuses
  static constexpr size_t kMaxBatch = 500;
  static constexpr size_t kSegmentBytes = 4u << 20;
  static constexpr int64_t kSyncIntervalMs = 1000;
  static constexpr int64_t kRetryFirstMs = 200;
  static constexpr int64_t kRetryCapMs = 30000;
  static constexpr int64_t kStopDrainMs = 5000;
  // After a turn that wrote less than a full batch the writer rests this long,
  // so a busy canteen's records go in fewer, larger transactions.
  static constexpr int64_t kTurnGapMs = 20;

  std::filesystem::path dir;
  std::string name;  // the kind: log lines and the mark row's name
  JournalDurability durability = JournalDurability::kProcess;
  int64_t sync_interval_ms = kSyncIntervalMs;
  size_t segment_bytes = kSegmentBytes;
  size_t max_pending = kMaxPending;
  size_t max_batch = kMaxBatch;
  int64_t start_delay_bound_ms = 0;  // a record waits a random delay below this before it is due
  int64_t retry_first_ms = kRetryFirstMs;
  int64_t retry_cap_ms = kRetryCapMs;
  int64_t stop_drain_ms = kStopDrainMs;
  int64_t turn_gap_ms = kTurnGapMs;
  std::string thread_name = "journal";  // the writer thread's name in top and perf
  bool run_threads = true;              // false: nothing runs by itself; tests call WriteDue() and SyncNow()
};

// A record handed to the BatchWriter; `data` is valid during that call.
struct JournalRecord {
  uint64_t seq = 0;
  std::string_view data;
};

// Applies one batch inside `tx`, in order. False (or a failed call in `tx`)
// rolls the whole batch back; it is tried again later.
using BatchWriter = std::function<bool(db::DbTransaction& tx, const std::vector<JournalRecord>& batch)>;

// Totals since start, for the metrics page.
struct JournalCounters {
  std::atomic<uint64_t> appended_total{0};
  std::atomic<uint64_t> refused_total{0};  // appends refused (full, stopped, disk error)
  std::atomic<uint64_t> written_total{0};  // records committed to the database
  std::atomic<uint64_t> failed_total{0};   // records of batches that failed (per attempt)
};

class JobJournal {
 public:
  JobJournal(JournalOptions options, BatchWriter writer);
  // Stops when still running.
  ~JobJournal();
  JobJournal(const JobJournal&) = delete;
  JobJournal& operator=(const JobJournal&) = delete;

  // Creates the folder and the id, replays the segments. False (logged) when
  // the folder cannot be used: every Append then fails.
  bool Open();
  // Starts the writer and the sync thread (with run_threads).
  void Start();
  // See the header comment. REQUIRES: Open.
  bool Append(std::string_view data);
  // Stops taking records, writes what is waiting within stop_drain_ms, syncs
  // and closes. Idempotent.
  void Stop();

  // One batch of what is due now (all that waits when `all`), on the calling
  // thread. The number of records written; 0 also when the batch failed.
  size_t WriteDue(bool all = false);
  // Syncs every record appended so far to the disk. False on a sync error.
  bool SyncNow();

  // Records appended and not yet written.
  size_t Pending() const { return pending_count_.load(std::memory_order_relaxed); }
  const JournalCounters& Counters() const { return counters_; }
  const std::string& Id() const { return id_; }
  const JournalOptions& options() const { return options_; }

 private:
  struct Pending_ {
    uint64_t seq = 0;
    int64_t due_ms = 0;
    std::string data;
  };
  struct Segment {
    uint64_t first = 0;
    uint64_t last = 0;  // 0: nothing in it yet
    std::filesystem::path path;
    uint64_t bytes = 0;
  };
  struct Turn {
    size_t written = 0;
    bool failed = false;
  };

  bool OpenSegmentLocked(uint64_t first_seq, size_t min_bytes);
  void RetireCurrentLocked();
  bool SyncUpTo(uint64_t seq, bool force = false);
  bool LoadMark();
  Turn WriteTurn(bool all);
  void Committed(uint64_t last);
  bool SaveCheckpoint(uint64_t seq, bool durable);
  void WriterLoop();
  void SyncLoop(std::stop_token stop);
  void NoteFailure(size_t waiting, int64_t retry_ms);
  void NoteSuccess();

  // Constant after construction / Open.
  const JournalOptions options_;
  const BatchWriter writer_;
  std::string id_;
  std::string mark_name_;
  bool opened_ = false;

  // Guarded by mu_.
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::deque<Pending_> pending_;
  std::deque<Segment> segments_;  // oldest first; the back one is current while fd_ >= 0
  int fd_ = -1;
  char* map_ = nullptr;  // the current segment, mapped (map_size_ bytes, allocated on the disk)
  size_t map_size_ = 0;
  std::vector<int> retired_fds_;  // closed segments still to be synced
  bool dir_dirty_ = false;        // a segment was created since the last sync
  uint64_t next_seq_ = 1;
  uint64_t open_high_ = 0;  // the highest sequence number known at Open
  bool stopping_ = false;
  bool started_ = false;

  // Writer thread only (or the test thread calling WriteDue).
  bool mark_known_ = false;
  uint64_t committed_ = 0;
  uint64_t checkpoint_saved_ = 0;
  int64_t failures_ = 0;             // failed batches in a row
  int64_t unreported_failures_ = 0;  // failures since the last log line
  int64_t last_report_ms_ = 0;

  // Guarded by sync_mu_.
  std::mutex sync_mu_;
  std::condition_variable sync_cv_;
  bool sync_busy_ = false;
  uint64_t synced_seq_ = 0;

  std::atomic<size_t> pending_count_{0};
  JournalCounters counters_;

  std::thread writer_thread_;
  std::jthread sync_thread_;
};

}  // namespace brivel::workers
