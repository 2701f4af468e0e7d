/*
 * Keeps the payments of t_s_order_pay in an ItemList indexed by payid and writes each change
 * through to the table under the cache's lock. Besides loading, lookup, insert and "PI" numbers it
 * carries the charge protocol: BeginCharge claims a pending or stale row by setting upload to 3,
 * and ReleaseCharge puts a claimed row back to 0. In these and in AlReadySubmitted the cached copy
 * changes only after the statement succeeds, and only when the payment is in the container;
 * CountUncharged and uploadtimes read or write the table alone.
 */
#include "cache/order_pays.h"

#include "base/text.h"
#include "cache/order_number.h"
#include "cache/sql_values.h"

namespace brivel::cache {

Tt_s_order_pays::Tt_s_order_pays() : by_pay_([](const Tt_s_order_payItem& i) { return i.fpayid; }) {
  items_.Attach(&by_pay_);
}

bool Tt_s_order_pays::LoadFromDB(const std::string& AWhereSQL, int ATop, const db::Params& params) {
  // A clause of only blanks counts as no condition.
  const bool has_where = !Trim(AWhereSQL).empty();
  db::Params all;
  std::string top;
  // " top (?) " stands before the clause's own markers, so ATop is the first parameter: " where
  // cid = ? " with 10 and {"C1"} gives "select top (?) ... where cid = ?" with {10, "C1"}. A limit
  // of 0 reads no rows; without a condition neither the limit nor params are passed and every row
  // is read.
  if (has_where) {
    top = " top (?) ";
    all.emplace_back(ATop);
    all.insert(all.end(), params.begin(), params.end());
  }
  return LoadItems("  select" + top +
                       "  payid, orderid, posid, paymentmethod, paymenttype, userid, offline, paytime, moneypaid, "
                       "moneycons,   moneyback, upload, uptime, recno, remarks  from t_s_order_pay " +
                       (has_where ? AWhereSQL : std::string()) + "  ",
                   all, GPlatLog(), "Tt_s_order_pays.LoadFromDB 出错原因 执行SQL失败", "Tt_s_order_pays.LoadFromDB",
                   [](const db::DataSet& ds, size_t r, Tt_s_order_payItem& i) {
                     i.fpayid = ds.AsString(r, "payid");
                     i.forderid = ds.AsString(r, "orderid");
                     i.fposid = ds.AsString(r, "posid");
                     i.fpaymentmethod = static_cast<int>(ds.AsInteger(r, "paymentmethod"));
                     i.fpaymenttype = static_cast<int>(ds.AsInteger(r, "paymenttype"));
                     i.fuserid = ds.AsString(r, "userid");
                     i.foffline = static_cast<int>(ds.AsInteger(r, "offline"));
                     i.fpaytime = ds.AsDateTime(r, "paytime");
                     i.fmoneypaid = ds.AsCurrency(r, "moneypaid");
                     i.fmoneycons = ds.AsCurrency(r, "moneycons");
                     i.fmoneyback = ds.AsCurrency(r, "moneyback");
                     i.fupload = static_cast<int>(ds.AsInteger(r, "upload"));
                     i.fuptime = ds.AsDateTime(r, "uptime");
                     i.frecno = ds.AsString(r, "recno");
                     i.fremarks = ds.AsString(r, "remarks");
                   });
}

// Only selector 0 is indexed; an unknown payid gives nullopt.
std::optional<Tt_s_order_payItem> Tt_s_order_pays::LocateByREQ(int AField, const std::string& AValue) const {
  if (AField != 0) return std::nullopt;
  Guard g = Lock();
  return items_.CopyAt(by_pay_.FindFirst(AValue));
}

std::string Tt_s_order_pays::GetNewPayID() {
  Guard g = Lock();
  return NewOrderNumber("PI", "Tt_s_order_pays.GetNewPayID 获取失败 - sKey : [");
}

bool Tt_s_order_pays::InsertToDB(const Tt_s_order_payItem& AItem) {
  Guard g = Lock();
  items_.Append(AItem);
  return Exec(
      "  Insert into t_s_order_pay (payid, orderid, posid, paymentmethod, paymenttype, userid, offline, "
      "paytime, moneypaid, moneycons,   moneyback, upload, uptime, recno, remarks ) values (?, ?, ?, ?, ?, ?, "
      "?, ?, ?, ?,   ?, ?, ?, ?, ? )  ",
      {AItem.fpayid, AItem.forderid, AItem.fposid, AItem.fpaymentmethod, AItem.fpaymenttype, AItem.fuserid,
       AItem.foffline, AItem.fpaytime, Money2(AItem.fmoneypaid), Money2(AItem.fmoneycons), Money2(AItem.fmoneyback),
       AItem.fupload, AItem.fuptime, AItem.frecno, AItem.fremarks});
}

bool Tt_s_order_pays::AlReadySubmitted(const Tt_s_order_payItem& Aitem) {
  Guard g = Lock();
  // The cached copy changes only with the row, so a failed write is not
  // mistaken for a settled payment.
  if (!Exec("  update t_s_order_pay set moneypaid = ?, moneyback = ?, upcount = upcount + 1, upload = ?, uptime = ?, "
            "recno = ?, remarks = ? where payid = ? ",
            {Money2(Aitem.fmoneypaid), Money2(Aitem.fmoneyback), Aitem.fupload, Aitem.fuptime, Aitem.frecno,
             Aitem.fremarks, Aitem.fpayid})) {
    return false;
  }
  // The whole of Aitem replaces the cached payment, including fields the update does not write,
  // such as paytime.
  if (const auto pos = by_pay_.FindFirst(Aitem.fpayid)) items_.Replace(*pos, Aitem);
  return true;
}

// Counts type-98 payments in state 0 or 3; a failed query or a result without exactly one row
// gives nullopt rather than 0.
std::optional<int64_t> Tt_s_order_pays::CountUncharged() {
  Guard g = Lock();
  if (!db::GSQLConnPool().SQLQuery(
          " select count(*) as n from t_s_order_pay where paymenttype = 98 and upload in (0, 3) ", {}, DataSet,
          false) ||
      DataSet.RecordCount() != 1) {
    return std::nullopt;
  }
  return DataSet.AsInteger(0, "n");
}

// Only the table gets the extra attempt; the cached item has no attempt count.
bool Tt_s_order_pays::uploadtimes(const std::string& APayid) {
  if (APayid.empty()) return false;
  Guard g = Lock();
  return Exec(" update t_s_order_pay set upcount = upcount + 1 where payid = ? ", {APayid});
}

// Exactly one changed row means this caller holds the claim: a row in state 3 with uptime 11:00 is
// taken over when AStaleBefore is 11:05, one with uptime 11:10 is not and changed stays 0. An
// unknown payid also changes nothing and gives false.
bool Tt_s_order_pays::BeginCharge(const std::string& APayid, DateTime AClaimTime, DateTime AStaleBefore) {
  if (APayid.empty()) return false;
  Guard g = Lock();
  int64_t changed = 0;
  // Compare-and-set: of two claimants only one changes the row.
  if (!db::GSQLConnPool().SQLExec(" update t_s_order_pay set upload = 3, uptime = ? where payid = ? and (upload = 0 "
                                  "or (upload = 3 and uptime < ?)) ",
                                  {AClaimTime, APayid, AStaleBefore}, false, changed) ||
      changed != 1) {
    return false;
  }
  // Only after the row is claimed does the cached copy take state 3 and the claim time; a payment
  // missing from the container is claimed in the table alone.
  if (const auto pos = by_pay_.FindFirst(APayid)) {
    items_.Modify(*pos, [&](Tt_s_order_payItem& i) {
      i.fupload = 3;
      i.fuptime = AClaimTime;
    });
  }
  return true;
}

// The update matches only a row in state 3, so a settled payment in state 1 is not put back to
// pending; uptime keeps the claim time in the row and in the cache.
bool Tt_s_order_pays::ReleaseCharge(const std::string& APayid, const std::string& ARemark) {
  if (APayid.empty()) return false;
  Guard g = Lock();
  if (!Exec(" update t_s_order_pay set upload = 0, upcount = upcount + 1, remarks = ? where payid = ? and upload = 3 ",
            {ARemark, APayid})) {
    return false;
  }
  if (const auto pos = by_pay_.FindFirst(APayid)) {
    items_.Modify(*pos, [&](Tt_s_order_payItem& i) {
      i.fupload = 0;
      i.fremarks = ARemark;
    });
  }
  return true;
}

}  // namespace brivel::cache
