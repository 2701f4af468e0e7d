/*
 * Builds today's per-dish, per-terminal stock view from T_B_RfidBoard and purges board and link
 * rows older than a day. LoadFromDB runs the query and turns its rows into items outside the lock;
 * only the swap into DataSet and the item list happens under it. A (dish, terminal) index answers
 * lookups. Errors go to the system log, and the purges turn exceptions into false.
 */
#include "cache/stocks.h"

#include <exception>

#include "base/log.h"
#include "db/pool.h"

namespace brivel::cache {
namespace {

// A sums surplus per dish and terminal over every day up to today, and B sums today's counts. The
// left join keeps pairs with no row today, and isnull turns their counts into 0.
// fCount_Surplus_Old is A minus B: a total surplus of 10 with 4 today gives 6 carried over.
constexpr std::string_view kStockQuery =
    " select A.fDishID,           A.fposid,           isnull(B.fCount_Total ,0) as fCount_Total,           "
    "isnull(B.fCount_Sale,0) as fCount_Sale,           isnull(B.fCount_Reset,0) as fCount_Reset,           "
    "isnull(B.fCount_Surplus,0) as fCount_Surplus,           isnull(A.fCount_Surplus,0) - "
    "isnull(B.fCount_Surplus,0)    as  fCount_Surplus_Old ,           isnull(B.fCount_Clear,0) as fCount_Clear    "
    "from    (SELECT fDishID,fposid,           SUM(fCount_Surplus) as fCount_Surplus     FROM T_B_RfidBoard "
    "WITH(NOLOCK)     WHERE fDate <= CONVERT(VARCHAR(10),GETDATE(),121)     Group by fDishID ,fPOSID) A    left "
    "join      (SELECT fDishID,fposid,              SUM(C.fCount_Total) as fCount_Total,              "
    "SUM(C.fCount_Sale) as fCount_Sale,              SUM(C.fCount_Reset) as fCount_Reset,              "
    "SUM(C.fCount_Surplus) as fCount_Surplus,              SUM(C.fCount_Clear) as fCount_Clear              FROM "
    "T_B_RfidBoard C WITH(NOLOCK)              WHERE fDate = CONVERT(VARCHAR(10),GETDATE(),121)              Group "
    "by fDishID ,fPOSID ) B    on B.fdishID = A.fDishID and B.fposid = A.fposid ";

// Each count is narrowed from the integer column to int.
TStockItem ReadStock(const db::DataSet& ds, size_t r) {
  TStockItem s;
  s.fDishID = ds.AsString(r, "fDishID");
  s.fposId = ds.AsString(r, "fPOSID");
  s.fCount_Total = static_cast<int>(ds.AsInteger(r, "fCount_Total"));
  s.fCount_Sale = static_cast<int>(ds.AsInteger(r, "fCount_Sale"));
  s.fCount_Reset = static_cast<int>(ds.AsInteger(r, "fCount_Reset"));
  s.fCount_Surplus = static_cast<int>(ds.AsInteger(r, "fCount_Surplus"));
  s.fCount_Clear = static_cast<int>(ds.AsInteger(r, "fCount_Clear"));
  s.fCount_Surplus_Old = static_cast<int>(ds.AsInteger(r, "fCount_Surplus_Old"));
  return s;
}

// Any exception gives false, with nothing logged.
bool ExecNoThrow(std::string_view sql) {
  try {
    return db::GSQLConnPool().SQLExec(sql, {}, false);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

// Items are keyed by the pair (fDishID, fposId); a pair found twice is answered by its first item.
TStocks::TStocks() : by_dish_pos_([](const TStockItem& s) { return Key(s.fDishID, s.fposId); }) {
  items_.Attach(&by_dish_pos_);
}

// Both parameters are ignored; every load runs the same full query.
bool TStocks::LoadFromDB(const std::string& /*APos*/, int /*AType*/) {
  return LogFailure(GSysLog(), llError, "TStocks.LoadFromDB 错误 - ", [&] {
    // Read and build outside the lock, then swap: every pricing answer looks
    // a stock up, and must not wait for the database.
    db::DataSet fresh;
    if (!db::GSQLConnPool().SQLQuery(kStockQuery, {}, fresh, false)) {
      // On failure the old DataSet and items stay in place.
      GSysLog().AddLog(llError, "查询失败");
      return false;
    }
    std::vector<TStockItem> rows;
    rows.reserve(fresh.RecordCount());
    // Rows are read before locking, so an exception here leaves the old items as they were.
    for (size_t r = 0; r < fresh.RecordCount(); ++r) rows.push_back(ReadStock(fresh, r));
    // Clear and refill happen under one guard, so a lookup sees either the whole old list or the
    // whole new one.
    Guard g = Lock();
    DataSet = std::move(fresh);
    items_.Clear();
    for (auto& row : rows) items_.Append(std::move(row));
    return true;
  });
}

std::optional<TStockItem> TStocks::loadByDishIdAndPosid(const std::string& dishid, const std::string& posid) const {
  // The lookup runs under the lock and returns a copy, so a later reload does not change what the
  // caller holds.
  Guard g = Lock();
  return LogFailure(GSysLog(), llError, "TStocks.loadByDishIdAndPosid - ",
                    [&] { return items_.CopyAt(by_dish_pos_.FindFirst(Key(dishid, posid))); });
}

bool TStocks::DeleteOverdueBoard() {
  // Example: at 15:00 the same moment yesterday rounds to today's midnight, so rows dated before
  // today are deleted; at 09:00 it rounds to yesterday's midnight, so yesterday's rows are kept.
  return ExecNoThrow(
      " delete from T_B_RfidBoard where fDate < CAST(CAST(dateadd(day,-1,GETDATE()) AS INT) AS DATETIME) ");
}

bool TStocks::DeleteOverdueLink() {
  // Same cutoff as DeleteOverdueBoard, applied to the tag links in T_B_RfidLink.
  return ExecNoThrow(
      " delete from T_B_RfidLink where fDate < CAST(CAST(dateadd(day,-1,GETDATE()) AS INT) AS DATETIME) ");
}

}  // namespace brivel::cache
