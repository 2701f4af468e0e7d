// Tslives: the memory-only register of terminals connected over TCP, with the
// time of their last registration or heartbeat. The terminal link adds and
// refreshes entries, the device thread kicks out the silent ones, and the run
// context asks it whether a device is on line.
//
// Lookups by terminal number and connection handle are O(1); removals rebuild
// the indexes (connects and disconnects are rare next to heartbeats).
//
// Thread safety: every operation takes the register's lock. KickOut takes the
// TMachines lock inside it (lock order: Tslives, then TMachines); nothing
// takes them the other way round.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/date_time.h"
#include "cache/item_list.h"
#include "cache/key_index.h"

namespace brivel::cache {

class TMachines;

struct TsLiveItem {
  std::string Fposid;         // terminal number
  uintptr_t FLinkHandle = 0;  // handle of the terminal's TCP connection
  DateTime FlastLiveTime;     // last registration or heartbeat
  // The link the terminal shook hands on: only that link may book money or
  // bindings for it (a heartbeat elsewhere moves FLinkHandle, not this).
  uintptr_t FHandshakeHandle = 0;
};

class Tslives : public ItemList<TsLiveItem> {
 public:
  Tslives();

  // Registers the terminal on the connection it shook hands on (one entry
  // per terminal number) and stamps it now.
  void AddBingPos(const std::string& posid, uintptr_t ALinkHandle);
  // A terminal heard on another connection: its entry follows it there (so
  // closing the old one does not drop it) and is stamped now; the handshake
  // link stays. Nothing when it has no entry.
  void MoveLink(const std::string& posid, uintptr_t ALinkHandle);
  // Stamps the terminal's entry now; nothing when it has none.
  void UpLastTime(const std::string& posid);
  std::optional<TsLiveItem> locateByPosid(const std::string& posid) const;
  // Removes every entry of the terminal number.
  void DelBingPos(const std::string& posid);
  // Removes every entry of the connection.
  void DelPos(uintptr_t ALinkHandle);
  // Removes the entries silent for more than `cTimeOut` ms, logging each in
  // GDeviceLog and clearing the terminal's connection in `machines` (if given).
  void KickOut(int64_t cTimeOut, TMachines* machines);

 private:
  KeyIndex<TsLiveItem> by_posid_;
  KeyIndex<TsLiveItem, uintptr_t> by_handle_;
};

}  // namespace brivel::cache
