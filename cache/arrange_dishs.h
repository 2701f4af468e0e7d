// TArrangeDishs: which dish is served in which meal of which weekday at which
// terminal (T_B_Dish_AR), loaded in ascending rank.
//
// Device code "0" marks a shared arrangement (all terminals). The current
// dish of a terminal is LocateByID(device code, current meal code): the
// lowest-ranked row among the loaded ones.
// Thread safety: every operation takes the cache's lock; lookups return copies.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cache/item_list.h"

namespace brivel {
class TConnLink;
struct TRunPara;
}  // namespace brivel

namespace brivel::cache {

class TDishes;
class TMeals;

struct TArrangeDishItem {
  int64_t fKeyID = 0;
  std::string fDishID;
  std::string fMealCode;  // "<weekday>_<meal id>"
  std::string fPosID;     // device code; "0": every terminal
  int32_t fDishShow = 0;
  int32_t fDefRank = 0;
};

class TArrangeDishs : public ItemList<TArrangeDishItem> {
 public:
  TArrangeDishs();

  bool LoadFromDB();
  // The first row of that device and meal code; nullopt when either is empty.
  std::optional<TArrangeDishItem> LocateByID(std::string_view Aposid, std::string_view Amealcode) const;
  // Appends a copy (kept when the INSERT fails) and inserts it. The device
  // code goes to a numeric column: one that is not a number fails the insert.
  bool InsertItemToDB(const TArrangeDishItem& Aitem);
  // Empties the table and, when that worked, the container.
  bool DeleteAll();
  // Delete the rows of weekday `iWeek` (all / shared / per-terminal ones)
  // from the table and, when that worked, from the container. A container
  // row belongs to a weekday by the first character of its meal code.
  bool DeleteAllByWeekDay(int iWeek);
  bool DeleteAllByWeekDayMulti(int iWeek);
  bool DeleteAllByWeekDaySingle(int iWeek);

  // The catalogue platform's arrangement ("goods/getGoodsArrange"): members
  // "w_n" name weekday w and the n-th meal; n is stored as the id of the
  // n-th meal in id order (`meals` is reloaded from the database first).
  // Replaces the whole table and container.
  bool GetFromHttpPost(TConnLink& link, const TRunPara& para, TMeals& meals);
  // The fetches by day: today only, or today and the next two days. Each
  // day's answer replaces that weekday's rows of one kind: all rows
  // (prepose "getBuffetArrange"), the shared ones ("queryDishForCt") or the
  // per-terminal ones (inside-API "getBuffetArrange"). Dishes are found by
  // their upstream identity in `dishes`; unknown dishes are logged and left
  // out. True when at least one day was stored; a failing day ends the fetch
  // and keeps the days stored before it.
  bool GetFromHttpPrepose(TConnLink& link, const TRunPara& para, const TDishes& dishes, bool bOnlyToday);
  bool GetFromHttpAloneSystem(TConnLink& link, const TRunPara& para, const TDishes& dishes, bool bOnlyToday);
  bool GetFromHttpAloneSystemSingle(TConnLink& link, const TRunPara& para, const TDishes& dishes, bool bOnlyToday);
  // Every answer is read and checked before its rows are replaced, in one
  // transaction and then in the container (upstream_fetch.h).

 private:
  enum class Kind { kAll, kShared, kSingle };
  bool DeleteWeekDay(int iWeek, Kind kind);
  bool ReplaceAll(std::vector<TArrangeDishItem> rows);
  // kKept: an empty answer left the rows held (logged).
  enum class Replaced { kDone, kKept, kFailed };
  Replaced ReplaceWeekDay(int iWeek, Kind kind, std::vector<TArrangeDishItem> rows, std::string_view what);

  using Key = std::pair<std::string, std::string>;
  KeyIndex<TArrangeDishItem, Key, PairHash> by_pos_meal_;
};

}  // namespace brivel::cache
