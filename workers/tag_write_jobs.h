// The tag-link writes of TRFIDLinks on a WorkerPool (tag writes, so that
// "link" names only the terminal link): the job kind, its spool file, and the
// re-post path of a failed write.
//
// Tag links are the only jobs worth spooling: each one is a priced weighing
// that must reach the database. REQUIRES: RegisterTagWriteJobs before pool.Start();
// `links` outlives the pool's threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "cache/rfid_links.h"
#include "workers/worker_pool.h"

namespace brivel::workers {

// <program folder>/spool/links.jsonl
std::filesystem::path TagWriteSpoolFile(const std::filesystem::path& program_folder);

// Registers the link kind (spooled at a stop) to run links.DoInsertAndUPItem,
// and lets a failed write re-post itself through `pool`.
void RegisterTagWriteJobs(WorkerPool& pool, cache::TRFIDLinks& links);

// Queues a link record to be written after `delay_ms`. True when accepted
// (queued, or spooled during a stop).
bool PostTagWriteJob(WorkerPool& pool, std::string record, int64_t delay_ms);

}  // namespace brivel::workers
