/*
 * Implements TObjBase's shared load frame and the write helpers that pass statements to the
 * process-wide connection pool. The helpers take no lock themselves, so callers hold the cache's
 * guard around them.
 */
#include "cache/obj_base.h"

#include <exception>

namespace brivel::cache {

bool TObjBase::LoadRows(std::string_view sql, const db::Params& params, THSLog& log, std::string_view fail_text,
                        std::string_view err_label, const std::function<void()>& clear,
                        const std::function<void(const db::DataSet&, size_t row)>& read_row) {
  Guard lock = Lock();
  // On a failed query, `clear` is never called, so the container keeps what it had.
  if (!db::GSQLConnPool().SQLQuery(sql, params, DataSet, false)) {
    log.AddLog(llDebug, std::string(fail_text));
    return false;
  }
  // The container is emptied only after the query succeeds, just before the rows are read.
  clear();
  try {
    // If row r throws, rows 0 to r-1 stay read, and the remaining rows are not read.
    for (size_t r = 0; r < DataSet.RecordCount(); ++r) read_row(DataSet, r);
  } catch (const std::exception& e) {
    log.AddLog(llDebug, std::string(err_label) + " Err - " + e.what());
    return false;
  }
  return true;
}

bool TObjBase::Exec(std::string_view sql, const db::Params& params) {
  // Runs through the pool and gives its success. Callers decide whether the cache changes before
  // or after this call.
  return db::GSQLConnPool().SQLExec(sql, params, false);
}

bool TObjBase::ExecPro(std::string_view sp, const std::vector<db::NamedParam>& in, std::string& ret) {
  return db::GSQLConnPool().SQLExecPro(sp, in, ret, true, false);
}

}  // namespace brivel::cache
