// Tt_s_order_details: the order lines of t_s_order_detail (key detailid),
// with their upload state. Generates the "ND" line numbers. Callers often
// create a private instance to load one order's lines.
//
// Thread safety: every operation takes the cache's lock; lookups return copies.
#pragma once

#include <optional>
#include <string>

#include "base/currency.h"
#include "base/date_time.h"
#include "cache/item_list.h"
#include "cache/key_index.h"

namespace brivel::cache {

struct Tt_s_order_detailItem {
  std::string fdetailid;  // key: an "ND" number
  std::string forderid;
  std::string fposid;
  std::string fwarescode;
  std::string fuuid;
  double famount = 0;  // quantity, written with three decimals
  Currency funitprice;
  Currency fmoneysum;
  Currency fmoneydiscount;
  Currency fmoneycons;
  int finputmethod = 0;
  std::string finputinfo;
  int fupcount = 0;  // report attempts
  int fupload = 0;
  DateTime fuptime;
  std::string fremarks;
};

class Tt_s_order_details : public ItemList<Tt_s_order_detailItem> {
 public:
  Tt_s_order_details();

  // `AWhereSQL`: a WHERE clause with "?" markers for `params`, or empty.
  bool LoadFromDB(const std::string& AWhereSQL = {}, const db::Params& params = {});
  // Selector 0: the line with that number; other selectors match nothing.
  std::optional<Tt_s_order_detailItem> LocateByREQ(int AField, const std::string& AValue) const;
  // A new line number ("ND..."); empty when the database gives none.
  std::string GetNewSN();
  bool InsertToDB(const Tt_s_order_detailItem& AItem);
  // Sets the upload state, now and `ARemark` on every line of the order in
  // the table and, with `bCountAttempt`, counts a report attempt (upcount);
  // the container is not changed. False for an empty order id.
  bool Upload(const std::string& AOrderID, int AState, const std::string& ARemark, bool bCountAttempt = true);
  bool DeleteToDB(const Tt_s_order_detailItem& AItem);

 private:
  KeyIndex<Tt_s_order_detailItem> by_detail_;
};

}  // namespace brivel::cache
