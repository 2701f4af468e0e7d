#include "terminal/receive_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "terminal/encoding.h"

namespace brivel {

TMRingBuffer::TMRingBuffer(size_t max_queued)
    : max_queued_(std::max(max_queued, kCutWindow)), storage_(kInitialCapacity) {}

bool TMRingBuffer::WriteEx(std::span<const uint8_t> Data) {
  std::lock_guard lock(mu_);
  try {
    Append(Data);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void TMRingBuffer::Append(std::span<const uint8_t> data) {
  size_t keep = size_;  // backlog bytes kept in front of the new ones
  if (size_ + data.size() > max_queued_) {
    keep = 0;
    if (data.size() > max_queued_) data = data.last(max_queued_);
    const auto mark = std::find(data.begin(), data.end(), kStartMark);
    data = data.subspan(static_cast<size_t>(mark - data.begin()));
  }
  const size_t need = keep + data.size();
  const size_t cap = storage_.size();
  if (keep == 0) head_ = 0;
  if (head_ + need > cap) {
    if (need <= cap / 2) {
      // Moving at most half the storage, which the cutter has consumed at
      // least as much of since the last move: linear overall.
      std::memmove(storage_.data(), storage_.data() + head_, keep);
    } else {
      // Grows the way the link buffers always have (incoming + 2 x capacity),
      // bounded so a full queue still leaves half the storage free to compact into.
      const size_t grown = std::min(data.size() + 2 * cap, 2 * max_queued_);
      std::vector<uint8_t> bigger(std::max(grown, need));  // may throw: nothing changed yet
      std::memcpy(bigger.data(), storage_.data() + head_, keep);
      storage_.swap(bigger);
    }
    head_ = 0;
  }
  if (!data.empty()) std::memcpy(storage_.data() + head_ + keep, data.data(), data.size());
  size_ = need;
}

void TMRingBuffer::Drop(size_t n) {
  n = std::min(n, size_);
  size_ -= n;
  head_ = size_ == 0 ? 0 : head_ + n;
}

bool TMRingBuffer::ReadEx(FrameBuffer& Data, int& ALen, bool bTCPData) {
  std::lock_guard lock(mu_);
  const size_t header = bTCPData ? kTransportHeader : 2;
  for (;;) {
    const size_t w = std::min(size_, kCutWindow);
    if (w == 0) return false;
    const uint8_t* win = storage_.data() + head_;
    const auto* mark = static_cast<const uint8_t*>(std::memchr(win, kStartMark, w));
    if (mark == nullptr) {
      Drop(w);
      return false;
    }
    const size_t i = static_cast<size_t>(mark - win);
    size_t len = 0;
    if (bTCPData) {
      if (i + 2 <= w - 1) len = GetBE16(win + i + 1);
    } else {
      if (i + 1 <= w - 1) len = win[i + 1];
    }
    // A frame longer than the window could never be completed and would hold
    // up the link for good, so any such length marks a false start, not only
    // the lengths of 256 and more.
    if (len + header > kCutWindow) {
      Drop(std::min(i + header, w));
      continue;
    }
    if (i > 0) {
      Drop(i);
      continue;
    }
    const size_t total = len + header;
    if (w < total) return false;
    const std::span<const uint8_t> frame(win, total);
    if (bTCPData) {
      const bool valid = CheckTransport(frame);
      // With L = 0 a valid frame wraps nothing; the length stays 0, not -1.
      const size_t n = total > kTransportHeader ? total - kTransportHeader - 1 : 0;
      if (valid) {
        std::memcpy(Data.data(), win + kTransportHeader, n);
        std::memset(Data.data() + n, 0, Data.size() - n);
        ALen = static_cast<int>(n);
      }
      Drop(total);
      if (!valid) return false;
    } else {
      std::memcpy(Data.data(), win, total);
      std::memset(Data.data() + total, 0, Data.size() - total);
      ALen = static_cast<int>(total);
      Drop(total);
    }
    return true;
  }
}

void TMRingBuffer::Clear() {
  std::lock_guard lock(mu_);
  head_ = 0;
  size_ = 0;
}

size_t TMRingBuffer::GetDataSize() const {
  std::lock_guard lock(mu_);
  return size_;
}

size_t TMRingBuffer::GetBufferSize() const {
  std::lock_guard lock(mu_);
  return storage_.size();
}

}  // namespace brivel
