// Tt_s_order_actives: the orders of t_s_order_active (key orderid), one per
// diner and meal, with the flags by which settlement and the upstream
// reporters find what is still to do. Generates the "NO" order numbers.
//
// Thread safety: every operation takes the cache's lock, also for its
// database round trip; lookups return copies. Multi-step sequences across
// operations (locate, change, write) are not atomic.
#pragma once

#include <optional>
#include <string>

#include "base/currency.h"
#include "base/date_time.h"
#include "cache/item_list.h"
#include "cache/key_index.h"

namespace brivel::cache {

struct Tt_s_order_activeItem {
  std::string forderid;  // key: a "NO" number
  std::string fcid;
  DateTime fcreatetime;  // set by the database at insert
  DateTime fendtime;     // 2000-01-01 00:00:00 until the order is ended
  std::string fmealid;   // meal code: weekday, "_", meal id
  int frecordcount = 0;
  Currency fmoneysum;
  Currency fmoneydiscount;
  Currency fmoneycons;
  int fsign = 0;  // 0 open, 1 settled, 2 closed without settlement
  int fvalid = 0;
  int fsign_pay = 0;
  int fsign_detail = 0;
  std::string fremarks;
};

class Tt_s_order_actives : public ItemList<Tt_s_order_activeItem> {
 public:
  Tt_s_order_actives();

  // `AWhereSQL`: a WHERE clause with "?" markers for `params`, or empty. A
  // condition with `iMaxTop` other than 0 reads at most `iMaxTop` rows.
  bool LoadFromDB(const std::string& AWhereSQL = {}, int iMaxTop = 0, const db::Params& params = {});
  // The first order whose field `AField` (0 orderid, 1 cid, 2 createtime, 3
  // endtime, 4 mealid, 5 recordcount, 6 moneysum, 7 moneydiscount, 8
  // moneycons, 9 sign, 10 valid, 11 remarks) reads as `AValue`.
  std::optional<Tt_s_order_activeItem> LocateByREQ(int AField, const std::string& AValue) const;
  // A new order number ("NO..."); empty when the database gives none.
  std::string GetNewSN();

  bool InsertToDB(const Tt_s_order_activeItem& AItem);
  bool UpdateToDB(const Tt_s_order_activeItem& AItem);
  // One more line of `cAddMoney` on the order, in the table and the cache.
  bool AddDetail(const std::string& sOrderid, Currency cAddMoney);
  // Ends the cached order with `AItem`'s values (end time from the database).
  // Never for sign -2 or -3, nor for an order that is not cached.
  bool EndOrderToDB(const Tt_s_order_activeItem& AItem);
  // EndOrderToDB as a compare-and-set: only while the stored order still has
  // sign `AExpectSign`. False, with the cache unchanged, when another close
  // came first or the statement failed.
  bool EndOrderToDBIf(const Tt_s_order_activeItem& AItem, int AExpectSign);
  // `iType` 0 marks the payment reported, 1 the lines; other values: false.
  bool UpdateSign(const std::string& sOrderid, int iType);
  // Marks the order's lines as never reportable (sign_detail 2) with the
  // reason as the order's remark, so the report batches stop offering it.
  bool SetDetailUnreportable(const std::string& sOrderid, const std::string& sRemark);
  // Orders of the meal code: `iAll` all, `iCurr` open ones (both 0 unless
  // the count query gives exactly one row). Returns the query's success.
  bool GetNumber(const std::string& sMeal, int& iAll, int& iCurr);
  // The diner's other settled, charged orders of the meal code on `ADate`
  // ("yyyy-mm-dd"), not counting `AOrderid`; `AFristOrderID` gets the
  // earliest one's number (empty when none). The container is not touched.
  int LocateUserHaveCurrMealOrder(const std::string& ACid, const std::string& AMealCode, const std::string& ADate,
                                  const std::string& AOrderid, std::string& AFristOrderID);
  // Day-end archiving (UP_Order_DoRecord); true for @Ret "0" or "1".
  bool DoNextDay();

 private:
  KeyIndex<Tt_s_order_activeItem> by_order_;
};

}  // namespace brivel::cache
