// Process-wide service counters, read by the admin port's /metrics.
//
// Every update is a relaxed atomic operation: no lock, no allocation after a
// label set's first use, so counting costs a request or a frame next to
// nothing. Readers take a consistent-enough snapshot (each value is atomic;
// the set is not read as one transaction, which a scrape does not need).
//
// Label sets are bounded: LabeledCounters holds at most kSlots distinct keys;
// a key that finds no free slot counts under kOverflowKey, so no client can
// grow the set without bound.
//
// Thread safety: every member may be used from any thread at once.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace brivel::metrics {

class Counter {
 public:
  void Inc(uint64_t n = 1) noexcept { v_.fetch_add(n, std::memory_order_relaxed); }
  uint64_t Value() const noexcept { return v_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> v_{0};
};

class Gauge {
 public:
  constexpr Gauge() = default;
  explicit constexpr Gauge(int64_t initial) : v_(initial) {}
  void Add(int64_t n) noexcept { v_.fetch_add(n, std::memory_order_relaxed); }
  void Set(int64_t n) noexcept { v_.store(n, std::memory_order_relaxed); }
  int64_t Value() const noexcept { return v_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> v_{0};
};

// Durations in fixed buckets (upper bounds in seconds, the last one +Inf).
class Histogram {
 public:
  static constexpr std::array<double, 12> kBounds = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                                     0.05,   0.1,   0.25,   0.5,   1,    2.5};
  struct Snapshot {
    std::array<uint64_t, kBounds.size() + 1> cumulative{};  // per bound, then +Inf (= count)
    double sum_seconds = 0;
    uint64_t count = 0;
  };

  void ObserveMicros(int64_t us) noexcept;
  Snapshot Read() const noexcept;

 private:
  std::array<std::atomic<uint64_t>, kBounds.size() + 1> buckets_{};  // not cumulative
  std::atomic<uint64_t> sum_us_{0};
};

// Counters by a label key (the caller's own encoding of its label values).
// Slots are claimed once with a compare-and-swap and never freed.
class LabeledCounters {
 public:
  static constexpr size_t kSlots = 512;
  static constexpr size_t kKeyMax = 120;  // longer keys count under kOverflowKey
  static constexpr std::string_view kOverflowKey = "\x1f";

  void Inc(std::string_view key, uint64_t n = 1) noexcept;
  // Every key counted so far with its value, in slot order.
  void ForEach(const std::function<void(std::string_view key, uint64_t value)>& fn) const;

 private:
  enum : int { kEmpty = 0, kWriting = 1, kReady = 2 };
  struct Slot {
    std::atomic<int> state{kEmpty};
    uint8_t len = 0;
    char key[kKeyMax];
    std::atomic<uint64_t> value{0};
  };
  std::array<Slot, kSlots> slots_;
  Counter overflow_;
};

// A count of today's events: it starts again at 0 when `day` changes.
class DailyCounter {
 public:
  void Inc(int32_t day) noexcept;
  uint64_t Value(int32_t day) const noexcept;

 private:
  // day in the high 32 bits, count in the low 32: one word, one CAS.
  std::atomic<uint64_t> word_{0};
};

// The HTTP routes that are counted.
enum class Route : uint8_t { kDevice = 0, kGateway = 1 };

struct ServiceMetrics {
  // Key: route "\x1f" method "\x1f" code (CountHttpRequest).
  LabeledCounters http_requests;
  std::array<Histogram, 2> http_duration;  // by Route
  Gauge tcp_connections;
  Counter tcp_frames_in;
  Counter tcp_frames_out;
  DailyCounter weighings_today;  // priced weighings whose tag link was queued
  Counter link_jobs_written;
  Counter link_jobs_failed;
  Counter db_errors;
  Counter orders_settled;  // orders closed as paid by the settlement thread
  // Payments made here and not charged on the platform yet, as counted after
  // the platform thread's last flow upload; -1 until it has counted.
  Gauge payments_pending{-1};
  // Key: server "\x1f" reason (CountConnectionClosed).
  LabeledCounters connections_closed;
};

ServiceMetrics& Metrics();

const char* RouteName(Route r);
// Counts one answered request; the key is built on the stack.
void CountHttpRequest(Route route, std::string_view method, std::string_view code) noexcept;
// Counts a connection a server closed to protect its slots: `server` is the
// server's name ("TcpSVR"), `reason` one of "cap" (every slot taken),
// "per_address" (its address holds its limit), "handshake" (no handshake in
// time), "busy_idle" (idle while the server neared its cap).
void CountConnectionClosed(std::string_view server, std::string_view reason) noexcept;

}  // namespace brivel::metrics
