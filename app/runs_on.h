// RunsOn: where the handler of a request or a terminal frame runs -- the
// column of the HTTP method table (api/methods.cpp) and of the terminal
// command table (link/socket_event.cpp), resolved once at start-up.
//
//   kIoThread   its work is only in memory: caches whose locks are never held
//               across a database or network call, log lines, answers. It
//               runs on the I/O thread that read the request.
//   kIoThreadUnlessJournalSyncs
//               the same, and it appends a job to the journal Jobs
//               (TAppRunClass::AddRFIDLink): one write to the operating system
//               at [JOURNAL] iDurability 0, an fdatasync wait at 1, which
//               sends it to the handler pool.
//   kHandlerPool anything that may wait for the database or the network, or
//               for a lock held across either. When unsure, this.
//
// Header only; constexpr.
#pragma once

namespace brivel {

enum class RunsOn { kHandlerPool, kIoThread, kIoThreadUnlessJournalSyncs };

// `journal_syncs`: TAppRunClass::AddRFIDLinkWaitsForDisk().
inline constexpr bool OnIoThread(RunsOn runs, bool journal_syncs) {
  return runs == RunsOn::kIoThread || (runs == RunsOn::kIoThreadUnlessJournalSyncs && !journal_syncs);
}

}  // namespace brivel
