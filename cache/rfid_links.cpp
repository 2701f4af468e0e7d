/*
 * Turns one JSON link record into a call of SP_SetRFIDLink inside a transaction, either the
 * caller's or one opened for this record. Text that is not a JSON object is skipped as done, and
 * missing numbers fall back to defaults. The procedure's return text chooses between the written
 * and failed counters. Only a failed call or an exception gives false, which lets the transaction
 * wrapper roll the batch back.
 */
#include "cache/rfid_links.h"

#include <exception>
#include <optional>

#include "base/currency.h"
#include "base/helpers.h"
#include "base/json_text.h"
#include "base/log.h"
#include "base/metrics.h"
#include "db/pool.h"

namespace brivel::cache {
namespace {

// A missing or non-numeric member gives `absent`: a record without Measure is stored with measure
// 1, and one without prices with 0.
Currency NumberMember(const boost::json::value& v, std::string_view key, double absent) {
  const auto* m = JsonMember(v, key);
  const std::optional<double> d = m == nullptr ? std::nullopt : JsonNumber(*m);
  return Currency::FromDouble(d.value_or(absent));
}

// Example: pos "12", uid "", dish "001" gives " - 终端[12] UID[] 品项编号[001]".
std::string Who(const std::string& pos, const std::string& uid, const std::string& dish) {
  return " - 终端[" + pos + "] UID[" + uid + "] 品项编号[" + dish + "]";
}

}  // namespace

bool TRFIDLinks::DoInsertAndUPItem(db::DbTransaction& tx, std::string_view AJob) {
  try {
    const auto job = ParseJson(AJob);
    // Unparseable text and non-object JSON such as "[1,2]" both return true, so the batch goes on
    // and nothing is logged.
    if (!job || !job->is_object()) return true;
    const std::string pos = JsonMemberText(*job, "POSID");
    const std::string uid = JsonMemberText(*job, "UID");
    const std::string dish = JsonMemberText(*job, "DishID");

    std::string ret;
    const bool called = tx.ExecPro("SP_SetRFIDLink",
                                   {{"@POSID", pos},
                                    {"@UID", uid},
                                    {"@DishID", dish},
                                    {"@UnitPrice", NumberMember(*job, "UnitPrice", 0)},
                                    {"@Measure", NumberMember(*job, "Measure", 1)},
                                    {"@TotalPrice", NumberMember(*job, "TotalPrice", 0)},
                                    {"@Type", 0}},
                                   ret, true);
    // The call itself failed: false makes the enclosing transaction fail and roll back.
    if (!called) {
      metrics::Metrics().link_jobs_failed.Inc();
      return false;
    }
    // Both "0" and "1" count as written. Any other text is a refusal: it is counted and logged,
    // but still returns true so the batch commits.
    if (ret != "0" && ret != "1") {
      metrics::Metrics().link_jobs_failed.Inc();
      GPlatLog().AddLog(llError, "计价信息入库 Err" + Who(pos, uid, dish));
    } else {
      metrics::Metrics().link_jobs_written.Inc();
    }
    return true;
  } catch (const std::exception& e) {
    GPlatLog().AddLog(llError, std::string("TRFIDLinks.DoInsertAndUPItem Err - ") + e.what());
    return false;
  }
}

// The transaction's result is the single call's result, so a failed call rolls back only this
// record.
bool TRFIDLinks::DoInsertAndUPItem(std::string_view AJob) {
  return db::GSQLConnPool().RunTransaction("TRFIDLinks.DoInsertAndUPItem",
                                           [&](db::DbTransaction& tx) { return DoInsertAndUPItem(tx, AJob); });
}

}  // namespace brivel::cache
