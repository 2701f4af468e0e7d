// TRFIDLinks: the job that stores a priced weighing as its tray's link
// (T_B_RfidLink) through SP_SetRFIDLink, retried until the call goes through.
//
// The job's data is the link record {"POSID","UID","DishID","UnitPrice",
// "Measure","TotalPrice"}. When the procedure call itself fails (the database
// is down), the same text is queued again with a new random delay of 0..299
// ms through the Requeue seam (the worker pool, workers/tag_write_jobs.h); a
// refusal by the procedure (@Ret other than "0"/"1") is only logged.
//
// Thread safety: DoInsertAndUPItem runs on any number of pool threads at
// once; it touches no cache. SetRequeue before the first job.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace brivel::cache {

// What the queue answers to a re-post.
enum class RequeueStatus {
  kAccepted,  // queued (or kept for the next start)
  kFull,      // refused for now: try again
  kClosed,    // refused for good: the queue is gone
};

class TRFIDLinks {
 public:
  // The job kind under which link records are queued and spooled.
  static constexpr const char* kJobKind = "tag_link";
  // The random start delay of a link job is below this many milliseconds.
  static constexpr int64_t kDelayBoundMs = 300;

  using Requeue = std::function<RequeueStatus(const std::string& data, int64_t delay_ms)>;

  void SetRequeue(Requeue requeue) { requeue_ = std::move(requeue); }

  // Writes the link record `AJob`; a text that is not a JSON object ends
  // silently. Never throws.
  void DoInsertAndUPItem(const std::string& AJob);

 private:
  Requeue requeue_;
};

}  // namespace brivel::cache
