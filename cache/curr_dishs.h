// TCurrDishs: the dish each terminal device currently serves, with its
// nutrition. Memory only; one entry per device code.
//
// Thread safety: every operation takes the cache's lock; lookups return
// copies. setdevicedish holds the lock for the whole request and looks up
// TDishes and TNuDishs inside it (lock order: TCurrDishs first); it calls
// the host's UpdateNotifyToDevice after releasing it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/currency.h"
#include "cache/item_list.h"

namespace brivel::cache {

class TDishes;
class TNuDishs;
struct TNuDishItem;

struct TCurrDishItem {
  int64_t FKeyID = 0;
  std::string fDishID;  // empty: the device serves no dish
  std::string fDishName;
  std::string fDishName_E;  // the dish's short code
  Currency fDishPrice;
  int32_t fType = 0;
  Currency fClairol;
  Currency fProtein;
  Currency fCarbohydrate;
  Currency fFat;
  Currency fNa;
  Currency fDf;
  std::string fdeviceCode;  // key
  std::string fMealCode;

  // Price, type and nutrition to 0; dish code and names stay.
  void Itemclear();
  // Takes the nutrition of `nu` (energy, protein, carbohydrate, fat, sodium,
  // fibre), or 0 for each without one; true when any value changed.
  bool SetNutrition(const TNuDishItem* nu);
};

// What setdevicedish needs beyond the dish caches: the terminal register and
// the run context. The run context implements it.
class CurrDishHost {
 public:
  virtual ~CurrDishHost() = default;
  // TMachines.LocateGroupCodeByDeviceCode: the device's group code, or "".
  virtual std::string LocateGroupCodeByDeviceCode(const std::string& code) = 0;
  // GCurrMealCode: the meal code of the last base-information refresh.
  virtual std::string CurrMealCode() = 0;
  // TAppRunClass.UpdateNotifyToDevice: announce the change to the device's terminals.
  virtual void UpdateNotifyToDevice(const std::string& DeviceID) = 0;
};

class TCurrDishs : public ItemList<TCurrDishItem> {
 public:
  TCurrDishs();

  // Adds an entry with only the device code, when no entry has it. False for
  // an empty code, else true.
  bool InsertItem(std::string_view sDevicecode);
  // Removes the last entry of that device. False for an empty or absent code.
  bool DeleteItem(std::string_view sDevicecode);
  // The first entry of the device; nullopt for an empty code.
  std::optional<TCurrDishItem> LocateByDeviceid(std::string_view sDevicecode) const;
  // The first entry serving that dish.
  std::optional<TCurrDishItem> LocateByDishId(std::string_view dishId) const;
  // Stores `AItem` into the first entry of its device code. False when none.
  bool UpdateItem(const TCurrDishItem& AItem);
  // Changes the first entry of the device in place, under the cache's lock:
  // `change` edits only the fields its caller owns and returns whether it
  // changed anything. A refresh that must not undo a concurrent
  // setdevicedish uses this instead of a snapshot copy and UpdateItem.
  // `change` runs under the lock and may look up TDishes or TNuDishs (lock
  // order: TCurrDishs first). False when there is no entry or nothing changed.
  bool ModifyByDeviceid(std::string_view sDevicecode, const std::function<bool(TCurrDishItem&)>& change);

  // Sets devices' current dishes for an API client that may manage the groups
  // in `Alist`. `sStr` is a JSON array of {"devicecode","dishcode"}; `sOut`
  // gets {"devicedish":[{"devicecode","dishcode","result","resultmsg"},..]}
  // (compact). Results: "9000" SUCCESS, "9001" DISHCODE_NOT_T_EXIST, "9006"
  // NOT_POWER. A granted device without an entry gets one, as the next
  // device refresh would give it. False, `sOut` untouched, when `sStr` is
  // not a JSON array.
  bool setdevicedish(std::string_view sStr, std::string& sOut, const std::vector<std::string>& Alist,
                     const TDishes& dishes, const TNuDishs& nudishs, CurrDishHost& host);

 private:
  KeyIndex<TCurrDishItem> by_device_;
  KeyIndex<TCurrDishItem> by_dish_;
};

}  // namespace brivel::cache
