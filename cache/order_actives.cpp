/*
 * Caches t_s_order_active with an index on orderid, and writes each change to both the table and
 * the cached copy. Loads and LocateUserHaveCurrMealOrder share one column list that already names
 * the table. InsertToDB, UpdateToDB and EndOrderToDB change the cache before their statement runs.
 * AddDetail, UpdateSign, SetDetailUnreportable and EndOrderToDBIf change it only after their
 * statement succeeds. GetNumber and LocateUserHaveCurrMealOrder only query into DataSet.
 */
#include "cache/order_actives.h"

#include "base/text.h"
#include "cache/field_text.h"
#include "cache/order_number.h"
#include "cache/sql_values.h"

namespace brivel::cache {
namespace {

// Ends with the FROM clause, so callers append only a WHERE clause.
constexpr std::string_view kColumns =
    " orderid, cid, createtime, endtime, mealid, recordcount, moneysum, moneydiscount, moneycons, sign,   valid, "
    "sign_pay, sign_detail, remarks  from t_s_order_active ";

// The numbering is the one LocateByREQ accepts. sign_pay and sign_detail have no number, and 11 is
// remarks.
std::string FieldOf(const Tt_s_order_activeItem& i, int field) {
  switch (field) {
    case 0:
      return FieldText(i.forderid);
    case 1:
      return FieldText(i.fcid);
    case 2:
      return FieldText(i.fcreatetime);
    case 3:
      return FieldText(i.fendtime);
    case 4:
      return FieldText(i.fmealid);
    case 5:
      return FieldText(i.frecordcount);
    case 6:
      return FieldText(i.fmoneysum);
    case 7:
      return FieldText(i.fmoneydiscount);
    case 8:
      return FieldText(i.fmoneycons);
    case 9:
      return FieldText(i.fsign);
    case 10:
      return FieldText(i.fvalid);
    case 11:
      return FieldText(i.fremarks);
    default:
      return {};
  }
}

void ReadOrder(const db::DataSet& ds, size_t r, Tt_s_order_activeItem& i) {
  i.forderid = ds.AsString(r, "orderid");
  i.fcid = ds.AsString(r, "cid");
  i.fcreatetime = ds.AsDateTime(r, "createtime");
  i.fendtime = ds.AsDateTime(r, "endtime");
  i.fmealid = ds.AsString(r, "mealid");
  i.frecordcount = static_cast<int>(ds.AsInteger(r, "recordcount"));
  i.fmoneysum = ds.AsCurrency(r, "moneysum");
  i.fmoneydiscount = ds.AsCurrency(r, "moneydiscount");
  i.fmoneycons = ds.AsCurrency(r, "moneycons");
  i.fsign = static_cast<int>(ds.AsInteger(r, "sign"));
  i.fvalid = static_cast<int>(ds.AsInteger(r, "valid"));
  i.fsign_pay = static_cast<int>(ds.AsInteger(r, "sign_pay"));
  i.fsign_detail = static_cast<int>(ds.AsInteger(r, "sign_detail"));
  i.fremarks = ds.AsString(r, "remarks");
}

}  // namespace

Tt_s_order_actives::Tt_s_order_actives() : by_order_([](const Tt_s_order_activeItem& i) { return i.forderid; }) {
  items_.Attach(&by_order_);
}

bool Tt_s_order_actives::LoadFromDB(const std::string& AWhereSQL, int iMaxTop, const db::Params& params) {
  // A clause of only blanks counts as no clause, and then both `iMaxTop` and `params` are ignored.
  const bool has_where = !Trim(AWhereSQL).empty();
  db::Params all;
  std::string top;
  // The TOP marker comes before the WHERE markers, so its value goes first. For example, " where
  // cid = ?" with 50 and {"C1"} gives "  select top (?) orderid, ... from t_s_order_active  where
  // cid = ?  " with parameters {50, "C1"}.
  if (has_where && iMaxTop != 0) {
    top = " top (?)";
    all.emplace_back(iMaxTop);
  }
  if (has_where) all.insert(all.end(), params.begin(), params.end());
  return LoadItems("  select" + top + std::string(kColumns) + (has_where ? AWhereSQL : std::string()) + "  ", all,
                   GPlatLog(), "Tt_s_order_actives.LoadFromDB 出错原因 执行SQL失败", "Tt_s_order_actives.LoadFromDB",
                   ReadOrder);
}

std::optional<Tt_s_order_activeItem> Tt_s_order_actives::LocateByREQ(int AField, const std::string& AValue) const {
  Guard g = Lock();
  // Field 0 uses the index and gives the first match in container order.
  if (AField == 0) return items_.CopyAt(by_order_.FindFirst(AValue));
  if (AField < 0 || AField > 11) return std::nullopt;
  // The other fields are found by a linear scan that compares FieldText renderings, so `AValue`
  // must be in the text form FieldText produces.
  for (const auto& i : items_.items()) {
    if (FieldOf(i, AField) == AValue) return i;
  }
  return std::nullopt;
}

std::string Tt_s_order_actives::GetNewSN() {
  Guard g = Lock();
  return NewOrderNumber("NO", "Tt_s_order_actives.GetNewSN 获取失败 sKey : [");
}

bool Tt_s_order_actives::InsertToDB(const Tt_s_order_activeItem& AItem) {
  Guard g = Lock();
  // The cached copy keeps AItem's times, while the table gets GETDATE() and a fixed end time.
  // sign_pay and sign_detail are not inserted.
  items_.Append(AItem);
  return Exec(
      "  Insert into t_s_order_active (orderid, cid, createtime, endtime, mealid, recordcount, moneysum, "
      "moneydiscount, moneycons, sign,   valid, remarks ) values (?, ?, GETDATE(), '2000-01-01 00:00:00', "
      "?, ?, ?, ?, ?, ?,   ?, ? )  ",
      {AItem.forderid, AItem.fcid, AItem.fmealid, AItem.frecordcount, Money2(AItem.fmoneysum),
       Money2(AItem.fmoneydiscount), Money2(AItem.fmoneycons), AItem.fsign, AItem.fvalid, AItem.fremarks});
}

bool Tt_s_order_actives::UpdateToDB(const Tt_s_order_activeItem& AItem) {
  Guard g = Lock();
  // Only a cached order is replaced, but the UPDATE runs either way.
  if (const auto pos = by_order_.FindFirst(AItem.forderid)) items_.Replace(*pos, AItem);
  return Exec(
      "  update t_s_order_active set cid = ?, createtime = ?, endtime = ?, mealid = ?, recordcount = ?, "
      "moneysum = ?, moneydiscount = ?, moneycons = ?, sign = ?,   valid = ?, remarks = ? where orderid = ? ",
      {AItem.fcid, AItem.fcreatetime, AItem.fendtime, AItem.fmealid, AItem.frecordcount, Money2(AItem.fmoneysum),
       Money2(AItem.fmoneydiscount), Money2(AItem.fmoneycons), AItem.fsign, AItem.fvalid, AItem.fremarks,
       AItem.forderid});
}

bool Tt_s_order_actives::AddDetail(const std::string& sOrderid, Currency cAddMoney) {
  Guard g = Lock();
  // The increment is made in SQL against the stored values. The cache is adjusted only after
  // success, and only if the order is cached.
  if (!Exec("  update t_s_order_active set recordcount = recordcount + 1, moneysum = moneysum + ? where orderid = ? ",
            {Money2(cAddMoney), sOrderid})) {
    return false;
  }
  if (const auto pos = by_order_.FindFirst(sOrderid)) {
    items_.Modify(*pos, [cAddMoney](Tt_s_order_activeItem& i) {
      i.frecordcount += 1;
      i.fmoneysum += cAddMoney;
    });
  }
  return true;
}

bool Tt_s_order_actives::EndOrderToDB(const Tt_s_order_activeItem& AItem) {
  // These two sign values are refused before the lock is taken or anything is written.
  if (AItem.fsign == -2 || AItem.fsign == -3) return false;
  Guard g = Lock();
  const auto pos = by_order_.FindFirst(AItem.forderid);
  if (!pos) return false;
  items_.Replace(*pos, AItem);
  return Exec(
      "  update t_s_order_active set  endtime = GETDATE(), moneydiscount = ?, moneycons = ?, sign = ?, valid = "
      "?, sign_pay = ?, sign_detail = ?, remarks = ? where orderid = ? ",
      {Money2(AItem.fmoneydiscount), Money2(AItem.fmoneycons), AItem.fsign, AItem.fvalid, AItem.fsign_pay,
       AItem.fsign_detail, AItem.fremarks, AItem.forderid});
}

bool Tt_s_order_actives::EndOrderToDBIf(const Tt_s_order_activeItem& AItem, int AExpectSign) {
  if (AItem.fsign == -2 || AItem.fsign == -3) return false;
  Guard g = Lock();
  const auto pos = by_order_.FindFirst(AItem.forderid);
  if (!pos) return false;
  int64_t changed = 0;
  // The `sign = ?` condition makes this a compare-and-set. The row count must be exactly 1, and 0
  // means the stored sign has moved on.
  if (!db::GSQLConnPool().SQLExec(
          "  update t_s_order_active set  endtime = GETDATE(), moneydiscount = ?, moneycons = ?, sign = ?, valid = "
          "?, sign_pay = ?, sign_detail = ?, remarks = ? where orderid = ? and sign = ? ",
          {Money2(AItem.fmoneydiscount), Money2(AItem.fmoneycons), AItem.fsign, AItem.fvalid, AItem.fsign_pay,
           AItem.fsign_detail, AItem.fremarks, AItem.forderid, AExpectSign},
          false, changed) ||
      changed != 1) {
    return false;
  }
  // The cache changes only after the row was actually updated.
  items_.Replace(*pos, AItem);
  return true;
}

bool Tt_s_order_actives::UpdateSign(const std::string& sOrderid, int iType) {
  std::string_view sql;
  // `iType` is checked before the lock. It picks the column: 0 for sign_pay, 1 for sign_detail.
  if (iType == 0) {
    sql = " update t_s_order_active set  sign_pay = 1  where orderid = ? ";
  } else if (iType == 1) {
    sql = " update t_s_order_active set  sign_detail = 1  where orderid = ? ";
  } else {
    return false;
  }
  Guard g = Lock();
  if (!Exec(sql, {sOrderid})) return false;
  if (const auto pos = by_order_.FindFirst(sOrderid)) {
    // The conditional picks which field, by reference, is set to 1.
    items_.Modify(*pos, [iType](Tt_s_order_activeItem& i) { (iType == 0 ? i.fsign_pay : i.fsign_detail) = 1; });
  }
  return true;
}

bool Tt_s_order_actives::SetDetailUnreportable(const std::string& sOrderid, const std::string& sRemark) {
  // An empty order id is refused before any statement runs.
  if (sOrderid.empty()) return false;
  Guard g = Lock();
  if (!Exec(" update t_s_order_active set  sign_detail = 2, remarks = ?  where orderid = ? ", {sRemark, sOrderid})) {
    return false;
  }
  if (const auto pos = by_order_.FindFirst(sOrderid)) {
    items_.Modify(*pos, [&](Tt_s_order_activeItem& i) {
      i.fsign_detail = 2;
      i.fremarks = sRemark;
    });
  }
  return true;
}

bool Tt_s_order_actives::GetNumber(const std::string& sMeal, int& iAll, int& iCurr) {
  Guard g = Lock();
  iAll = 0;
  iCurr = 0;
  // count1 counts open orders (sign 0) and count2 counts all orders. isnull makes the sum 0 when
  // the meal has no orders.
  if (!db::GSQLConnPool().SQLQuery(" SELECT isnull(sum(case [sign]  when  0 then  1 else 0 end ), 0) as count1,  "
                                   "COUNT(*) as count2 FROM t_s_order_active where mealid = ? ",
                                   {sMeal}, DataSet, false)) {
    return false;
  }
  if (DataSet.RecordCount() == 1) {
    iAll = static_cast<int>(DataSet.AsInteger(0, "count2"));
    iCurr = static_cast<int>(DataSet.AsInteger(0, "count1"));
  }
  return true;
}

int Tt_s_order_actives::LocateUserHaveCurrMealOrder(const std::string& ACid, const std::string& AMealCode,
                                                    const std::string& ADate, const std::string& AOrderid,
                                                    std::string& AFristOrderID) {
  Guard g = Lock();
  AFristOrderID.clear();
  // The date is compared with createtime in style 120, cut to ten characters ("yyyy-mm-dd").
  // Because rows are ordered by createtime, row 0 is the earliest order.
  if (!db::GSQLConnPool().SQLQuery(
          "  select" + std::string(kColumns) +
              " where sign = 1 and cid = ? and moneycons >0.00 and  mealid = ? and CONVERT(VARCHAR(10), createtime "
              ",120) = ? and Orderid <> ? order by createtime   ",
          {ACid, AMealCode, ADate, AOrderid}, DataSet, false)) {
    GPlatLog().AddLog(llDebug, "Tt_s_order_actives.LocateUserHaveCurrMealOrder 出错原因 执行SQL失败");
    return 0;
  }
  if (DataSet.RecordCount() > 0) AFristOrderID = DataSet.AsString(0, "orderid");
  // The count comes from DataSet, so the cached orders play no part.
  return static_cast<int>(DataSet.RecordCount());
}

bool Tt_s_order_actives::DoNextDay() {
  Guard g = Lock();
  std::string ret;
  // Succeeds only when the procedure runs and its returned text is "0" or "1".
  return ExecPro("UP_Order_DoRecord", {}, ret) && (ret == "0" || ret == "1");
}

}  // namespace brivel::cache
