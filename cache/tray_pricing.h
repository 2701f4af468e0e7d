// Pricing of a tray by its tag class: a tray of a class stands for a dish in
// the current meal (set meals sold by tray), and the empty tray's weight is
// taken off the gross weight.
//
// Thread safety: reads the caches through their lookups only (each takes its
// own lock in turn); reentrant.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/currency.h"
#include "base/date_time.h"

namespace brivel::cache {

class TRFIDs;
class TMeals;
class TtagClassPres;
class TtagClasss;
class TDishes;

struct TagPricingCaches {
  const TRFIDs& tags;
  const TMeals& meals;
  const TtagClassPres& class_prices;
  const TtagClasss& classes;
  const TDishes& dishes;
};

struct TrayPricing {
  int32_t fClassCode = 0;
  std::string fMealID;
  std::string fDishID;
  Currency fUnitPrice;
  int64_t fTrayWeight = 0;  // 0 when the class is not registered
  int64_t fFoodWeight = 0;  // gross weight minus the tray's
};

// Nullopt when the tag is not registered, no meal holds `now`, the class has
// no dish for that meal, or that dish is not in the catalogue.
std::optional<TrayPricing> PriceTrayByTagClass(const TagPricingCaches& caches, std::string_view uid,
                                               int64_t gross_weight, DateTime now);

}  // namespace brivel::cache
