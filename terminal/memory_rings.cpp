#include "terminal/memory_rings.h"

#include <exception>

#include "base/clock.h"

namespace brivel {

TMemoryRings::~TMemoryRings() {
  Close();
  std::lock_guard lock(FCl);
  index_.clear();
  free_.clear();
  FRings.clear();
}

TMemoryRings::Slot& TMemoryRings::Open(LinkHandle h) {
  size_t at;
  if (!free_.empty()) {
    at = free_.back();
    free_.pop_back();
  } else {
    FRings.push_back(Slot{0, DateTime(), std::make_shared<TMRingBuffer>()});
    at = FRings.size() - 1;
  }
  Slot& slot = FRings[at];
  slot.iLinkHandle = h;
  // Taking the buffer's mutex under FCl is safe: nothing takes FCl while
  // holding a buffer's mutex.
  slot.FMRingBuffer->Clear();
  index_[h] = at;
  return slot;
}

std::shared_ptr<TMRingBuffer> TMemoryRings::Find(LinkHandle h, bool open) {
  Slot* slot = nullptr;
  if (const auto it = index_.find(h); it != index_.end()) {
    slot = &FRings[it->second];
  } else if (open) {
    slot = &Open(h);
  } else {
    return nullptr;
  }
  slot->iLastUseTime = Clock().Now();
  return slot->FMRingBuffer;
}

void TMemoryRings::add(LinkHandle iLinkHandle) {
  if (iLinkHandle == 0 || !Active()) return;
  std::lock_guard lock(FCl);
  if (const auto it = index_.find(iLinkHandle); it != index_.end()) {
    Slot& slot = FRings[it->second];
    slot.FMRingBuffer->Clear();
    slot.iLastUseTime = Clock().Now();
    return;
  }
  Open(iLinkHandle).iLastUseTime = Clock().Now();
}

bool TMemoryRings::del(LinkHandle iLinkHandle) {
  if (iLinkHandle == 0 || !Active()) return false;
  std::lock_guard lock(FCl);
  const auto it = index_.find(iLinkHandle);
  if (it == index_.end()) return false;
  Slot& slot = FRings[it->second];
  slot.iLinkHandle = 0;
  slot.iLastUseTime = DateTime();
  free_.push_back(it->second);
  index_.erase(it);
  return true;
}

size_t TMemoryRings::Count() const {
  std::lock_guard lock(FCl);
  return FRings.size();
}

bool TMemoryRings::WriteEx(LinkHandle iLinkHandle, std::span<const uint8_t> Data) {
  if (iLinkHandle == 0 || !Active()) return false;
  try {
    std::shared_ptr<TMRingBuffer> buffer;
    {
      std::lock_guard lock(FCl);
      buffer = Find(iLinkHandle, true);
    }
    return buffer->WriteEx(Data);
  } catch (const std::exception&) {
    return false;
  }
}

bool TMemoryRings::ReadEx(LinkHandle iLinkHandle, FrameBuffer& Data, int& ALen, bool bTCPData) {
  if (iLinkHandle == 0 || !Active()) return false;
  std::shared_ptr<TMRingBuffer> buffer;
  {
    std::lock_guard lock(FCl);
    buffer = Find(iLinkHandle, false);
  }
  return buffer != nullptr && buffer->ReadEx(Data, ALen, bTCPData);
}

std::optional<DateTime> TMemoryRings::LastUseTime(LinkHandle iLinkHandle) const {
  std::lock_guard lock(FCl);
  const auto it = index_.find(iLinkHandle);
  if (it == index_.end()) return std::nullopt;
  return FRings[it->second].iLastUseTime;
}

TMemoryRings& GRBuf() {
  static TMemoryRings rings;
  return rings;
}

}  // namespace brivel
