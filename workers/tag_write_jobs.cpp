/*
 * Builds the journal that carries tag-link records to the database and posts records to it.
 * MakeTagWriteJournal fills in the journal's folder, name, delay bound and thread name. It gives
 * the journal a writer that applies each batch through TRFIDLinks::DoInsertAndUPItem in one
 * transaction, failing the batch at the first refused record. Once the journal opens, records from
 * an older spool file are appended to it. The file is removed only when every readable line was
 * appended and the journal synced.
 */
#include "workers/tag_write_jobs.h"

#include <boost/json.hpp>
#include <fstream>

#include "base/log.h"

namespace brivel::workers {
namespace {

// Link records spooled at a stop by earlier versions: one JSON object per
// line, {"kind":"tag_link","data":"<record>"}.
void ImportOldSpool(JobJournal& journal, const std::filesystem::path& program_folder) {
  const auto file = program_folder / "spool" / "links.jsonl";
  std::error_code ec;
  // No spool file, or none that can be checked, means nothing to import.
  if (!std::filesystem::exists(file, ec)) return;
  std::ifstream in(file, std::ios::binary);
  boost::json::parse_options opt;
  opt.allow_invalid_utf8 = true;  // the data text goes on byte for byte
  size_t moved = 0;
  bool all = true;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    boost::system::error_code jec;
    const boost::json::value v = boost::json::parse(line, jec, {}, opt);
    // Each bad line is logged and skipped, not fatal: a line cut short by a crash is dropped while
    // the readable ones still move. Invalid JSON, a non-object, missing or non-string members and
    // another kind are all skipped this way.
    const auto* o = jec ? nullptr : v.if_object();
    const auto* kind = o ? o->if_contains("kind") : nullptr;
    const auto* data = o ? o->if_contains("data") : nullptr;
    if (!kind || !data || !kind->is_string() || !data->is_string() ||
        kind->get_string() != cache::TRFIDLinks::kJobKind) {
      GSysLog().AddLog(llError, "LinkJournal.Import Err - unreadable spool record - " + line);
      continue;
    }
    // A refused append stops the import and keeps the file.
    if (!journal.Append(std::string(data->get_string()))) {
      all = false;
      break;
    }
    ++moved;
  }
  in.close();
  // The file goes only once its records are on the disk in the journal.
  if (all && journal.SyncNow()) {
    std::filesystem::remove(file, ec);
    GSysLog().AddLog(llMessage,
                     "LinkJournal.Import - " + std::to_string(moved) + " spooled links moved to the journal");
  } else {
    GSysLog().AddLog(llError, "LinkJournal.Import Err - the spool file stays: " + file.string());
  }
}

}  // namespace

std::filesystem::path TagWriteJournalDir(const std::filesystem::path& program_folder) {
  return program_folder / "journal" / cache::TRFIDLinks::kJobKind;
}

std::unique_ptr<JobJournal> MakeTagWriteJournal(const std::filesystem::path& program_folder, JournalOptions options,
                                                cache::TRFIDLinks& links) {
  // Only these four options are overwritten; the caller's other options, such as run_threads, pass
  // through.
  options.dir = TagWriteJournalDir(program_folder);
  options.name = cache::TRFIDLinks::kJobKind;
  options.start_delay_bound_ms = cache::TRFIDLinks::kDelayBoundMs;
  options.thread_name = "link-writer";
  auto journal = std::make_unique<JobJournal>(std::move(options),
                                              [&links](db::DbTransaction& tx, const std::vector<JournalRecord>& batch) {
                                                for (const JournalRecord& r : batch) {
                                                  // The first record the links cache refuses fails the
                                                  // whole batch, so none of its records is taken as
                                                  // written.
                                                  if (!links.DoInsertAndUPItem(tx, r.data)) return false;
                                                }
                                                return true;
                                              });
  // The spool is imported only into a journal that opened.
  if (journal->Open()) ImportOldSpool(*journal, program_folder);
  return journal;
}

bool PostTagWriteJob(JobJournal& journal, const std::string& record) { return journal.Append(record); }

}  // namespace brivel::workers
