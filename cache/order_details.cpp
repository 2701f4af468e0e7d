/*
 * Keeps the order lines of t_s_order_detail in an ItemList whose by_detail_ index maps detailid to
 * a position, and writes each change through to the table under the cache's lock. LoadFromDB fills
 * the container from a select, and LocateByREQ copies one line out through the index. InsertToDB,
 * DeleteToDB and Upload change rows, and GetNewSN draws an "ND" number from the shared daily
 * series. Upload touches only the table, so the container shows the new state only after another
 * LoadFromDB.
 */
#include "cache/order_details.h"

#include "base/clock.h"
#include "base/text.h"
#include "cache/order_number.h"
#include "cache/sql_values.h"

namespace brivel::cache {

// The index gets the key function and is attached to items_, so that appends, removals and loads
// keep it in step with the container; FindFirst depends on this link.
Tt_s_order_details::Tt_s_order_details() : by_detail_([](const Tt_s_order_detailItem& i) { return i.fdetailid; }) {
  items_.Attach(&by_detail_);
}

bool Tt_s_order_details::LoadFromDB(const std::string& AWhereSQL, const db::Params& params) {
  // A clause of only blanks is dropped, so the select reads the whole table; any other text is
  // appended untrimmed after the table name and must carry its own where keyword.
  const std::string where = Trim(AWhereSQL).empty() ? std::string() : AWhereSQL;
  // Each row is read by column name into its item, so the column order of the select does not
  // matter.
  return LoadItems(
      "  select  detailid, orderid, posid, warescode, uuid, amount, unitprice, moneysum, moneydiscount, "
      "moneycons, inputmethod,   inputinfo, upcount, upload, uptime, remarks  from t_s_order_detail " +
          where + "  ",
      params, GPlatLog(), "Tt_s_order_details.LoadFromDB 出错原因 执行SQL失败", "Tt_s_order_details.LoadFromDB",
      [](const db::DataSet& ds, size_t r, Tt_s_order_detailItem& i) {
        i.fdetailid = ds.AsString(r, "detailid");
        i.forderid = ds.AsString(r, "orderid");
        i.fposid = ds.AsString(r, "posid");
        i.fwarescode = ds.AsString(r, "warescode");
        i.fuuid = ds.AsString(r, "uuid");
        i.famount = ds.AsFloat(r, "amount");
        i.funitprice = ds.AsCurrency(r, "unitprice");
        i.fmoneysum = ds.AsCurrency(r, "moneysum");
        i.fmoneydiscount = ds.AsCurrency(r, "moneydiscount");
        i.fmoneycons = ds.AsCurrency(r, "moneycons");
        i.finputmethod = static_cast<int>(ds.AsInteger(r, "inputmethod"));
        i.finputinfo = ds.AsString(r, "inputinfo");
        i.fupcount = static_cast<int>(ds.AsInteger(r, "upcount"));
        i.fupload = static_cast<int>(ds.AsInteger(r, "upload"));
        i.fuptime = ds.AsDateTime(r, "uptime");
        i.fremarks = ds.AsString(r, "remarks");
      });
}

// Only selector 0 is indexed: FindFirst gives the position of the first item with that detailid
// and CopyAt copies it, so an unknown number gives nullopt, as ND2 does after DeleteToDB in
// orders_test.
std::optional<Tt_s_order_detailItem> Tt_s_order_details::LocateByREQ(int AField, const std::string& AValue) const {
  if (AField != 0) return std::nullopt;
  Guard g = Lock();
  return items_.CopyAt(by_detail_.FindFirst(AValue));
}

std::string Tt_s_order_details::GetNewSN() {
  Guard g = Lock();
  return NewOrderNumber("ND", "Tt_s_order_details.GetNewSN 获取失败 sKey : [");
}

bool Tt_s_order_details::InsertToDB(const Tt_s_order_detailItem& AItem) {
  Guard g = Lock();
  items_.Append(AItem);
  return Exec(
      "  Insert into t_s_order_detail (detailid, orderid, posid, warescode, uuid, amount, unitprice, moneysum, "
      "moneydiscount, moneycons, inputmethod,   inputinfo, remarks ) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
      "?,   ?, ? )  ",
      {AItem.fdetailid, AItem.forderid, AItem.fposid, AItem.fwarescode, AItem.fuuid, Real3(AItem.famount),
       Money2(AItem.funitprice), Money2(AItem.fmoneysum), Money2(AItem.fmoneydiscount), Money2(AItem.fmoneycons),
       AItem.finputmethod, AItem.finputinfo, AItem.fremarks});
}

bool Tt_s_order_details::Upload(const std::string& AOrderID, int AState, const std::string& ARemark,
                                bool bCountAttempt) {
  if (AOrderID.empty()) return false;
  Guard g = Lock();
  const DateTime now = Clock().Now();
  // uptime is written in whole seconds: at 11:30:00.750 the time of day modulo 1000 is 750 ms, so
  // 750 ms are taken off and 11:30:00.000 is stored.
  const DateTime whole_seconds = now.AddMs(-(now.TimeOfDayMs() % 1000));
  // Here upcount is left as it is; only the second statement adds one.
  if (!bCountAttempt) {
    return Exec("  update t_s_order_detail set upload = ?,  uptime = ?, remarks = ? where orderid = ? ",
                {AState, whole_seconds, ARemark, AOrderID});
  }
  return Exec(
      "  update t_s_order_detail set upload = ?,  uptime = ?, remarks = ?, upcount = upcount + 1 where orderid = ? ",
      {AState, whole_seconds, ARemark, AOrderID});
}

bool Tt_s_order_details::DeleteToDB(const Tt_s_order_detailItem& AItem) {
  Guard g = Lock();
  // The position is looked up before the delete, and the cached item is removed only when the
  // statement succeeds, so a failed delete leaves the container as it was.
  const auto pos = by_detail_.FindFirst(AItem.fdetailid);
  const bool deleted = Exec("  delete from t_s_order_detail where detailid = ? ", {AItem.fdetailid});
  if (deleted && pos) items_.RemoveAt(*pos);
  return deleted;
}

}  // namespace brivel::cache
