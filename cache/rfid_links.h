// TRFIDLinks: the writer that stores a priced weighing as its tray's link
// (T_B_RfidLink) through SP_SetRFIDLink.
//
// The data is the link record {"POSID","UID","DishID","UnitPrice","Measure",
// "TotalPrice"}. Records reach it from the tag-link journal
// (workers/tag_write_jobs.h), a batch at a time inside one transaction: when the
// procedure call itself fails (the database is down), the whole batch is
// rolled back and stays in the journal to be tried again; a refusal by the
// procedure (@Ret other than "0"/"1") is only logged.
//
// Idempotent: the procedure stores or replaces the one link row of the tag,
// and the journal never hands over a record the database already has.
//
// Thread safety: stateless; any number of threads at once. Touches no cache.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/pool.h"

namespace brivel::cache {

class TRFIDLinks {
 public:
  // The job kind under which link records are journaled.
  static constexpr const char* kJobKind = "tag_link";
  // The random start delay of a link record is below this many milliseconds.
  static constexpr int64_t kDelayBoundMs = 300;

  // Writes the link record `AJob` inside `tx`. False only when the procedure
  // call failed; a text that is not a JSON object ends silently (true), a
  // refusal by the procedure is logged (true). Never throws.
  bool DoInsertAndUPItem(db::DbTransaction& tx, std::string_view AJob);
  // The same in a transaction of its own.
  bool DoInsertAndUPItem(std::string_view AJob);
};

}  // namespace brivel::cache
