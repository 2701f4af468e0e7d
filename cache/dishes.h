// TDishes: the dish catalogue (T_B_Dish). TClassDishs: the two-level dish
// class tree derived from it (T_B_DISH_CLASS) and the dish-list answer.
//
// Thread safety: every operation takes the cache's own lock for its whole
// duration, database round trip included. TClassDishs reads TDishes through
// its lookups (lock order: TClassDishs, then TDishes). Lookups return copies.
// Load and lookup errors of TDishes go to GSysLog, everything else to GPlatLog.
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

struct TDishItem {
  int64_t FKeyID = 0;
  std::string fDishID;
  std::string fDishName;
  std::string fDishUnit;
  Currency fDishPrice;
  std::string fBarCode;
  std::string fSimpleCode;
  std::string fFClassID;
  std::string fCClassID;
  std::string fFClassName;
  std::string fCClassName;
  std::string fRemark;
  std::string fPicture;
  std::string fGuid;
};

class TDishes : public ItemList<TDishItem> {
 public:
  TDishes();

  // Replaces the items with every dish, by dish code.
  bool LoadFromDB();
  // The first dish with that code / upstream identity (exact, case-sensitive).
  std::optional<TDishItem> LocateByID(std::string_view ADishID) const;
  std::optional<TDishItem> LocateByUUID(std::string_view AUUID) const;
  // Appends a copy (kept when the INSERT fails) and inserts it; the price is
  // written with two decimals.
  bool InsertItemToDB(const TDishItem& AItem);

  // The catalogue platform's dishes ("goods/getGoodsForct", every page), and
  // the prepose server's or the stand-alone platform's ("getCtFileItems").
  // The whole answer is read and checked before the table and the container
  // are replaced together (upstream_fetch.h); a failed fetch changes nothing
  // and gives false. A dish without a valid, non-negative price is skipped.
  // Run by the platform thread; no lock is held during the requests.
  bool GetFromHttpPost3(TConnLink& link, const TRunPara& para);
  bool GetFromHttpPrepose(TConnLink& link, const TRunPara& para);

 private:
  // Empties the table only; the upstream fetches clear the container themselves.
  bool DeleteAll();
  // Replaces table and container with `dishes` (see the fetches). `what`
  // names the fetch in the log.
  bool ReplaceAll(std::vector<TDishItem> dishes, std::string_view what);

  KeyIndex<TDishItem> by_id_;
  KeyIndex<TDishItem> by_guid_;
};

struct TClassDishItem {
  std::string fclassCode;
  std::string fclassName;
  int32_t flevel = 0;   // 0 first level, 1 second level
  std::string ffaCode;  // a second-level class: its first-level class
};

class TClassDishs : public ItemList<TClassDishItem> {
 public:
  TClassDishs();

  // Rebuilds table and container from the catalogue: per dish with a
  // first-level code, its first-level class when no class has that code yet,
  // and its second-level class when it has a second-level code that no class
  // has yet (both tests on the classes before this dish). False only on an
  // exception.
  bool LoadFRomDishs(const TDishes& dishs);
  // Rebuilds the classes, then `sOut` gets the compact dish-list JSON. True.
  bool GetDishsList(const TDishes& dishs, std::string& sOut);
  // Appends a copy (kept when the INSERT fails) and inserts it.
  bool insertItemToDB(const TClassDishItem& AItem);
  // Empties the table; the container keeps its items.
  bool DeleteAll();
  // The first class with that code.
  std::optional<TClassDishItem> LocateByID(std::string_view ADishID) const;

 private:
  KeyIndex<TClassDishItem> by_code_;
};

}  // namespace brivel::cache
