/*
 * Holds the process-wide clock pointer, which starts at a static SystemClock. Clock() loads it
 * with acquire and SetClock stores it with release, so a reader that sees a new pointer also sees
 * the clock it points to fully built.
 */
#include "base/clock.h"

#include <chrono>

namespace brivel {
namespace {
const SystemClock kSystemClock;
std::atomic<const ClockSource*> g_clock{&kSystemClock};
}  // namespace

DateTime SystemClock::Now() const {
  const auto now = std::chrono::system_clock::now();
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return DateTime::FromUnixMs(ms);
}

int64_t SystemClock::MonotonicMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

const ClockSource& Clock() { return *g_clock.load(std::memory_order_acquire); }

void SetClock(const ClockSource* clock) { g_clock.store(clock ? clock : &kSystemClock, std::memory_order_release); }

}  // namespace brivel
