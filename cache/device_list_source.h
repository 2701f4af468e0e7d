// DeviceListSource: what the device list (TMachines::GetDevicesList) reads
// from the rest of the run context — whether a device is on line, the dish a
// device currently serves, and that dish's stock at the device. The run
// context implements it over its caches; tests and benchmarks fake it.
//
// The list is kept and reused while nothing it shows can have changed: the
// terminal register's version, ListVersion() and the moment the first device
// shown on line would leave the window (DeviceIsLineAt). A source that cannot
// tell (ListVersion() nullopt, the default) has its list built on every call.
//
// Thread safety: implementations are called without any register lock held
// and must be safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/currency.h"
#include "base/date_time.h"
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
  // DeviceIsLine at `now`. When on line, `*stays_until` (if given) is set to
  // the last moment at which it still is with no event in between (its
  // oldest stamp plus the window). The default knows no such moment: `now`.
  virtual bool DeviceIsLineAt(const std::string& device_code, DateTime now, DateTime* stays_until) const {
    if (stays_until != nullptr) *stays_until = now;
    return DeviceIsLine(device_code);
  }
  // Grows whenever anything the list reads here changes other than by time
  // passing: the live register (Tslives::Version), the current dishes, the
  // stock. Nullopt: the source cannot tell.
  virtual std::optional<uint64_t> ListVersion() const { return std::nullopt; }
  // Nullopt when the device has no current-dish entry.
  virtual std::optional<CurrentDishView> CurrentDish(const std::string& device_code) const = 0;
  // The stock row of that dish at that device (TStocks::loadByDishIdAndPosid).
  virtual std::optional<TStockItem> Stock(const std::string& dish_id, const std::string& device_code) const = 0;
};

}  // namespace brivel::cache
