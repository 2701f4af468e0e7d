// TMRingBuffer: one link's receive queue and the frame cutter.
//
// Received bytes are appended with WriteEx; ReadEx cuts the next complete
// frame out of the head of the queue. The cutter looks at no more than the
// oldest 256 queued bytes (kCutWindow) at a time:
//
//  1. no start mark 0xAA in the window: the window is discarded, false;
//  2. a mark whose length field announces a frame that cannot fit the window
//     (transport L >= 247, bare LEN = 255): the mark is false, the mark and the
//     9 (bare: 1) bytes behind it and everything in front are discarded, and
//     cutting starts again;
//  3. bytes in front of a mark are discarded and cutting starts again;
//  4. an incomplete frame at the head stays queued, false;
//  5. a complete frame is removed; a transport frame that fails CheckTransport
//     is dropped (false), otherwise its command frame is returned.
//
// A false result after discarding leaves any frames queued behind for the next
// call. Work is linear in the bytes queued: each byte is scanned a bounded
// number of times and nothing is copied except the frame handed out.
//
// Overflow: a link never holds more than max_queued bytes (kMaxQueuedBytes by
// default). A write that would exceed it gives up the whole backlog -- more
// than max_queued bytes that the cutter could not consume mean the link is out
// of step -- and keeps the newest incoming bytes from their first start mark
// on, so the next frame a terminal sends is cut at once.
//
// Thread safety: every public operation holds the buffer's own mutex for its
// whole duration, so a link's bytes are cut in order whichever thread calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "terminal/frame.h"

namespace brivel {

class TMRingBuffer {
 public:
  static constexpr size_t kInitialCapacity = 100;
  static constexpr size_t kMaxQueuedBytes = 64 * 1024;

  // REQUIRES: max_queued >= kCutWindow (tests and fuzzing use small caps).
  explicit TMRingBuffer(size_t max_queued = kMaxQueuedBytes);
  TMRingBuffer(const TMRingBuffer&) = delete;
  TMRingBuffer& operator=(const TMRingBuffer&) = delete;

  // Appends the bytes (see Overflow above). True unless storage could not be
  // allocated, in which case nothing changes.
  bool WriteEx(std::span<const uint8_t> Data);

  // Cuts the next frame. bTCPData: transport frames (what every link of this
  // system receives); Data gets the wrapped command frame (T - 11 bytes, 0 for
  // a transport frame with L = 0). Without bTCPData: bare command frames, Data
  // gets the whole frame. Data is zero behind the frame; ALen is its length.
  // False when no complete valid frame was cut (Data and ALen untouched).
  bool ReadEx(FrameBuffer& Data, int& ALen, bool bTCPData);

  // Empties the queue; the storage is kept for reuse.
  void Clear();
  size_t GetDataSize() const;
  // Bytes of storage held (grows with the traffic, at most 2 x max_queued).
  size_t GetBufferSize() const;

 private:
  // REQUIRES: mu_ held.
  void Drop(size_t n);
  void Append(std::span<const uint8_t> data);

  // Constant after construction.
  const size_t max_queued_;

  // Guarded by mu_. The queued bytes are storage_[head_, head_ + size_): kept
  // contiguous (compacted on write) so the cutter scans them in place.
  mutable std::mutex mu_;
  std::vector<uint8_t> storage_;
  size_t head_ = 0;
  size_t size_ = 0;
};

}  // namespace brivel
