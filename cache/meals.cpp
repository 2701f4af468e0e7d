#include "cache/meals.h"

#include <exception>

#include "base/text.h"

namespace brivel::cache {
namespace {

constexpr const char* kDbTime = "yyyy-mm-dd hh:nn:ss";

}  // namespace

std::string MealCode(DateTime day, std::string_view meal_id) {
  return std::to_string(day.DayOfWeekIso()) + "_" + std::string(meal_id);
}

TMeals::TMeals() : by_id_([](const TMealItem& i) { return i.fCode; }) { items_.Attach(&by_id_); }

bool TMeals::LoadFromDB(std::string_view AWhereSQL, const db::Params& params) {
  const bool has_where = !Trim(AWhereSQL).empty();
  const std::string sql = " SELECT [fMeal_Id] ,[fMeal_Name] ,[fBegin_Time] ,[fEnd_Time] FROM [T_B_MealSet] " +
                          (has_where ? std::string(AWhereSQL) : std::string()) + " order by fMeal_Id";
  GPlatLog().AddLog(llDebug, sql);
  return LoadItems(sql, has_where ? params : db::Params{}, GPlatLog(), "查询失败", "TMeals.LoadFromDB",
                   [](const db::DataSet& ds, size_t r, TMealItem& m) {
                     m.fCode = ds.AsString(r, "fMeal_Id");
                     m.fName = ds.AsString(r, "fMeal_Name");
                     m.fBegin = ds.AsDateTime(r, "fBegin_Time");
                     m.fEnd = ds.AsDateTime(r, "fEnd_Time");
                   });
}

std::optional<TMealItem> TMeals::LocateByREQ(std::string_view AField, int AClass) const {
  Guard g = Lock();
  if (AClass == 0) return items_.CopyAt(by_id_.FindFirst(std::string(AField)));
  if (AClass != 1) return std::nullopt;
  for (const auto& m : items_.items()) {
    if (m.fName == AField) return m;
  }
  return std::nullopt;
}

std::optional<TMealItem> TMeals::LocateByTime(DateTime ATime, bool ANeedDefault) const {
  const int64_t t = ATime.TimeOfDayMs();
  Guard g = Lock();
  for (const auto& m : items_.items()) {
    if (m.fBegin.TimeOfDayMs() <= t && t <= m.fEnd.TimeOfDayMs()) return m;
  }
  if (ANeedDefault && !items_.empty()) return items_[0];
  return std::nullopt;
}

std::string TMeals::LocateCurrenctCode(DateTime date, int AType) const {
  const auto meal = LocateByTime(date, false);
  if (!meal) return {};
  if (AType == 0) return meal->fCode;
  if (AType == 1) return MealCode(date, meal->fCode);
  return {};
}

bool TMeals::InsertItemToDB(const TMealItem& AItem) {
  try {
    Guard g = Lock();
    items_.Append(AItem);
    return Exec(
        " insert into [T_B_MealSet] (fMeal_Id, fMeal_Name, fBegin_Time, fEnd_Time, fLimitBc) values (?, ?, ?, ?, "
        "?) ",
        {AItem.fCode, AItem.fName, AItem.fBegin.Format(kDbTime), AItem.fEnd.Format(kDbTime), 0});
  } catch (const std::exception& e) {
    GPlatLog().AddLog(llDebug, std::string("TMeals.InsertItemToDB Err - ") + e.what());
    return false;
  }
}

bool TMeals::UpdateItemToDB(const TMealItem& AItem) {
  try {
    Guard g = Lock();
    const auto pos = by_id_.FindFirst(AItem.fCode);
    if (!pos) return false;
    items_.Replace(*pos, AItem);
    const TMealItem& m = items_[*pos];
    return Exec(" update T_B_MealSet set fMeal_Name=?,  fBegin_Time=?, fEnd_Time=?, fLimitBc=? where  fMeal_Id=? ",
                {m.fName, m.fBegin.Format(kDbTime), m.fEnd.Format(kDbTime), 0, m.fCode});
  } catch (const std::exception& e) {
    GPlatLog().AddLog(llDebug, std::string("TMeals.UpdateItemToDB Err - ") + e.what());
    return false;
  }
}

bool TMeals::DeleteAll() {
  Guard g = Lock();
  return Exec("TRUNCATE TABLE T_B_MealSet", {});
}

}  // namespace brivel::cache
