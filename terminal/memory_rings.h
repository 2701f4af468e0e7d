// TMemoryRings: the receive buffers of all terminal links, one slot per link
// handle, and GRBuf, the process-wide instance.
//
// A slot holds a TMRingBuffer (receive_buffer.h). Slots are opened by `add`
// (TCP accept) or by the first WriteEx for a handle (the serial link, handle
// kSerialLinkHandle), closed by `del` (TCP disconnect), and reused: a closed
// slot and its buffer go to the next new handle, emptied first -- bytes a
// closed connection left behind must not be glued in front of a new
// connection's first frame. The slot list never shrinks; Count() includes
// free slots.
//
// Close() (also the first step of destruction) deactivates the object: add,
// del, ReadEx and WriteEx then do nothing and return false.
//
// Thread safety: all operations may be called from any thread. The slots are
// split over kShards lists by handle, each with its own mutex held only to
// find, open or close a slot, so the frames of different links rarely meet on
// one mutex; cutting and appending run under the slot buffer's mutex after the
// list mutex is released, so links never wait for each other's bytes. Frames of one link
// are cut in the order its bytes were written as long as one thread at a
// time feeds that link (one TCP connection's strand, the serial event thread).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "base/date_time.h"
#include "terminal/frame.h"
#include "terminal/link_handle.h"
#include "terminal/receive_buffer.h"

namespace brivel {

class TMemoryRings {
 public:
  TMemoryRings() = default;
  // Deactivates, then frees every slot's buffer.
  ~TMemoryRings();
  TMemoryRings(const TMemoryRings&) = delete;
  TMemoryRings& operator=(const TMemoryRings&) = delete;

  // Opens a slot for the handle (an empty one: a free slot is reused, else a
  // new one is appended). A handle that already has a slot gets it emptied --
  // `add` means a new connection. Nothing for handle 0.
  void add(LinkHandle iLinkHandle);
  // Closes the handle's slot; the buffer stays with the slot for reuse.
  // True when the handle had a slot.
  // REQUIRES: the link's last WriteEx/ReadEx has returned (TCP: the disconnect
  // is handled on the connection's strand, after its receives); a WriteEx
  // after `del` would open the handle a new slot that nothing closes.
  bool del(LinkHandle iLinkHandle);
  // Slots, free ones included (summed over the shards).
  size_t Count() const;

  // Appends received bytes to the link's queue, opening its slot on first use.
  // True when the bytes were queued (TMRingBuffer::WriteEx); false for handle 0.
  bool WriteEx(LinkHandle iLinkHandle, std::span<const uint8_t> Data);
  // Cuts the link's next frame (TMRingBuffer::ReadEx). False when the handle
  // has no slot, after Close(), or when no complete valid frame was cut.
  bool ReadEx(LinkHandle iLinkHandle, FrameBuffer& Data, int& ALen, bool bTCPData);

  void Close() { FActive.store(false); }
  bool Active() const { return FActive.load(); }
  // When the handle's slot was last written or read through; nullopt without a slot.
  std::optional<DateTime> LastUseTime(LinkHandle iLinkHandle) const;

  static constexpr size_t kShards = 16;

 private:
  struct Slot {
    LinkHandle iLinkHandle = 0;
    DateTime iLastUseTime;
    std::shared_ptr<TMRingBuffer> FMRingBuffer;
  };
  struct Shard {
    mutable std::mutex FCl;
    // Guarded by FCl.
    std::vector<Slot> FRings;
    std::unordered_map<LinkHandle, size_t> index;  // open handle -> slot
    std::vector<size_t> free;                      // free slots, reused last-freed first
  };

  // Handles are handed out in sequence, so the remainder spreads them evenly.
  Shard& ShardOf(LinkHandle h) { return shards_[h % kShards]; }
  const Shard& ShardOf(LinkHandle h) const { return shards_[h % kShards]; }
  // REQUIRES: s.FCl held. The slot's buffer, opening a slot when `open` is set.
  static std::shared_ptr<TMRingBuffer> Find(Shard& s, LinkHandle h, bool open);
  static Slot& Open(Shard& s, LinkHandle h);

  std::atomic<bool> FActive{true};
  std::array<Shard, kShards> shards_;
};

// The process-wide receive buffers of the terminal links, created on first use.
TMemoryRings& GRBuf();

}  // namespace brivel
