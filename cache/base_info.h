// TDBBaseInfo: the device API's base data, turned from database rows straight
// into JSON text — dishes, arrangements, default dishes and meals page by page
// (the pool's JSON form), tray pricing by tag link or tag class, and the
// release of trays after a meal (SP_SetRFIDLink type 1).
//
// No container and no lock: every operation works on the database only, is
// safe on any thread, catches its exceptions (logged "TDBBaseInfo.<op> Err -
// <what>" at debug level in GPlatLog) and then returns false.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brivel::cache {

class TDBBaseInfo {
 public:
  // The id of the meal current now (TMeals::LocateByTime without default), or
  // nullopt between meals. The run context provides it.
  using CurrentMealId = std::function<std::optional<std::string>()>;

  // Without a run context: the tag operations answer "内部对象错误".
  TDBBaseInfo() = default;
  explicit TDBBaseInfo(CurrentMealId current_meal_id) : current_meal_id_(std::move(current_meal_id)) {}

  // Each returns true exactly when the pool gave non-empty JSON, placed in `AJson`.
  bool LoadJson_Dish(std::string& AJson, int APageSize, int APageIndex) const;
  bool LoadJson_DishArrange(std::string& AJson, int APageSize, int APageIndex) const;
  bool LoadJson_DishDefault(std::string& AJson, int APageSize, int APageIndex) const;
  bool LoadJson_MealSet(std::string& AJson) const;

  // Prices the trays of `AList_Valid` by their link, else by their tag class
  // in the current meal: "data01" priced, "data02" unpriced, "data03" the
  // refused `AList_InValid`, with their counts. False with `AErr` on error.
  bool LoadJson_Tags(const std::vector<std::string>& AList_Valid, const std::vector<std::string>& AList_InValid,
                     std::string& AJson, std::string& AErr) const;
  // Releases each tray of `AList`: "data01" released, "data02" refused.
  bool EndTagsDish(const std::vector<std::string>& AList, std::string& AJson, std::string& AErr) const;

 private:
  CurrentMealId current_meal_id_;
};

}  // namespace brivel::cache
