/*
 * Keeps one in-memory entry per terminal device code, recording the dish the device serves, its
 * price and its nutrition. Two key indexes, by device code and by dish id, are attached to the
 * item list so that appends, removals and replacements keep them current. Every operation takes
 * the cache's lock and returns copies. setdevicedish parses a JSON request, checks each dish and
 * the device's group grant, and rewrites the granted entries under the lock. It notifies the host
 * about changed devices only after the lock is released.
 */
#include "cache/curr_dishs.h"

#include <algorithm>
#include <boost/json.hpp>

#include "cache/dishes.h"
#include "base/json_text.h"
#include "cache/nu_dishs.h"

namespace brivel::cache {

// Only the values that come from the dish are reset. Key id, dish id, names, device code and meal
// code survive.
void TCurrDishItem::Itemclear() {
  fDishPrice = Currency();
  fType = 0;
  fClairol = fProtein = fCarbohydrate = fFat = fNa = fDf = Currency();
}

bool TCurrDishItem::SetNutrition(const TNuDishItem* nu) {
  const Currency zero;
  // A null `nu` yields six zeros, so a dish without a nutrition row clears any old values. For
  // example, fNa 5 becomes 0.
  const Currency values[] = {nu ? nu->fClairol : zero, nu ? nu->fProtein : zero, nu ? nu->fCarbohydrate : zero,
                             nu ? nu->fFat : zero,     nu ? nu->fna : zero,      nu ? nu->fdf : zero};
  Currency* const fields[] = {&fClairol, &fProtein, &fCarbohydrate, &fFat, &fNa, &fDf};
  bool changed = false;
  for (size_t i = 0; i < std::size(fields); ++i) {
    // The short-circuit skips only the comparison; every field is still assigned.
    changed = changed || *fields[i] != values[i];
    *fields[i] = values[i];
  }
  return changed;
}

TCurrDishs::TCurrDishs()
    : by_device_([](const TCurrDishItem& i) { return i.fdeviceCode; }),
      by_dish_([](const TCurrDishItem& i) { return i.fDishID; }) {
  // Both indexes must be attached before any item is added, so they see every append.
  items_.Attach(&by_device_);
  items_.Attach(&by_dish_);
}

bool TCurrDishs::InsertItem(std::string_view sDevicecode) {
  if (sDevicecode.empty()) return false;
  Guard g = Lock();
  const std::string code(sDevicecode);
  // A repeated code is not an error: it returns true and adds nothing.
  if (!by_device_.FindFirst(code)) {
    TCurrDishItem item;
    item.fdeviceCode = code;
    items_.Append(std::move(item));
  }
  return true;
}

bool TCurrDishs::DeleteItem(std::string_view sDevicecode) {
  if (sDevicecode.empty()) return false;
  Guard g = Lock();
  // Takes the last match, while the lookups take the first. With one entry per code both are the
  // same entry.
  const auto pos = by_device_.FindLast(std::string(sDevicecode));
  if (!pos) return false;
  items_.RemoveAt(*pos);
  return true;
}

std::optional<TCurrDishItem> TCurrDishs::LocateByDeviceid(std::string_view sDevicecode) const {
  if (sDevicecode.empty()) return std::nullopt;
  Guard g = Lock();
  // An absent code gives no position, and `CopyAt` then yields nullopt.
  return items_.CopyAt(by_device_.FindFirst(std::string(sDevicecode)));
}

std::optional<TCurrDishItem> TCurrDishs::LocateByDishId(std::string_view dishId) const {
  Guard g = Lock();
  // There is no empty-id check, so "" can match an entry whose fDishID is empty, meaning a device
  // serving no dish.
  return items_.CopyAt(by_dish_.FindFirst(std::string(dishId)));
}

bool TCurrDishs::UpdateItem(const TCurrDishItem& AItem) {
  Guard g = Lock();
  const auto pos = by_device_.FindFirst(AItem.fdeviceCode);
  if (!pos) return false;
  items_.Replace(*pos, AItem);
  return true;
}

bool TCurrDishs::ModifyByDeviceid(std::string_view sDevicecode, const std::function<bool(TCurrDishItem&)>& change) {
  if (sDevicecode.empty()) return false;
  Guard g = Lock();
  const auto pos = by_device_.FindFirst(std::string(sDevicecode));
  if (!pos) return false;
  // Edits a copy, so a `change` that returns false leaves the stored entry exactly as it was, even
  // if it altered the copy.
  TCurrDishItem entry = items_[*pos];
  if (!change(entry)) return false;
  items_.Replace(*pos, std::move(entry));
  return true;
}

bool TCurrDishs::setdevicedish(std::string_view sStr, std::string& sOut, const std::vector<std::string>& Alist,
                               const TDishes& dishes, const TNuDishs& nudishs, CurrDishHost& host) {
  const auto request = ParseJson(sStr);
  // Returns before any answer is built, so `sOut` is untouched for invalid JSON or a non-array.
  if (!request || !request->is_array()) return false;

  std::vector<std::string> changed;
  boost::json::array answer;
  {
    Guard g = Lock();
    for (const auto& element : request->get_array()) {
      // An element missing either member is skipped and gets no answer element. Six requests can
      // therefore yield four answers.
      if (JsonMember(element, "devicecode") == nullptr || JsonMember(element, "dishcode") == nullptr) {
        GPlatLog().AddLog(llDebug, "无设备编号或机号");
        continue;
      }
      const std::string device = JsonMemberText(element, "devicecode");
      const std::string dish_code = JsonMemberText(element, "dishcode");
      std::string result;
      std::string message;
      const auto dish = dishes.LocateByID(dish_code);
      if (!dish) {
        result = "9001";
        message = "DISHCODE_NOT_T_EXIST";
        GPlatLog().AddLog(llDebug, "未找到对应菜品");
      } else if (device.empty() ||
                 std::find(Alist.begin(), Alist.end(), host.LocateGroupCodeByDeviceCode(device)) == Alist.end()) {
        result = "9006";
        message = "NOT_POWER";
      } else {
        // A device of a granted group that has no entry yet (it joined after
        // the last device refresh) gets one now, as that refresh would do.
        InsertItem(device);
        // Cannot be empty: InsertItem just found or added this device's entry.
        const size_t pos = *by_device_.FindFirst(device);
        TCurrDishItem entry = items_[pos];
        GPlatLog().AddLog(llHint, "餐段：" + host.CurrMealCode() + " 设备号：" + device +
                                      " 菜品改变 ByHttpPost： ID: " + entry.fDishID + " -> " + dish->fDishID);
        // fDishName_E is not taken from the dish, so the device's old short code remains.
        entry.fDishID = dish->fDishID;
        entry.fDishName = dish->fDishName;
        entry.fDishPrice = dish->fDishPrice;
        const auto nu = nudishs.LocateByID(dish->fDishID);
        entry.SetNutrition(nu ? &*nu : nullptr);
        items_.Replace(pos, std::move(entry));
        result = "9000";
        message = "SUCCESS";
        // Kept in request order, so the same device listed twice is notified twice.
        changed.push_back(device);
      }
      boost::json::object e;
      e["devicecode"] = device;
      e["dishcode"] = dish_code;
      e["result"] = result;
      e["resultmsg"] = message;
      answer.push_back(std::move(e));
    }
  }
  // Notified outside the lock: the notice path takes the terminal register's
  // lock and the link's notice list, and needs nothing of this cache.
  for (const auto& device : changed) host.UpdateNotifyToDevice(device);

  boost::json::object root;
  root["devicedish"] = std::move(answer);
  sOut = WriteCompactJson(root);
  return true;
}

}  // namespace brivel::cache
