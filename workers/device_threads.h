// The device thread (terminal liveness, meal watch, notice scan) and the
// stock thread (periodic stock reload).
//
// Both reach the run context through small hooks, so they are tested by
// calling Turn() under a ManualClock without a thread or a database. A hook
// left empty is skipped. All intervals are absolute differences of two
// readings of Clock().Now(), in milliseconds.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/date_time.h"
#include "workers/base_thread.h"

namespace brivel::workers {

struct DeviceThreadHooks {
  std::function<bool()> has_run_context;                 // false: the turn only sleeps
  std::function<int32_t()> timeout_ms;                   // iTimeout
  std::function<void(int32_t timeout_ms)> kick_out;      // Tslives.KickOut
  std::function<void()> update_meals;                    // UpdateBaseInfo(utiMeals)
  std::function<std::string(DateTime at)> meal_code_at;  // TMeals.LocateCurrenctCode at a moment
  std::function<std::string()> current_meal_code;        // GCurrMealCode
  std::function<bool(int& index)> check_notif_list;      // one step of the notice scan
};

class TDevicesThread final : public TBaseThread {
 public:
  static constexpr int64_t kLivenessPeriodMs = 10000;
  static constexpr int64_t kMealPeriodMs = 5000;
  static constexpr int64_t kMealLookAheadMs = 10000;
  static constexpr int64_t kScanPeriodMs = 100;

  TDevicesThread(bool ASub, DeviceThreadHooks hooks) : TBaseThread(ASub), hooks_(std::move(hooks)) {}
  int Turn() override;
  const char* ThreadName() const override { return "devices"; }

 private:
  DeviceThreadHooks hooks_;
  int64_t last_liveness_ms_ = 0;  // 0: due on the first turn
  int64_t last_meal_ms_ = 0;
  int64_t last_scan_ms_ = 0;
  bool meal_change_coming_ = false;
  bool last_scan_result_ = false;
  int scan_index_ = 0;
};

struct StockThreadHooks {
  std::function<bool()> has_run_context;
  std::function<int32_t()> period_ms;  // iStoken
  std::function<bool()> reload;        // TStocks.LoadFromDB with no condition
};

class TExamStocksThread final : public TBaseThread {
 public:
  static constexpr int kTurnSleepMs = 300;

  TExamStocksThread(bool ASub, StockThreadHooks hooks) : TBaseThread(ASub), hooks_(std::move(hooks)) {}
  int Turn() override;
  const char* ThreadName() const override { return "stocks"; }

 private:
  StockThreadHooks hooks_;
  int64_t last_reload_ms_ = 0;
  bool reloaded_once_ = false;
};

}  // namespace brivel::workers
