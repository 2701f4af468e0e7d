// TMachines: the dining-table terminals (weighing stations) — serial, terminal
// number, device code, group and load limits — read from the view
// V_B_PosBinds and registered in T_B_DeviceDentified, T_B_Match and
// T_B_DeviceParameter; plus each terminal's HTTP token and TCP connection.
//
// Lookups by serial, terminal number, device code and token are O(1) and
// return copies (first terminal in container order). Every load replaces the
// whole register, so tokens are gone after it and terminals handshake again.
//
// The device list is kept per group list (at most kKeptDeviceLists of them)
// and handed out again while nothing it shows can have changed: the
// register's version, the source's ListVersion, and the moment the first
// device shown on line would leave the on-line window (device_list_source.h).
// A call never answers older facts than a fresh build at the same moment.
//
// Thread safety: every operation takes the register's lock except
// DevicesList / GetDevicesList, which copy the register under the lock and
// then call into the DeviceListSource without holding it (the kept lists have
// a lock of their own, taken before either). InsertItemToDB and
// UpdateItemToDB change the register under the lock and run their statements
// after releasing it, so a lookup never waits for the database (the terminal
// link and the device API look up on the I/O threads). Lock order: a caller holding
// the Tslives lock may call in here (KickOut); nothing here calls Tslives.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/date_time.h"
#include "base/json_text.h"
#include "cache/device_list_source.h"
#include "cache/terminal_register.h"

namespace brivel {
class TConnLink;
struct TRunPara;
}  // namespace brivel

namespace brivel::cache {

class TGroups;

struct TMachineItem {
  int Fkey = 0;             // -1 for terminals created from upstream data
  std::string FSnNum;       // serial number
  std::string FPosId;       // terminal number (decimal text)
  std::string FdeviceCode;  // key of arrangements and current dishes; "-1" until paired
  std::string FdeviceName;
  std::string FGroupCode;  // a TGroups id as text
  std::string FGroupName;
  uint8_t FMType = 99;   // terminal type; 99 when the view has no FType column
  ConnRef FIocpContext;  // set by the terminal link; not owned
  float FminLoad = 500;
  float FmaxLoad = 40000;
  float FearlyLoad = 5000;
  std::string FHttpToken;  // issued at the HTTP handshake; memory only
};

// The device list of one group list in the forms its readers use.
struct DevicesListText {
  std::string json;  // compact JSON (GetDevicesList)
  // Its canonical text, as the signed answer carries it; nullopt when the
  // JSON is no text a reader accepts (invalid UTF-8 from the database).
  std::optional<CanonicalPiece> canonical;
};

class TMachines : public TerminalRegister<TMachineItem> {
 public:
  static constexpr size_t kKeptDeviceLists = 4;

  TMachines();

  // " select * from [V_B_PosBinds] order by FGroupCode,FdeviceCode ".
  bool LoadFromDB();

  std::optional<TMachineItem> LocateItemByDevicecode(const std::string& Devicecode) const;
  std::optional<TMachineItem> locatebydeviceCode(const std::string& deviceCode) const {
    return LocateItemByDevicecode(deviceCode);
  }
  // Device code of the first terminal with that number, or empty.
  std::string LocateDevicecode(const std::string& posid) const;
  // Group code of the first terminal with that device code, or empty.
  std::string LocateGroupCodeByDeviceCode(const std::string& code) const;
  // Fills `sList` with the terminal number of every terminal of the device,
  // in container order. False for an empty code or without a list.
  bool LocatePosidsBydeviceCode(const std::string& deviceCode, std::vector<std::string>* sList) const;

  // First free terminal number: type 0 from 10001, type 1 from 1, up to 65535;
  // empty for other types or when every number is taken.
  std::string GetNewID(int type) const;
  // Terminals entered for pairing and not paired yet (device code not a
  // number of 1 or more).
  size_t CountUnpaired() const;

  // Appends a copy of `Aitem` and registers it; with `_iPlat` 1 also its
  // device entry and load limits. The copy stays cached when a statement fails.
  bool InsertItemToDB(const TMachineItem& Aitem, int _iPlat);
  // Re-registers the terminal with `AItem`'s serial: the cached one takes
  // `AItem`'s values; the registration row takes its terminal number, type
  // and device code.
  bool UpdateItemToDB(const TMachineItem& AItem);
  // Type 99 empties all three terminal tables; another type deletes the
  // registrations of that type with their device entries and parameters
  // (terminals of other types keep theirs), in one transaction. The
  // container is not changed.
  bool DeleteALL(int type);
  // Removes the cached terminals of that type (the upstream terminal fetch
  // does this after DeleteALL).
  void RemoveByType(uint8_t type);

  // What a dining table's handshake does with a serial that has no paired
  // terminal (unknown, or known without a terminal number), under the
  // upstream mode `iPlat` and the platform's own table type
  // `platform_equipment_type`: with iPlat 1, and with iPlat 3 for the
  // platform's type, the table must be bound on the platform (nothing
  // entered); with iPlat 0 and 3 otherwise it is entered for pairing
  // (RegisterForPairing); any other iPlat ignores it. Both handshakes (the
  // terminal link's and the device API's) decide here.
  // kRefused: an unknown serial while max_unpaired terminals already wait for
  // pairing (made-up serials must not fill the register and use up numbers).
  enum class Pairing { kEntered, kBindOnPlatform, kIgnored, kRefused };
  Pairing PairUnknownTable(int iPlat, int platform_equipment_type, const std::optional<TMachineItem>& known,
                           const std::string& sn, uint8_t equipment_type, size_t max_unpaired = SIZE_MAX);
  // Enters a dining table for pairing: a new terminal number of its type and,
  // for a known one, device code "-1"; an administrator then pairs it. A
  // serial that is empty enters nothing: such a row could never be paired
  // and would only use up a terminal number.
  bool RegisterForPairing(const std::optional<TMachineItem>& known, const std::string& sn, uint8_t equipment_type,
                          size_t max_unpaired = SIZE_MAX);

  // The device list for the groups in `AList` (JSON, compacted, into `sOut`).
  bool GetDevicesList(std::string& sOut, const std::vector<std::string>& AList, const DeviceListSource& source) const;
  // The same, kept or built now; null when it could not be built.
  std::shared_ptr<const DevicesListText> DevicesList(const std::vector<std::string>& AList,
                                                     const DeviceListSource& source) const;

  // The prepose server's weighing terminals ("getBuffets"; they replace every
  // terminal, as type 1 of group "1"), and the stand-alone platform's
  // terminals of `type` ("getBuffets", elements whose "delFlag" is "0"; the
  // group is the `groups` id of "bufferTypeId", else "1"); terminals of other
  // types stay. An element needs a device code (a number), a serial and a
  // name. A known serial keeps its terminal number; new serials get the
  // first free numbers (GetNewID). A terminal whose serial, number and
  // device code did not change keeps its HTTP token and TCP connection. The
  // whole answer is read before tables and container are replaced together;
  // a failed fetch changes nothing and gives false (upstream_fetch.h).
  // Platform thread only.
  bool GetFromHttpPrepose(TConnLink& link, const TRunPara& para);
  bool GetFromHttpPreposeAloneSystem(TConnLink& link, const TRunPara& para, int type, const TGroups& groups);

 private:
  // Replaces the terminals of `scope` (99: all) with `fresh`, numbering new
  // serials from GetNewID(`id_type`). `what` names the fetch in the log.
  bool ReplaceFromUpstream(std::vector<TMachineItem> fresh, int scope, int id_type, std::string_view what);
  KeyIndex<TMachineItem> by_device_code_;

  struct KeptList {
    const DeviceListSource* source = nullptr;
    std::vector<std::string> groups;
    uint64_t register_version = 0;
    uint64_t source_version = 0;
    DateTime built_at;
    DateTime valid_until;  // the last moment at which no device shown on line has left the window
    uint64_t last_use = 0;
    std::shared_ptr<const DevicesListText> text;
  };
  // Guarded by lists_mu_, which is held while a list is built, so callers
  // asking at the same time wait for one build instead of each building.
  mutable std::mutex lists_mu_;
  mutable std::vector<KeptList> kept_lists_;
  mutable uint64_t list_uses_ = 0;
};

}  // namespace brivel::cache
