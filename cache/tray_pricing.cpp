/*
 * Chains four cache lookups: tag to class, the current meal, the class price for that meal, then
 * the dish. It stops with nullopt at the first miss. The class record itself is optional and only
 * supplies the tray weight.
 */
#include "cache/tray_pricing.h"

#include "cache/dishes.h"
#include "cache/meals.h"
#include "cache/rfids.h"
#include "cache/tag_classes.h"

namespace brivel::cache {

std::optional<TrayPricing> PriceTrayByTagClass(const TagPricingCaches& caches, std::string_view uid,
                                               int64_t gross_weight, DateTime now) {
  const auto tag = caches.tags.LocateByID(uid);
  if (!tag) return std::nullopt;
  const auto meal = caches.meals.LocateByTime(now, false);
  if (!meal) return std::nullopt;
  // The class code goes to both class tables as decimal text, e.g. 7 as "7".
  const std::string class_code = std::to_string(tag->fClassCode);
  const auto price = caches.class_prices.LocateByTwoCode(class_code, meal->fCode);
  if (!price) return std::nullopt;
  const auto dish = caches.dishes.LocateByID(price->fdishID);
  if (!dish) return std::nullopt;

  TrayPricing p;
  p.fClassCode = tag->fClassCode;
  p.fMealID = meal->fCode;
  p.fDishID = dish->fDishID;
  p.fUnitPrice = dish->fDishPrice;
  if (const auto cls = caches.classes.LocateByREQ(class_code, 0)) p.fTrayWeight = cls->fWeight;
  // Without a class record the tray weight stays 0, so the food weight is the whole gross weight.
  p.fFoodWeight = gross_weight - p.fTrayWeight;
  return p;
}

}  // namespace brivel::cache
