#include "workers/tag_write_jobs.h"

namespace brivel::workers {

std::filesystem::path TagWriteSpoolFile(const std::filesystem::path& program_folder) {
  return program_folder / "spool" / "links.jsonl";
}

void RegisterTagWriteJobs(WorkerPool& pool, cache::TRFIDLinks& links) {
  pool.RegisterKind(
      cache::TRFIDLinks::kJobKind, [&links](const std::string& data) { links.DoInsertAndUPItem(data); }, true);
  links.SetRequeue([&pool](const std::string& data, int64_t delay_ms) {
    switch (pool.Post(cache::TRFIDLinks::kJobKind, data, delay_ms)) {
      case PostStatus::kQueued:
      case PostStatus::kSpooled:
        return cache::RequeueStatus::kAccepted;
      case PostStatus::kFull:
        return cache::RequeueStatus::kFull;
      case PostStatus::kClosed:
        break;
    }
    return cache::RequeueStatus::kClosed;
  });
}

bool PostTagWriteJob(WorkerPool& pool, std::string record, int64_t delay_ms) {
  return Accepted(pool.Post(cache::TRFIDLinks::kJobKind, std::move(record), delay_ms));
}

}  // namespace brivel::workers
