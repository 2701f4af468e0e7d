// The service loop: start-up with retry and the periodic status line.
//
// One Turn() per 200 ms. Until start-up has succeeded a turn counter runs
// 0..24; on a turn where it is 0 and a factory exists, Factory() runs all
// start-up stages. A failure logs "GAppFactory.Factory Err - <reason>" and
// leaves the counter at 0, so the next attempt comes on the next turn; the
// success logs "GAppFactory.Factory Succ" and start-up is never attempted
// again. Once started, a status line goes to SYS.log on the turn of success
// and then whenever at least 30 s have passed (Clock().MonotonicMs(), so tests
// move time without sleeping).
//
// While start-up is retried the logs collapse repeated lines (SetRepeatCollapse):
// five failed attempts a second would otherwise write the same lines five
// times a second. Success (or the loop's end) writes the pending counts. The
// failure line goes to the journal as an error; the success line and the
// factory's start-up summary as notices. Every turn also writes the repeat
// counts whose minute is over (SweepLogRepeats), so a failure that stopped
// repeating still gets its "(repeated N times)" line.
//
// Thread safety: Turn() and SetFactory() are called from the service thread only.
#pragma once

#include <cstdint>
#include <string>

#include "app/iapp_factory.h"

namespace brivel::host {

class ServiceLoop {
 public:
  static constexpr int kTurnMs = 200;
  static constexpr int kTurnsPerLook = 25;
  static constexpr int64_t kStatusPeriodMs = 30000;

  ServiceLoop() = default;
  ~ServiceLoop();
  ServiceLoop(const ServiceLoop&) = delete;
  ServiceLoop& operator=(const ServiceLoop&) = delete;

  void SetFactory(IAppFactory* factory) { factory_ = factory; }
  void Turn();
  bool Started() const { return started_; }

 private:
  IAppFactory* factory_ = nullptr;
  int counter_ = 0;
  bool started_ = false;
  bool collapsing_ = false;
  bool status_written_ = false;
  int64_t last_status_ms_ = 0;
};

}  // namespace brivel::host
