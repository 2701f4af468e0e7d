// Clock: the one source of "now" for the whole program.
//
// Every reading of the wall clock or of elapsed time goes through Clock(), so
// tests can stand at a chosen moment and let time pass without sleeping
// (ManualClock). The installed clock is process-wide; SetClock is meant for
// test set-up and program start, before other threads read it.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/date_time.h"

namespace brivel {

class ClockSource {
 public:
  virtual ~ClockSource() = default;
  // Local wall-clock time.
  virtual DateTime Now() const = 0;
  // Milliseconds of a monotonic counter, for intervals and deadlines.
  virtual int64_t MonotonicMs() const = 0;
};

class SystemClock final : public ClockSource {
 public:
  DateTime Now() const override;
  int64_t MonotonicMs() const override;
};

// A clock that moves only when told to. Thread-safe.
class ManualClock final : public ClockSource {
 public:
  explicit ManualClock(DateTime start) : now_ms_(start.ms()) {}
  DateTime Now() const override { return DateTime::FromMs(now_ms_.load()); }
  int64_t MonotonicMs() const override { return mono_ms_.load(); }
  void Set(DateTime t) { now_ms_.store(t.ms()); }
  // Moves both the wall clock and the monotonic counter forward.
  void Advance(int64_t ms) {
    now_ms_ += ms;
    mono_ms_ += ms;
  }

 private:
  std::atomic<int64_t> now_ms_;
  std::atomic<int64_t> mono_ms_{1000000};
};

// The installed clock (a SystemClock unless SetClock installed another).
const ClockSource& Clock();
// Installs `clock` (not owned; must outlive its use); nullptr restores the system clock.
void SetClock(const ClockSource* clock);

// Installs a clock for the lifetime of the guard (tests).
class ScopedClock {
 public:
  explicit ScopedClock(const ClockSource& c) { SetClock(&c); }
  ~ScopedClock() { SetClock(nullptr); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace brivel
