// DeviceListSource: what the device list (TMachines::GetDevicesList) reads
// from the rest of the run context — whether a device is on line, the dish a
// device currently serves, and that dish's stock at the device. The run
// context implements it over its caches; tests and benchmarks fake it.
//
// Thread safety: implementations are called without any register lock held
// and must be safe to call from any thread.
#pragma once

#include <optional>
#include <string>

#include "base/currency.h"
#include "cache/stocks.h"

namespace brivel::cache {

// The current-dish entry of a device (TCurrDishs), as far as the list shows it.
struct CurrentDishView {
  std::string fDishID;
  std::string fDishName;
  Currency fDishPrice;
};

class DeviceListSource {
 public:
  virtual ~DeviceListSource() = default;
  // The run context's DeviceIsLine: every terminal of the device spoke lately.
  virtual bool DeviceIsLine(const std::string& device_code) const = 0;
  // Nullopt when the device has no current-dish entry.
  virtual std::optional<CurrentDishView> CurrentDish(const std::string& device_code) const = 0;
  // The stock row of that dish at that device (TStocks::loadByDishIdAndPosid).
  virtual std::optional<TStockItem> Stock(const std::string& dish_id, const std::string& device_code) const = 0;
};

}  // namespace brivel::cache
