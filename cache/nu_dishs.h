// TNuDishs: nutrition per dish (T_B_DISH_Nut).
//
// The dietary fibre is not a column: a load takes it from the upstream
// nutrient record kept in fJson (the "num" of its "膳食纤维" element).
// Thread safety: every operation takes the cache's lock; lookups return copies.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/currency.h"
#include "cache/item_list.h"

namespace brivel {
class TConnLink;
struct TRunPara;
}  // namespace brivel

namespace brivel::cache {

class TDishes;

struct TNuDishItem {
  int64_t FKeyID = 0;
  std::string fDishID;
  Currency fClairol;  // energy
  Currency fProtein;
  Currency fCarbohydrate;
  Currency fFat;
  Currency fna;       // sodium
  Currency fca;       // calcium
  Currency fdf;       // dietary fibre, from fJson
  std::string fJson;  // the upstream nutrient record, compact JSON
};

// The dietary fibre of a nutrient record: the "num" of the first element
// named "膳食纤维" when `json` is an array, else 0.
Currency DietaryFibreOf(std::string_view json);

class TNuDishs : public ItemList<TNuDishItem> {
 public:
  TNuDishs();

  // Replaces the items with every row; a row that cannot be read completely
  // stays as far as it was read.
  bool LoadFromDB();
  // The first record of that dish code.
  std::optional<TNuDishItem> LocateByID(std::string_view ADishID) const;
  // Appends a copy (kept when the INSERT fails) and inserts it (fType 0,
  // values with two decimals).
  bool InsertItemToDB(const TNuDishItem& Aitem);
  // Empties the table; the container keeps its items.
  bool DeleteALL();

  // The catalogue platform's nutrition ("order/allNutrientDetail", every
  // page; rows without "goodscode" are left out), and the stand-alone
  // platform's ("queryNutritions" for the identities of `dishes`, ten per
  // request; true without a request when there is no dish). The whole answer
  // is read before table and container are replaced together; a failed fetch
  // changes nothing and gives false (upstream_fetch.h). Platform thread only.
  bool GetFromHttpPost(TConnLink& link, const TRunPara& para);
  bool GetFromHttpPlat(TConnLink& link, const TRunPara& para, const TDishes& dishes);

 private:
  bool ReplaceAll(std::vector<TNuDishItem> items, std::string_view what);
  KeyIndex<TNuDishItem> by_dish_;
};

}  // namespace brivel::cache
