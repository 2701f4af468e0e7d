// TMeals: the meal periods of a canteen day (T_B_MealSet) and the meal code.
//
// A meal code is "<ISO weekday>_<meal id>" (Wednesday, meal "2": "3_2");
// arrangements are stored under such codes.
// Thread safety: every operation takes the cache's lock; lookups return copies.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/date_time.h"
#include "cache/item_list.h"

namespace brivel {
class TConnLink;
struct TRunPara;
}  // namespace brivel

namespace brivel::cache {

struct TMealItem {
  std::string fCode;  // meal id
  std::string fName;
  DateTime fBegin;  // only the time of day counts
  DateTime fEnd;
};

// "%d_%s": the ISO weekday of `day` and the meal id.
std::string MealCode(DateTime day, std::string_view meal_id);

class TMeals : public ItemList<TMealItem> {
 public:
  TMeals();

  // Replaces the items with the meals, by meal id; `AWhereSQL` is a WHERE
  // clause with "?" markers for `params` (empty: every meal).
  bool LoadFromDB(std::string_view AWhereSQL = {}, const db::Params& params = {});
  // AClass 0: the first meal with id `AField`; 1: the first with that name;
  // other values: nullopt.
  std::optional<TMealItem> LocateByREQ(std::string_view AField, int AClass) const;
  // The first meal whose window holds the time of day of `ATime`, both ends
  // included (a window across midnight never matches); else, with
  // `ANeedDefault`, the first meal; else nullopt.
  std::optional<TMealItem> LocateByTime(DateTime ATime, bool ANeedDefault) const;
  // The meal at `date` (no default): AType 0 its id, 1 its meal code; "" for
  // no meal or another AType.
  std::string LocateCurrenctCode(DateTime date, int AType) const;
  // Appends a copy (kept when the INSERT fails) and inserts it. False on an exception too.
  bool InsertItemToDB(const TMealItem& AItem);
  // Stores `AItem` into the cached meal of its id and writes it. False when
  // there is none, the statement fails or an exception occurs.
  bool UpdateItemToDB(const TMealItem& AItem);
  // Empties the table; the container keeps its items.
  bool DeleteAll();

  // The catalogue platform's meals ("phases/getPhases") and the prepose
  // server's or stand-alone platform's ("getDininer"; meals with "showSj" 2
  // or more are left out). Elements of one meal id are merged into one
  // window (the earliest begin, the latest end). Times are what
  // DateTime::Parse reads or a bare "hh:nn[:ss]"; any other text, or an
  // element without an id, fails the fetch. The whole answer is read before
  // table and container are replaced together; a failed fetch changes
  // nothing and gives false (upstream_fetch.h). Platform thread only.
  bool GetMealsFromHttpPost(TConnLink& link, const TRunPara& para);
  bool GetFromHttpPrepose(TConnLink& link, const TRunPara& para);

 private:
  bool ReplaceAll(std::vector<TMealItem> meals, std::string_view what);
  KeyIndex<TMealItem> by_id_;
};

}  // namespace brivel::cache
