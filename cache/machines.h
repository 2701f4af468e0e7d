// TMachines: the dining-table terminals (weighing stations) — serial, terminal
// number, device code, group and load limits — read from the view
// V_B_PosBinds and registered in T_B_DeviceDentified, T_B_Match and
// T_B_DeviceParameter; plus each terminal's HTTP token and TCP connection.
//
// Lookups by serial, terminal number, device code and token are O(1) and
// return copies (first terminal in container order). Every load replaces the
// whole register, so tokens are gone after it and terminals handshake again.
//
// Thread safety: every operation takes the register's lock except
// GetDevicesList, which copies the register under the lock and then calls
// into the DeviceListSource without holding it. Lock order: a caller holding
// the Tslives lock may call in here (KickOut); nothing here calls Tslives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cache/device_list_source.h"
#include "cache/terminal_register.h"

namespace brivel::cache {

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

class TMachines : public TerminalRegister<TMachineItem> {
 public:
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
  // Type 99 empties all three terminal tables; another type empties the
  // device entries and parameters and the registrations of that type. The
  // container is not changed.
  bool DeleteALL(int type);
  // Removes the cached terminals of that type (the upstream terminal fetch
  // does this after DeleteALL).
  void RemoveByType(uint8_t type);

  // The device list for the groups in `AList` (JSON, compacted, into `sOut`).
  bool GetDevicesList(std::string& sOut, const std::vector<std::string>& AList, const DeviceListSource& source) const;

 private:
  KeyIndex<TMachineItem> by_device_code_;
};

}  // namespace brivel::cache
