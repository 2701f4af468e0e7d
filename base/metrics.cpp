/*
 * Implements the lock-free updates and reads behind the process-wide ServiceMetrics: a bucketed
 * duration histogram, a fixed open-addressed table of labelled counters, a day-tagged counter
 * packed into one atomic word, and helpers that build label keys on the stack. Writers only ever
 * add to or swap atomics, and readers walk the same atomics to sum or filter them, so one read may
 * mix values from slightly different moments. Label keys join their parts with the 0x1f byte, the
 * same byte LabeledCounters uses as its overflow key.
 */
#include "base/metrics.h"

#include <cstring>
#include <thread>

namespace brivel::metrics {

void Histogram::ObserveMicros(int64_t us) noexcept {
  // Negative durations count as zero: they land in the first bucket and add nothing to the sum.
  if (us < 0) us = 0;
  const double s = static_cast<double>(us) / 1e6;
  size_t i = 0;
  while (i < kBounds.size() && s > kBounds[i]) ++i;
  buckets_[i].fetch_add(1, std::memory_order_relaxed);
  sum_us_.fetch_add(static_cast<uint64_t>(us), std::memory_order_relaxed);
}

Histogram::Snapshot Histogram::Read() const noexcept {
  Snapshot s;
  uint64_t running = 0;
  // Buckets are stored per range; the running sum turns them into cumulative counts, so the last
  // entry is the total.
  for (size_t i = 0; i < buckets_.size(); ++i) {
    running += buckets_[i].load(std::memory_order_relaxed);
    s.cumulative[i] = running;
  }
  s.count = running;
  s.sum_seconds = static_cast<double>(sum_us_.load(std::memory_order_relaxed)) / 1e6;
  return s;
}

void LabeledCounters::Inc(std::string_view key, uint64_t n) noexcept {
  if (key.empty() || key.size() > kKeyMax) {
    overflow_.Inc(n);
    return;
  }
  // Linear probing from the hash slot; since slots are never freed, a key's probe path always
  // passes the same claimed slots and finds its own before any empty one.
  const size_t start = std::hash<std::string_view>{}(key) % kSlots;
  for (size_t probe = 0; probe < kSlots; ++probe) {
    Slot& s = slots_[(start + probe) % kSlots];
    int state = s.state.load(std::memory_order_acquire);
    if (state == kEmpty) {
      int expected = kEmpty;
      // Only one thread can move a slot from empty to writing; a loser gets the current state in
      // expected and goes on to wait or compare.
      if (s.state.compare_exchange_strong(expected, kWriting, std::memory_order_acq_rel)) {
        std::memcpy(s.key, key.data(), key.size());
        s.len = static_cast<uint8_t>(key.size());
        s.value.fetch_add(n, std::memory_order_relaxed);
        // The release store publishes key and len, so any reader that acquires kReady sees the
        // whole key.
        s.state.store(kReady, std::memory_order_release);
        return;
      }
      state = expected;
    }
    // Another thread is writing this slot's key: it is done within a few
    // instructions, and only the first use of a key ever waits here.
    while (state == kWriting) {
      std::this_thread::yield();
      state = s.state.load(std::memory_order_acquire);
    }
    // A ready slot with a different key is a collision: move on to the next slot.
    if (std::string_view(s.key, s.len) == key) {
      s.value.fetch_add(n, std::memory_order_relaxed);
      return;
    }
  }
  // Every slot holds another key, so the count goes to the overflow counter.
  overflow_.Inc(n);
}

void LabeledCounters::ForEach(const std::function<void(std::string_view, uint64_t)>& fn) const {
  for (const Slot& s : slots_) {
    // A slot still being written is skipped; its key shows up from the next call on.
    if (s.state.load(std::memory_order_acquire) != kReady) continue;
    fn(std::string_view(s.key, s.len), s.value.load(std::memory_order_relaxed));
  }
  if (const uint64_t v = overflow_.Value(); v > 0) fn(kOverflowKey, v);
}

void DailyCounter::Inc(int32_t day) noexcept {
  // The cast through uint32_t keeps a negative day from sign-extending into the low 32 bits.
  const uint64_t tag = static_cast<uint64_t>(static_cast<uint32_t>(day)) << 32;
  uint64_t cur = word_.load(std::memory_order_relaxed);
  for (;;) {
    // Same day adds one to the low half; any other day replaces the word with a count of 1, e.g.
    // (100<<32)|2 with Inc(101) becomes (101<<32)|1. A failed exchange reloads cur and retries.
    const uint64_t next = (cur & ~0xFFFFFFFFull) == tag ? cur + 1 : tag + 1;
    if (word_.compare_exchange_weak(cur, next, std::memory_order_relaxed)) return;
  }
}

uint64_t DailyCounter::Value(int32_t day) const noexcept {
  const uint64_t cur = word_.load(std::memory_order_relaxed);
  // Any day but the stored one reads 0, so an older day's count is gone once a newer day is
  // counted.
  return (cur >> 32) == static_cast<uint32_t>(day) ? (cur & 0xFFFFFFFFull) : 0;
}

ServiceMetrics& Metrics() {
  // Built on the first call; the language makes that initialisation thread-safe.
  static ServiceMetrics m;
  return m;
}

const char* RouteName(Route r) { return r == Route::kGateway ? "gateway" : "device"; }

void CountHttpRequest(Route route, std::string_view method, std::string_view code) noexcept {
  char buf[LabeledCounters::kKeyMax + 1];
  const std::string_view r = RouteName(route);
  // Three parts and two separators: "device", "GET", "200" gives 6 + 3 + 3 + 2 = 14 bytes.
  const size_t len = r.size() + method.size() + code.size() + 2;
  if (len > LabeledCounters::kKeyMax) {
    // An empty key, which Inc counts under the overflow counter.
    Metrics().http_requests.Inc({});
    return;
  }
  char* p = buf;
  std::memcpy(p, r.data(), r.size());
  p += r.size();
  *p++ = '\x1f';
  std::memcpy(p, method.data(), method.size());
  p += method.size();
  *p++ = '\x1f';
  std::memcpy(p, code.data(), code.size());
  Metrics().http_requests.Inc(std::string_view(buf, len));
}

void CountConnectionClosed(std::string_view server, std::string_view reason) noexcept {
  char buf[LabeledCounters::kKeyMax + 1];
  const size_t len = server.size() + reason.size() + 1;
  if (len > LabeledCounters::kKeyMax) {
    Metrics().connections_closed.Inc({});
    return;
  }
  std::memcpy(buf, server.data(), server.size());
  buf[server.size()] = '\x1f';
  std::memcpy(buf + server.size() + 1, reason.data(), reason.size());
  Metrics().connections_closed.Inc(std::string_view(buf, len));
}

}  // namespace brivel::metrics
