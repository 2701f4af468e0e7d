/*
 * Implements Turn() for the device and stock workers. Each worker compares its own timestamps with
 * the clock, calls only the hooks whose period has passed, then records the loop and returns the
 * sleep before the next turn. While paused or without a run context, a turn returns the paused
 * sleep and records no loop.
 */
#include "workers/device_threads.h"

#include <exception>

#include "base/clock.h"
#include "base/log.h"

namespace brivel::workers {
namespace {

int64_t NowMs() { return Clock().Now().ms(); }

// Strictly greater, on the absolute difference; a stamp of 0 makes the task due on the first turn.
bool Elapsed(int64_t since, int64_t period) {
  int64_t d = NowMs() - since;
  if (d < 0) d = -d;
  return d > period;
}

}  // namespace

int TDevicesThread::Turn() {
  if (Paused() || (hooks_.has_run_context && !hooks_.has_run_context())) return kPausedSleepMs;

  if (Elapsed(last_liveness_ms_, kLivenessPeriodMs)) {
    // Uses 12000 ms when no timeout hook is set.
    if (hooks_.kick_out) hooks_.kick_out(hooks_.timeout_ms ? hooks_.timeout_ms() : 12000);
    last_liveness_ms_ = NowMs();
  }

  if (meal_change_coming_ || Elapsed(last_meal_ms_, kMealPeriodMs)) {
    if (hooks_.update_meals) hooks_.update_meals();
    if (hooks_.meal_code_at && hooks_.current_meal_code) {
      const std::string ahead = hooks_.meal_code_at(Clock().Now().AddMs(kMealLookAheadMs));
      // While the meal code 10 s ahead differs from the current one, the meal task runs every turn
      // instead of every 5 s, until a refresh makes the two agree.
      meal_change_coming_ = ahead != hooks_.current_meal_code();
    }
    last_meal_ms_ = NowMs();
  }

  if (last_scan_result_ || Elapsed(last_scan_ms_, kScanPeriodMs)) {
    // While the last scan step reported more work, the next step runs at once and the sleep is 30
    // ms instead of 100.
    last_scan_result_ = hooks_.check_notif_list ? hooks_.check_notif_list(scan_index_) : false;
    last_scan_ms_ = NowMs();
  }

  RecordLoop();
  return last_scan_result_ ? 30 : 100;
}

int TExamStocksThread::Turn() {
  if (Paused() || (hooks_.has_run_context && !hooks_.has_run_context())) return kPausedSleepMs;
  const int64_t period = hooks_.period_ms ? hooks_.period_ms() : 30000;
  // The first turn reloads whatever the clock shows.
  if (!reloaded_once_ || Elapsed(last_reload_ms_, period)) {
    try {
      if (hooks_.reload && !hooks_.reload()) GSysLog().AddLog(llError, "库存更新失败");
    } catch (const std::exception& e) {
      GSysLog().AddLog(llError, std::string("TExamStocksThread.Execute 错误 - ") + e.what());
    }
    // Stamped even after a failure or exception, so a failing reload is retried and logged once
    // per period.
    last_reload_ms_ = NowMs();
    reloaded_once_ = true;
  }
  RecordLoop();
  return kTurnSleepMs;
}

}  // namespace brivel::workers
