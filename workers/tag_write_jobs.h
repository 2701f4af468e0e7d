// The tag-link writes of TRFIDLinks on the write-ahead journal: the journal of
// the tag_link kind, its folder, and the import of the spool file that
// earlier versions left behind.
//
// Tag links are acknowledged work: a weighing answered "00" must reach the
// database. REQUIRES: `links` outlives the journal.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "cache/rfid_links.h"
#include "workers/job_journal.h"

namespace brivel::workers {

// <program folder>/journal/tag_link
std::filesystem::path TagWriteJournalDir(const std::filesystem::path& program_folder);

// The tag-link journal (opened, not started): each batch of link records is
// written by links.DoInsertAndUPItem in one transaction; every record waits a
// random delay below TRFIDLinks::kDelayBoundMs first. Link records that an
// earlier version spooled to <program folder>/spool/links.jsonl are moved
// into the journal (the file is removed once they are on the disk there).
std::unique_ptr<JobJournal> MakeTagWriteJournal(const std::filesystem::path& program_folder, JournalOptions options,
                                            cache::TRFIDLinks& links);

// Journals a link record. True when it is in the journal (the answer may say
// "00"); false when the journal refused it.
bool PostTagWriteJob(JobJournal& journal, const std::string& record);

}  // namespace brivel::workers
