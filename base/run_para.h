// TRunPara: the run parameters of one installation, read from SYSTEM.INI.
//
// Read on the service thread at start-up (and again at each start-up
// attempt); read-only afterwards, so sharing a const reference is safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/currency.h"

namespace brivel {

struct TRunPara {
  std::string sDBServer;
  std::string sDBLoginName;
  std::string sDBLoginPW;
  std::string sDBDataName;
  std::string sDBackupPath;
  int32_t iDBTimeOut = 0;
  int32_t iHttpPort = 0;
  int32_t iSockPort = 0;
  int32_t iTimeout = 0;
  int32_t iComport = 0;
  std::string sBaudRate;
  uint8_t iWorkMode = 0;
  uint8_t iEnableUpLoadNormalPayDetail = 0;
  int32_t iPlat = 0;
  std::string url_dishs;
  std::string comid;
  std::string deskey;
  std::string signkey;
  std::string applyid;
  std::string Url_Prepose;
  std::string Url_ZorelPlat;
  std::string sDeviceSN;
  std::string sMerchId;
  uint8_t sEquipmentType = 0;
  int32_t iStoken = 0;
  Currency cMinBalace;
  Currency cPayDefiniteValue;
  int32_t iMealPayOnce = 0;
  int32_t iDelayPayTime = 0;
  int32_t iDelayClearTime = 0;
  int32_t iMultiTagMode = 0;
  int32_t iLogLevel = 0;
  int32_t iDishWeightMax = 0;
  std::string sDeviceSignkey;

  // Added settings of this port.
  int32_t iSslVerify = 0;  // [PLAT] iSslVerify: 1 verifies upstream TLS peers (default)
  std::string sCAFile;     // [PLAT] sCAFile: an extra CA bundle for upstream TLS
  std::string sComDevice;  // [COM] sDevice: the serial device; empty means /dev/ttyS<n-1>
  // [JOURNAL] iDurability: 0 an acknowledged job has reached the operating
  // system (survives a crash of the service), 1 it has reached the disk
  // (survives a power loss). iSyncInterval: ms between background disk syncs
  // at level 0 (what a power loss can take at most).
  int32_t iJournalDurability = 0;
  // [DEVICE] iMaxUnpaired: most terminals entered for pairing and not paired
  // yet (iPlat 0); a handshake of a further unknown serial enters nothing.
  int32_t iMaxUnpaired = 1000;
  // [DEVICE] iMaxClockSkew: seconds a device request's timestamp may differ
  // from the service's time; 0 (default) checks nothing (terminal clocks may
  // be wrong).
  int32_t iMaxClockSkew = 0;
  int32_t iJournalSyncInterval = 0;
  // [PORT] iHandshakeTimeOut: ms a terminal connection may stay open without
  // a successful handshake; 0 waits for ever. 1000 .. 3600000 otherwise.
  int32_t iHandshakeTimeOut = 30000;
  // [PORT] iSockMaxPerAddr / iHttpMaxPerAddr: most connections one source
  // address may hold on the terminal port / the HTTP port at once; 0 sets no
  // limit. The default, a quarter of either server's 4 096 slots, admits a
  // whole canteen of terminals behind one NAT router (or the back office
  // behind one reverse proxy) while three quarters stay for everyone else.
  int32_t iSockMaxPerAddr = 1024;
  int32_t iHttpMaxPerAddr = 1024;
  // [OTHER] iLogMaxTotalMB: the most MiB the files of the log folder take
  // together (oldest moved-aside files removed first); 0 is no cap.
  int32_t iLogMaxTotalMB = 0;
};

// [OTHER] iLogMaxTotalMB: default 1024 (1 GiB); 0 turns the cap off; other
// values are kept between kMinLogMaxTotalMB (the four logs' own files must
// fit: three of 20 MiB and one of 2 MiB) and kMaxLogMaxTotalMB.
inline constexpr int32_t kDefaultLogMaxTotalMB = 1024;
inline constexpr int32_t kMinLogMaxTotalMB = 64;
inline constexpr int32_t kMaxLogMaxTotalMB = 1048576;
class IniFile;
int32_t ReadLogMaxTotalMB(const IniFile& ini);

// The device API signing key every terminal ships with; kept as the default
// so installed terminals go on working, but start-up warns while it is in use.
inline constexpr const char* kDefaultDeviceSignkey = "Qm4TrX7wPz2LkV9c";

// The start-up warning while `para` signs the device API with
// kDefaultDeviceSignkey (the key masked); empty for a key of its own.
std::string DefaultDeviceKeyWarning(const TRunPara& para);

// The path of SYSTEM.INI in a program folder.
std::filesystem::path SystemIniPath(const std::filesystem::path& program_folder);

// Reads `ini_file` into `para` and returns true when the file exists; a missing
// file leaves `para` as it was. Logs the path and the run-parameter line.
bool ReadPara(const std::filesystem::path& ini_file, TRunPara& para);

}  // namespace brivel
