/*
 * Keeps the terminal register in three structures that are held in step under the lock. The list
 * items_ holds the entries in registration order. by_posid_ maps a terminal number to its list
 * node, and by_handle_ maps a connection handle to the nodes it carries. Every mutation updates
 * all three before the lock is released and goes through Changed or Stamp, so Version follows it.
 * KickOut walks the list from its end and removes entries through the same Erase helper that
 * DelBingPos uses.
 */
#include "cache/lives.h"

#include <algorithm>

#include "base/clock.h"
#include "base/log.h"
#include "cache/machines.h"

namespace brivel::cache {

void Tslives::Clear() {
  Guard g = Lock();
  // Counted even when the register was already empty.
  Changed();
  by_handle_.clear();
  by_posid_.clear();
  items_.clear();
}

size_t Tslives::Count() const {
  Guard g = Lock();
  return items_.size();
}

std::vector<TsLiveItem> Tslives::Snapshot() const {
  Guard g = Lock();
  return {items_.begin(), items_.end()};
}

void Tslives::UnlinkHandle(Entries::iterator entry) {
  const auto it = by_handle_.find(entry->FLinkHandle);
  if (it == by_handle_.end()) return;
  // The handle's key goes away with its last node, so a later DelPos on that handle finds nothing.
  std::erase(it->second, entry);
  if (it->second.empty()) by_handle_.erase(it);
}

void Tslives::Stamp(TsLiveItem& entry, DateTime now) {
  // With the 20000 ms window, a stamp 20000 ms old leaves the version as it is. A stamp 20001 ms
  // old moves it, and so does one in the future (clock set back), whose silence comes out
  // negative.
  if (now.MsSince(entry.FlastLiveTime) > kOnLineWindowMs || now.MsSince(entry.FlastLiveTime) < 0) Changed();
  entry.FlastLiveTime = now;
}

void Tslives::Erase(Entries::iterator entry) {
  Changed();
  // Both maps are cleared while the iterator still names a live node; erasing the list node first
  // would leave them dereferencing a freed one.
  UnlinkHandle(entry);
  by_posid_.erase(entry->Fposid);
  items_.erase(entry);
}

void Tslives::AddBingPos(const std::string& posid, LinkHandle ALinkHandle) {
  Guard g = Lock();
  const DateTime now = Clock().Now();
  if (const auto it = by_posid_.find(posid); it != by_posid_.end()) {
    const Entries::iterator entry = it->second;
    // A changed handle only rehomes the node, which keeps its place in the list; the version can
    // move only through Stamp below.
    if (entry->FLinkHandle != ALinkHandle) {
      UnlinkHandle(entry);
      entry->FLinkHandle = ALinkHandle;
      by_handle_[ALinkHandle].push_back(entry);
    }
    Stamp(*entry, now);
    // Unlike MoveLink, a registration also makes this link the handshake link.
    entry->FHandshakeHandle = ALinkHandle;
    return;
  }
  Changed();
  // The current link and the handshake link start out as the same handle.
  const Entries::iterator entry = items_.insert(items_.end(), TsLiveItem{posid, ALinkHandle, now, ALinkHandle});
  by_posid_.emplace(posid, entry);
  by_handle_[ALinkHandle].push_back(entry);
}

void Tslives::MoveLink(const std::string& posid, LinkHandle ALinkHandle) {
  Guard g = Lock();
  if (const auto it = by_posid_.find(posid); it != by_posid_.end()) {
    const Entries::iterator entry = it->second;
    if (entry->FLinkHandle != ALinkHandle) {
      UnlinkHandle(entry);
      entry->FLinkHandle = ALinkHandle;
      by_handle_[ALinkHandle].push_back(entry);
    }
    Stamp(*entry, Clock().Now());
  }
}

void Tslives::UpLastTime(const std::string& posid) {
  Guard g = Lock();
  if (const auto it = by_posid_.find(posid); it != by_posid_.end()) Stamp(*it->second, Clock().Now());
}

std::optional<TsLiveItem> Tslives::locateByPosid(const std::string& posid) const {
  Guard g = Lock();
  const auto it = by_posid_.find(posid);
  if (it == by_posid_.end()) return std::nullopt;
  // Returns a copy, so no iterator into the list outlives the lock.
  return *it->second;
}

void Tslives::DelBingPos(const std::string& posid) {
  Guard g = Lock();
  if (const auto it = by_posid_.find(posid); it != by_posid_.end()) Erase(it->second);
}

void Tslives::DelPos(LinkHandle ALinkHandle) {
  Guard g = Lock();
  const auto it = by_handle_.find(ALinkHandle);
  if (it == by_handle_.end()) return;
  Changed();
  // The vector is moved out and its key erased first, so the loop needs no UnlinkHandle per node.
  const std::vector<Entries::iterator> entries = std::move(it->second);
  by_handle_.erase(it);
  for (const auto entry : entries) {
    by_posid_.erase(entry->Fposid);
    items_.erase(entry);
  }
}

void Tslives::KickOut(int64_t cTimeOut, TMachines* machines) {
  Guard g = Lock();
  if (items_.empty()) return;
  const DateTime now = Clock().Now();
  // From the last entry to the first, as the log lines have always come.
  for (auto entry = items_.end(); entry != items_.begin();) {
    --entry;
    // With cTimeOut 90000, a terminal silent for 91000 ms is kicked and one silent for 89000 ms is
    // kept.
    if (now.MsSince(entry->FlastLiveTime) <= cTimeOut) continue;
    GDeviceLog().AddLog(llDebug, "心跳超时机号：" + entry->Fposid + "被踢出");
    if (machines != nullptr) machines->ClearIocpContext(entry->Fposid);
    const auto kicked = entry++;  // `entry` now names the entry after it, still valid
    // After Erase, the decrement at the top of the loop reaches the node before the kicked one.
    Erase(kicked);
  }
}

}  // namespace brivel::cache
