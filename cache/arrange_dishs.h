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

#include "cache/item_list.h"

namespace brivel::cache {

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

 private:
  enum class Kind { kAll, kShared, kSingle };
  bool DeleteWeekDay(int iWeek, Kind kind);

  using Key = std::pair<std::string, std::string>;
  KeyIndex<TArrangeDishItem, Key, PairHash> by_pos_meal_;
};

}  // namespace brivel::cache
