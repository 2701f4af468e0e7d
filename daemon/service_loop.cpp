/*
 * Drives start-up retries and the periodic status line, one call to Turn per tick of the service
 * thread. The collapsing flag records whether this loop switched repeat collapsing on, so the loop
 * switches it off only once, on success or at destruction.
 */
#include "daemon/service_loop.h"

#include "base/clock.h"
#include "base/log.h"

namespace brivel::host {

ServiceLoop::~ServiceLoop() {
  // A loop freed before start-up succeeded would otherwise leave repeat collapsing on.
  if (collapsing_) SetRepeatCollapse(false);
}

void ServiceLoop::Turn() {
  SweepLogRepeats();  // the counts of failures that stopped repeating
  if (!started_) {
    if (!collapsing_) {
      SetRepeatCollapse(true);
      collapsing_ = true;
    }
    // A failed attempt returns before the counter moves, so it stays 0 and the next turn tries
    // again; without a factory the counter cycles 0..24 and nothing runs.
    if (counter_ == 0 && factory_ != nullptr) {
      std::string err;
      if (!factory_->Factory(err)) {
        GSysLog().AddLog(llEmergency, "GAppFactory.Factory Err - " + err, llError);
        return;
      }
      SetRepeatCollapse(false);
      collapsing_ = false;
      GSysLog().AddLog(llEmergency, "GAppFactory.Factory Succ", kJournalNotice);
      GSysLog().AddLog(llHint, factory_->SummaryText(), kJournalNotice);
      started_ = true;
    }
    counter_ = (counter_ + 1) % kTurnsPerLook;
  }
  if (!started_ || factory_ == nullptr) return;
  const int64_t now = Clock().MonotonicMs();
  // The first status line is written on the turn of success; after that only once 30000 ms have
  // passed since the last one written. Empty text neither logs nor restarts the period.
  if (status_written_ && now - last_status_ms_ < kStatusPeriodMs) return;
  const std::string text = factory_->StatusText();
  if (text.empty()) return;
  GSysLog().AddLog(llEmergency, text);
  last_status_ms_ = now;
  status_written_ = true;
}

}  // namespace brivel::host
