// TStocks: today's stock counts of each dish at each terminal, computed by the
// database from the stock board T_B_RfidBoard, and the purges of stale board
// and tag-link rows.
//
// The stock thread reloads the whole container periodically; metering, the
// terminal link and the device list look one (dish, device code) up, O(1).
// Errors go to GSysLog at error level.
//
// Thread safety: LoadFromDB and loadByDishIdAndPosid take the lock; the
// purges touch only the database and take none.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cache/item_list.h"
#include "cache/key_index.h"

namespace brivel::cache {

struct TStockItem {
  std::string fDishID;
  std::string fposId;     // the board's fPOSID: the device code of the terminal
  std::string fDishName;  // not filled
  int fCount_Total = 0;
  int fCount_Sale = 0;
  int fCount_Reset = 0;
  int fCount_Surplus = 0;
  int fCount_Clear = 0;
  int fCount_Surplus_Old = 0;  // carried over from earlier days
};

class TStocks : public ItemList<TStockItem> {
 public:
  TStocks();

  // Runs the stock query (the parameters do not narrow it) and replaces the
  // container. False, with the old items kept, when the query fails.
  bool LoadFromDB(const std::string& APos = {}, int AType = 0);
  // The first stock row of that dish at that terminal.
  std::optional<TStockItem> loadByDishIdAndPosid(const std::string& dishid, const std::string& posid) const;

  // Delete board / link rows dated before the midnight nearest to the same
  // moment yesterday (the database rounds to the nearest day).
  bool DeleteOverdueBoard();
  bool DeleteOverdueLink();

 private:
  using Key = std::pair<std::string, std::string>;

  KeyIndex<TStockItem, Key, PairHash> by_dish_pos_;
};

}  // namespace brivel::cache
