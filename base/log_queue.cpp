/*
 * Implements the lock-free bounded queue with a sequence number per slot. Slot i starts with seq
 * i. A producer may fill position pos when seq equals pos, and publishes by storing pos+1. A
 * consumer may take pos when seq equals pos+1, and frees the slot for the next lap by storing pos
 * plus the capacity. head_ and tail_ are claimed by compare-and-swap, so a slot's data is touched
 * only by the thread that won its position.
 */
#include "base/log_queue.h"

#include <bit>
#include <cstring>

namespace brivel {

LogQueue::LogQueue(size_t capacity)
    : mask_(std::bit_ceil(capacity < 2 ? size_t{2} : capacity) - 1), slots_(new Slot[mask_ + 1]) {
  for (size_t i = 0; i <= mask_; ++i) slots_[i].seq.store(i, std::memory_order_relaxed);
}

size_t LogQueue::Push(int64_t unix_ns, uint8_t level, std::string_view text) {
  size_t dropped = 0;
  size_t pos = head_.load(std::memory_order_relaxed);
  for (;;) {
    Slot& s = slots_[pos & mask_];
    const size_t seq = s.seq.load(std::memory_order_acquire);
    // Signed, so a wrapped difference reads as negative: seq behind pos means the slot still holds
    // the last lap's entry.
    const auto diff = static_cast<std::ptrdiff_t>(seq - pos);
    if (diff == 0) {
      if (head_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
        s.unix_ns = unix_ns;
        s.level = level;
        s.length = static_cast<uint32_t>(text.size());
        if (text.size() <= kInlineText) {
          std::memcpy(s.text, text.data(), text.size());
        } else {
          s.spill.assign(text);
        }
        s.seq.store(pos + 1, std::memory_order_release);
        return dropped;
      }
    } else if (diff < 0) {
      // Full: the oldest line goes (a stalled writer must not stall the caller).
      LogEntry old;
      // The loop then retries from the current head.
      if (Pop(old)) ++dropped;
      pos = head_.load(std::memory_order_relaxed);
    } else {
      pos = head_.load(std::memory_order_relaxed);
    }
  }
}

bool LogQueue::Pop(LogEntry& out) {
  size_t pos = tail_.load(std::memory_order_relaxed);
  for (;;) {
    Slot& s = slots_[pos & mask_];
    const size_t seq = s.seq.load(std::memory_order_acquire);
    const auto diff = static_cast<std::ptrdiff_t>(seq - (pos + 1));
    if (diff == 0) {
      if (tail_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
        out.unix_ns = s.unix_ns;
        out.level = s.level;
        if (s.length <= kInlineText) {
          out.text.assign(s.text, s.length);
        } else {
          out.text.assign(s.spill);
          std::string().swap(s.spill);  // a slot keeps no long text
        }
        // pos + capacity is the position this slot serves on the next lap.
        s.seq.store(pos + mask_ + 1, std::memory_order_release);
        return true;
      }
    } else if (diff < 0) {
      return false;  // empty (or the producer of this slot has not finished yet)
    } else {
      pos = tail_.load(std::memory_order_relaxed);
    }
  }
}

size_t LogQueue::SizeApprox() const {
  const size_t head = head_.load(std::memory_order_relaxed);
  const size_t tail = tail_.load(std::memory_order_relaxed);
  // head and tail are read at different moments, so tail can look past head; clamped to 0.
  return head > tail ? head - tail : 0;
}

}  // namespace brivel
