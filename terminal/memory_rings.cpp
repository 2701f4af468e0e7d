/*
 * Keeps one reusable receive buffer per link handle over sixteen mutex-guarded shards, handing
 * each read or write to that buffer after the shard mutex is released. Find is the shared lookup,
 * opening a slot through Open when a write needs one and stamping the last-use time; del puts a
 * slot's index on the shard's free list, and Open empties the buffer on reuse.
 */
#include "terminal/memory_rings.h"

#include <exception>

#include "base/clock.h"

namespace brivel {

TMemoryRings::~TMemoryRings() {
  // Deactivating first makes calls arriving during teardown return false instead of touching the
  // lists being cleared.
  Close();
  for (Shard& s : shards_) {
    std::lock_guard lock(s.FCl);
    s.index.clear();
    s.free.clear();
    s.FRings.clear();
  }
}

TMemoryRings::Slot& TMemoryRings::Open(Shard& s, LinkHandle h) {
  size_t at;
  if (!s.free.empty()) {
    at = s.free.back();
    s.free.pop_back();
  } else {
    s.FRings.push_back(Slot{0, DateTime(), std::make_shared<TMRingBuffer>()});
    at = s.FRings.size() - 1;
  }
  Slot& slot = s.FRings[at];
  slot.iLinkHandle = h;
  // Taking the buffer's mutex under FCl is safe: nothing takes FCl while
  // holding a buffer's mutex.
  slot.FMRingBuffer->Clear();
  s.index[h] = at;
  return slot;
}

std::shared_ptr<TMRingBuffer> TMemoryRings::Find(Shard& s, LinkHandle h, bool open) {
  Slot* slot = nullptr;
  if (const auto it = s.index.find(h); it != s.index.end()) {
    slot = &s.FRings[it->second];
  } else if (open) {
    slot = &Open(s, h);
  } else {
    return nullptr;
  }
  // Each lookup stamps the time, so reads and writes both count as use.
  slot->iLastUseTime = Clock().Now();
  // A copy of the pointer, not the Slot: an Open for another handle may reallocate FRings once the
  // lock is released.
  return slot->FMRingBuffer;
}

void TMemoryRings::add(LinkHandle iLinkHandle) {
  if (iLinkHandle == 0 || !Active()) return;
  Shard& s = ShardOf(iLinkHandle);
  std::lock_guard lock(s.FCl);
  if (const auto it = s.index.find(iLinkHandle); it != s.index.end()) {
    Slot& slot = s.FRings[it->second];
    // A slot that already exists means a new connection on this handle, so its queued bytes go.
    slot.FMRingBuffer->Clear();
    slot.iLastUseTime = Clock().Now();
    return;
  }
  Open(s, iLinkHandle).iLastUseTime = Clock().Now();
}

bool TMemoryRings::del(LinkHandle iLinkHandle) {
  if (iLinkHandle == 0 || !Active()) return false;
  Shard& s = ShardOf(iLinkHandle);
  std::lock_guard lock(s.FCl);
  const auto it = s.index.find(iLinkHandle);
  if (it == s.index.end()) return false;
  Slot& slot = s.FRings[it->second];
  slot.iLinkHandle = 0;
  // The buffer is not emptied here; Open empties it when the slot is reused.
  slot.iLastUseTime = DateTime();
  s.free.push_back(it->second);
  s.index.erase(it);
  return true;
}

size_t TMemoryRings::Count() const {
  size_t n = 0;
  for (const Shard& s : shards_) {
    std::lock_guard lock(s.FCl);
    n += s.FRings.size();
  }
  return n;
}

bool TMemoryRings::WriteEx(LinkHandle iLinkHandle, std::span<const uint8_t> Data) {
  if (iLinkHandle == 0 || !Active()) return false;
  try {
    Shard& s = ShardOf(iLinkHandle);
    std::shared_ptr<TMRingBuffer> buffer;
    {
      std::lock_guard lock(s.FCl);
      // The first write opens the slot, which is how the serial link gets one without add.
      buffer = Find(s, iLinkHandle, true);
    }
    return buffer->WriteEx(Data);
  } catch (const std::exception&) {
    return false;
  }
}

bool TMemoryRings::ReadEx(LinkHandle iLinkHandle, FrameBuffer& Data, int& ALen, bool bTCPData) {
  if (iLinkHandle == 0 || !Active()) return false;
  Shard& s = ShardOf(iLinkHandle);
  std::shared_ptr<TMRingBuffer> buffer;
  {
    std::lock_guard lock(s.FCl);
    // Reading never opens a slot; an unknown handle reads nothing.
    buffer = Find(s, iLinkHandle, false);
  }
  return buffer != nullptr && buffer->ReadEx(Data, ALen, bTCPData);
}

std::optional<DateTime> TMemoryRings::LastUseTime(LinkHandle iLinkHandle) const {
  const Shard& s = ShardOf(iLinkHandle);
  std::lock_guard lock(s.FCl);
  const auto it = s.index.find(iLinkHandle);
  if (it == s.index.end()) return std::nullopt;
  return s.FRings[it->second].iLastUseTime;
}

TMemoryRings& GRBuf() {
  // A function-local static: built on the first call, with initialisation that C++ makes
  // thread-safe.
  static TMemoryRings rings;
  return rings;
}

}  // namespace brivel
