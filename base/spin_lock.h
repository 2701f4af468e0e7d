// LockSpinning: takes a mutex the way a short critical section wants it.
//
// The I/O threads share a few locks whose holders keep them for a microsecond
// or two (a cache lookup, a journal append). Blocking at once costs a sleep
// and a wake-up of a few microseconds each, and leaves every connection of
// the blocked thread waiting until the scheduler runs it again; trying for a
// few microseconds first almost always finds the lock free. A holder that
// keeps it longer (preempted, or in a slow write) is then waited for as
// usual. Works with any mutex that has try_lock and lock.
#pragma once

#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace brivel {

inline constexpr int kLockSpins = 200;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

template <typename Mutex>
void LockSpinning(Mutex& m) {
  for (int i = 0; i < kLockSpins; ++i) {
    if (m.try_lock()) return;
    CpuRelax();
  }
  m.lock();
}

// A unique_lock taken with LockSpinning.
template <typename Mutex>
std::unique_lock<Mutex> SpinGuard(Mutex& m) {
  LockSpinning(m);
  return std::unique_lock<Mutex>(m, std::adopt_lock);
}

}  // namespace brivel
