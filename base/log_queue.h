// LogQueue: the bounded queue between the threads that log and a log's writer
// (internal to the logging unit).
//
// Many producers, any consumer, no lock: each slot carries a sequence number
// that says whose turn it is (the producer that claimed the position, or the
// consumer of the lap before), so a push is one compare-and-swap and a copy.
// The capacity is fixed at construction (a power of two) and the slots are
// allocated once. A line up to kInlineText bytes is copied into its slot, so
// posting allocates nothing and the writer frees nothing another thread
// allocated (both would take the allocator's locks the threads share);
// a longer line goes to the heap.
//
// Overflow: a push into a full queue takes the oldest entry out first and
// reports it (Push returns how many it took), so the newest lines survive a stalled disk
// and the caller counts what was lost.
//
// Thread safety: Push, Pop and SizeApprox from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace brivel {

struct LogEntry {
  int64_t unix_ns = 0;  // when it was posted (system clock)
  uint8_t level = 0;
  std::string text;
};

class LogQueue {
 public:
  // `capacity` is rounded up to a power of two (at least 2).
  explicit LogQueue(size_t capacity);
  LogQueue(const LogQueue&) = delete;
  LogQueue& operator=(const LogQueue&) = delete;

  static constexpr size_t kInlineText = 216;

  // Copies the line in. Returns the number of the oldest entries dropped to
  // make room (0 while there is room).
  size_t Push(int64_t unix_ns, uint8_t level, std::string_view text);
  // Copies the oldest entry into `out` (reusing its text's buffer); false
  // when the queue is empty.
  bool Pop(LogEntry& out);
  // Entries waiting; exact only while nobody pushes or pops.
  size_t SizeApprox() const;
  size_t Capacity() const { return mask_ + 1; }

 private:
  struct Slot {
    std::atomic<size_t> seq{0};
    int64_t unix_ns = 0;
    uint32_t length = 0;  // of the text, inline or in `spill`
    uint8_t level = 0;
    char text[kInlineText];
    std::string spill;  // a text longer than kInlineText
  };

  size_t mask_;
  std::unique_ptr<Slot[]> slots_;
  alignas(64) std::atomic<size_t> head_{0};  // next position to push
  alignas(64) std::atomic<size_t> tail_{0};  // next position to pop
};

}  // namespace brivel
