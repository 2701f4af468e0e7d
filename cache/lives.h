// Tslives: the memory-only register of terminals connected over TCP, with the
// time of their last registration or heartbeat. The terminal link adds and
// refreshes entries, the device thread kicks out the silent ones, and the run
// context asks it whether a device is on line.
//
// Every operation but KickOut is O(1) (O(k) for a connection that carries k
// terminals, in practice one): a reconnect storm of thousands of terminals
// costs the same per terminal as one reconnect. The entries stay in
// registration order (a new terminal number goes to the end, a re-registration
// keeps its place), the order KickOut walks backwards and Snapshot answers.
//
// A terminal is on line while its last stamp is at most kOnLineWindowMs old.
// Version() grows whenever the on-line state of a terminal can change other
// than by time passing: an entry added, moved or removed, or a stamp renewed
// that had left the window. Renewing a stamp that is still inside the window
// only makes the terminal stay on line longer, so it leaves the version as
// it is (heartbeats do not count as changes).
//
// Thread safety: every operation takes the register's lock (Version() reads
// without it). KickOut takes the
// TMachines lock inside it (lock order: Tslives, then TMachines); nothing
// takes them the other way round.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/date_time.h"
#include "cache/obj_base.h"
#include "terminal/link_handle.h"

namespace brivel::cache {

class TMachines;

// How long a terminal may stay silent and still count as on line.
inline constexpr int64_t kOnLineWindowMs = 20000;

struct TsLiveItem {
  std::string Fposid;          // terminal number
  LinkHandle FLinkHandle = 0;  // handle of the terminal's TCP connection
  DateTime FlastLiveTime;      // last registration or heartbeat
  // The link the terminal shook hands on: only that link may book money or
  // bindings for it (a heartbeat elsewhere moves FLinkHandle, not this).
  LinkHandle FHandshakeHandle = 0;
};

class Tslives : public TObjBase {
 public:
  Tslives() = default;

  void Clear() override;
  size_t Count() const;
  // A copy of every entry, in registration order.
  std::vector<TsLiveItem> Snapshot() const;

  // Registers the terminal on the connection it shook hands on (one entry
  // per terminal number) and stamps it now.
  void AddBingPos(const std::string& posid, LinkHandle ALinkHandle);
  // A terminal heard on another connection: its entry follows it there (so
  // closing the old one does not drop it) and is stamped now; the handshake
  // link stays. Nothing when it has no entry.
  void MoveLink(const std::string& posid, LinkHandle ALinkHandle);
  // Stamps the terminal's entry now; nothing when it has none.
  void UpLastTime(const std::string& posid);
  std::optional<TsLiveItem> locateByPosid(const std::string& posid) const;
  // Removes every entry of the terminal number.
  void DelBingPos(const std::string& posid);
  // Removes every entry of the connection.
  void DelPos(LinkHandle ALinkHandle);
  // Removes the entries silent for more than `cTimeOut` ms, logging each in
  // GDeviceLog and clearing the terminal's connection in `machines` (if given).
  void KickOut(int64_t cTimeOut, TMachines* machines);

  uint64_t Version() const { return version_.load(std::memory_order_acquire); }

 private:
  using Entries = std::list<TsLiveItem>;

  // REQUIRES: FCS held. Unlinks the entry from the handle index, then erases it.
  void Erase(Entries::iterator entry);
  void UnlinkHandle(Entries::iterator entry);
  // REQUIRES: FCS held. Stamps the entry `now`, advancing the version when
  // the old stamp had left the on-line window.
  void Stamp(TsLiveItem& entry, DateTime now);
  void Changed() { version_.fetch_add(1, std::memory_order_acq_rel); }

  // Guarded by FCS. A list so that a removal leaves every other entry, its
  // place and the iterators naming it untouched.
  Entries items_;
  std::unordered_map<std::string, Entries::iterator> by_posid_;
  // A connection normally carries one terminal; the vector keeps the rare
  // shared handle correct.
  std::unordered_map<LinkHandle, std::vector<Entries::iterator>> by_handle_;
  std::atomic<uint64_t> version_{0};
};

}  // namespace brivel::cache
