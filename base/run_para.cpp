/*
 * Loads the run parameters from SYSTEM.INI into a TRunPara: each key falls back to a built-in
 * default when absent, and many are then clamped into a working range. ReadPara is the entry
 * point, and the helpers read money values and the log size limit and build the warning about the
 * shipped device key. Which platform section is read depends on iPlat, so that key is read before
 * the platform URLs.
 */
#include "base/run_para.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "base/helpers.h"
#include "base/ini_file.h"
#include "base/log.h"

namespace brivel {
namespace {

Currency ReadCurrency(const IniFile& ini, const char* section, const char* key, Currency def) {
  // An absent key, an unparseable number or a value Currency can't hold all give the default.
  if (!ini.HasKey(section, key)) return def;
  const auto value = ParseIniFloat(ini.ReadString(section, key, ""));
  if (!value) return def;
  return Currency::TryFromDouble(*value).value_or(def);
}

template <typename T>
T Clamp(T v, T lo, T hi) {
  // Expects lo <= hi; a value outside is pinned to the nearer end, e.g. Clamp(70, 20, 60) is 60.
  return v < lo ? lo : (v > hi ? hi : v);
}

}  // namespace

std::string DefaultDeviceKeyWarning(const TRunPara& para) {
  // An empty result means no warning.
  if (para.sDeviceSignkey != kDefaultDeviceSignkey) return {};
  return "[DEVICE] sDeviceSignkey is the shipped default key " + MaskKey(para.sDeviceSignkey) +
         ": anyone who knows it can sign device requests; set a key of this installation in SYSTEM.INI and on its "
         "terminals";
}

std::filesystem::path SystemIniPath(const std::filesystem::path& program_folder) {
  return program_folder / "SYSTEM.INI";
}

int32_t ReadLogMaxTotalMB(const IniFile& ini) {
  const int32_t mb = ini.ReadInteger("OTHER", "iLogMaxTotalMB", kDefaultLogMaxTotalMB);
  // Zero or negative stays 0; a positive value is held between kMinLogMaxTotalMB and
  // kMaxLogMaxTotalMB.
  return mb <= 0 ? 0 : Clamp(mb, kMinLogMaxTotalMB, kMaxLogMaxTotalMB);
}

bool ReadPara(const std::filesystem::path& ini_file, TRunPara& p) {
  GSysLog().AddLog(llDebug, "读取配置参数-" + ini_file.string());
  std::error_code ec;
  // A missing file, or one IniFile can't open, returns false before p is touched.
  if (!std::filesystem::exists(ini_file, ec)) return false;
  const IniFile ini(ini_file);
  if (!ini.Exists()) return false;

  p.sDBServer = ini.ReadString("DB", "sDBServer", "(local)");
  p.sDBLoginName = ini.ReadString("DB", "sDBLoginName", "sa");
  p.sDBLoginPW = ini.ReadString("DB", "sDBLoginPW", "12");
  p.sDBDataName = ini.ReadString("DB", "sDBDataName", "Brivel");
  p.sDBackupPath = ini.ReadString("DB", "sDBackupPath", "D:\\");
  p.iDBTimeOut = ini.ReadInteger("DB", "iDBTimeOut", 15);
  p.iHttpPort = ini.ReadInteger("PORT", "iHttpPort", 42000);
  p.iSockPort = ini.ReadInteger("PORT", "iSockPort", 41589);
  p.iTimeout = ini.ReadInteger("PORT", "iTimeout", 12000);
  p.iHandshakeTimeOut = ini.ReadInteger("PORT", "iHandshakeTimeOut", 30000);
  // 0 is kept as its own value; any other timeout is held between 1000 and 3600000, so 500 becomes
  // 1000.
  if (p.iHandshakeTimeOut != 0) p.iHandshakeTimeOut = Clamp(p.iHandshakeTimeOut, 1000, 3600000);
  p.iSockMaxPerAddr = Clamp(ini.ReadInteger("PORT", "iSockMaxPerAddr", 1024), 0, 1000000);
  p.iHttpMaxPerAddr = Clamp(ini.ReadInteger("PORT", "iHttpMaxPerAddr", 1024), 0, 1000000);
  p.iComport = ini.ReadInteger("COM", "Comport", 0);
  p.sBaudRate = ini.ReadString("COM", "sBaudRate", "38400");
  p.sComDevice = ini.ReadString("COM", "sDevice", "");
  // Only the low byte is kept: 257 reads as 1.
  p.iWorkMode = static_cast<uint8_t>(ini.ReadInteger("MODE", "WorkMode", 1) & 0xFF);
  p.iEnableUpLoadNormalPayDetail =
      static_cast<uint8_t>(ini.ReadInteger("MODE", "EnableUpLoadNormalPayDetail", 0) & 0xFF);
  p.iPlat = ini.ReadInteger("PLAT", "iPlat", 1);
  p.iSslVerify = ini.ReadInteger("PLAT", "iSslVerify", 1);
  p.sCAFile = ini.ReadString("PLAT", "sCAFile", "");
  p.url_dishs = ini.ReadString("PLAT0", "url_dishs", "127.0.0.1");
  p.comid = ini.ReadString("PLAT0", "comid", "");
  p.deskey = ini.ReadString("PLAT0", "deskey", "");
  p.signkey = ini.ReadString("PLAT0", "signkey", "");
  p.applyid = ini.ReadString("PLAT0", "applyid", "");

  // iPlat 3 reads PLAT3, 2 reads PLAT2, and any other value reads PLAT1.
  if (p.iPlat == 3) {
    p.Url_ZorelPlat = ini.ReadString("PLAT3", "Url_ZorelPlat", "http://127.0.0.1:8071");
    p.sDeviceSN = ini.ReadString("PLAT3", "DeviceSN", "");
    p.sMerchId = ini.ReadString("PLAT3", "MerchId", "");
    p.sEquipmentType = static_cast<uint8_t>(ini.ReadInteger("PLAT3", "EquipmentType", 1) & 0xFF);
    // The type is 0 or 1; anything larger after the byte mask becomes 1.
    if (p.sEquipmentType > 1) p.sEquipmentType = 1;
  } else {
    const char* section = p.iPlat == 2 ? "PLAT2" : "PLAT1";
    p.Url_Prepose = ini.ReadString(section, "Url_Prepose", "http://127.0.0.1:5008");
    p.Url_ZorelPlat = ini.ReadString(section, "Url_ZorelPlat", "http://127.0.0.1:8071");
    p.sDeviceSN = ini.ReadString(section, "DeviceSN", "");
  }

  p.iStoken = ini.ReadInteger("OTHER", "iStoken", 30000);
  p.cMinBalace = ReadCurrency(ini, "OTHER", "cMinBalace", Currency());
  // Defaults to -1 when absent or unreadable, and unlike cMinBalace it is not clamped afterwards.
  p.cPayDefiniteValue = ReadCurrency(ini, "OTHER", "cPayDefiniteValue", Currency::FromInt(-1));
  p.iMealPayOnce = ini.ReadInteger("OTHER", "iMealPayOnce", 0);
  p.iDelayPayTime = ini.ReadInteger("OTHER", "iDelayPayTime", 10);
  p.iDelayClearTime = ini.ReadInteger("OTHER", "iDelayClearTime", 20);
  p.iMultiTagMode = ini.ReadInteger("OTHER", "iMultiTagMode", 1);
  p.iLogLevel = ini.ReadInteger("OTHER", "iLogLevel", 6);
  p.iDishWeightMax = ini.ReadInteger("OTHER", "iDishWeightMax", 1000);
  p.iLogMaxTotalMB = ReadLogMaxTotalMB(ini);

  // Clamps run after all the reads, so an out-of-range file value such as iDelayClearTime=5
  // becomes 20.
  p.cMinBalace = Clamp(p.cMinBalace, Currency(), Currency::FromInt(500));
  p.iDelayPayTime = Clamp(p.iDelayPayTime, 1, 60);
  p.iDelayClearTime = Clamp(p.iDelayClearTime, 20, 60);
  p.iDishWeightMax = Clamp(p.iDishWeightMax, 500, 30000);

  // Defaults to the same constant DefaultDeviceKeyWarning compares against.
  p.sDeviceSignkey = ini.ReadString("DEVICE", "sDeviceSignkey", kDefaultDeviceSignkey);

  // A negative skew reads as 0; there is no upper bound.
  p.iMaxClockSkew = std::max(0, ini.ReadInteger("DEVICE", "iMaxClockSkew", 0));
  p.iMaxUnpaired = Clamp(ini.ReadInteger("DEVICE", "iMaxUnpaired", 1000), 0, 65535);
  // Only 0 or 1.
  p.iJournalDurability = Clamp(ini.ReadInteger("JOURNAL", "iDurability", 0), 0, 1);
  p.iJournalSyncInterval = Clamp(ini.ReadInteger("JOURNAL", "iSyncInterval", 1000), 10, 60000);

  GSysLog().AddLog(llDebug, fmt::format("运行参数 - MODE: [{}] [{}] ; PLAT: [{}]; LogLevel: [{}]", p.iWorkMode,
                                        p.iEnableUpLoadNormalPayDetail, p.iPlat, p.iLogLevel));
  return true;
}

}  // namespace brivel
