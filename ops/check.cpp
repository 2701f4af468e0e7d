/*
 * Implements `brivelsvc check`. CheckInstallation reads SYSTEM.INI and then runs the checks in
 * order: integer and money limits, the admin settings, the database and its tables, then the three
 * listening ports. Each check appends its lines to one list. The limit table records whether the
 * service clamps a value, so each line can state the value actually used. Database checks build a
 * pool of their own rather than using the service's.
 */
#include "ops/check.h"

#include <boost/asio.hpp>
#include <optional>
#include <system_error>

#include "base/ini_file.h"
#include "base/run_para.h"
#include "db/pool.h"
#include "ops/admin_settings.h"

namespace brivel::ops {
namespace {

struct IntLimit {
  const char* section;
  const char* key;
  int32_t def;
  int32_t lo;
  int32_t hi;
  bool clamped;  // the service clamps into the limits; otherwise it uses the value as read
};

// The run parameters with limits, and what the service does with a value outside them.
constexpr IntLimit kIntLimits[] = {
    {"PORT", "iHttpPort", 42000, 1, 65535, false},
    {"PORT", "iSockPort", 41589, 1, 65535, false},
    {"PORT", "iTimeout", 12000, 1000, 3600000, false},
    {"MODE", "WorkMode", 1, 1, 3, false},
    {"PLAT", "iPlat", 1, 0, 3, false},
    {"PLAT", "iSslVerify", 1, 0, 1, false},
    {"DB", "iDBTimeOut", 15, 1, 3600, false},
    {"OTHER", "iStoken", 30000, 1000, 86400000, false},
    {"OTHER", "iMealPayOnce", 0, 0, 1, false},
    {"OTHER", "iDelayPayTime", 10, 1, 60, true},
    {"OTHER", "iDelayClearTime", 20, 20, 60, true},
    {"OTHER", "iMultiTagMode", 1, 0, 1, false},
    {"OTHER", "iLogLevel", 6, 0, 7, false},
    {"OTHER", "iDishWeightMax", 1000, 500, 30000, true},
    {"OTHER", "iLogMaxTotalMB", 1024, 0, 1048576, true},  // 1 .. 63 read as 64
    {"DB1", "iMaxPoolSize", 30, 1, 1000, false},
};

std::string Key(const char* section, const char* key) { return std::string("[") + section + "] " + key; }

void CheckInts(const IniFile& ini, std::vector<std::string>& out) {
  for (const auto& l : kIntLimits) {
    if (!ini.HasKey(l.section, l.key)) continue;
    const std::string text = ini.ReadString(l.section, l.key, "");
    const auto v = ParseIniInteger(text);
    if (!v) {
      out.push_back(Key(l.section, l.key) + "=" + text + " is not a number; the service uses " + std::to_string(l.def));
    } else if (*v < l.lo || *v > l.hi) {
      // iDelayPayTime=90 (1..60, clamped) reports 60; iHttpPort=70000 (not clamped) reports 70000
      // itself.
      const int32_t used = l.clamped ? (*v < l.lo ? l.lo : l.hi) : *v;
      out.push_back(Key(l.section, l.key) + "=" + text + " is outside " + std::to_string(l.lo) + ".." +
                    std::to_string(l.hi) + "; the service uses " + std::to_string(used));
    }
  }
  // Both money keys must parse; only cMinBalace has a range, so -5 reports 0 and 600 reports 500.
  for (const char* key : {"cMinBalace", "cPayDefiniteValue"}) {
    if (!ini.HasKey("OTHER", key)) continue;
    const std::string text = ini.ReadString("OTHER", key, "");
    const auto v = ParseIniFloat(text);
    if (!v) {
      out.push_back(Key("OTHER", key) + "=" + text + " is not a number; the service uses its default");
    } else if (std::string_view(key) == "cMinBalace" && (*v < 0 || *v > 500)) {
      out.push_back(Key("OTHER", key) + "=" + text + " is outside 0..500; the service uses " + (*v < 0 ? "0" : "500"));
    }
  }
}

void CheckDatabase(const std::filesystem::path& home, std::vector<std::string>& out) {
  const db::TDBConfig config = db::ReadDBConfig(SystemIniPath(home), db::iDBChlServer);
  // For SQLite the file is checked first, so a missing file gives the initdb hint instead of a
  // no-answer line. A relative name is resolved against the program folder.
  if (config.DriverID == "SQLite") {
    const std::filesystem::path file = std::filesystem::path(config.Database).is_absolute()
                                           ? std::filesystem::path(config.Database)
                                           : home / config.Database;
    std::error_code ec;
    if (config.Database.empty() || !std::filesystem::exists(file, ec)) {
      out.push_back("[DB1] sDataName: the database file " + file.string() +
                    " does not exist (create it with: brivelsvc initdb)");
      return;
    }
  }
  db::PoolTuning tuning;
  // Waits at most 5 s for a connection and starts no cleanup thread for this short-lived pool.
  tuning.acquire_wait_ms = 5000;
  tuning.run_cleanup_thread = false;
  db::TSQLConnPool pool(config, db::MakeConnectionFactory(config, home), tuning);
  // An empty result counts as no answer, and the table checks are skipped.
  if (pool.SQLQuery("select 1", {}, false, 0, 0).empty()) {
    out.push_back("[DB1] the " + config.DriverID + " database does not answer (" + config.Server +
                  (config.Database.empty() ? "" : ", " + config.Database) + ")");
    return;
  }
  for (const auto& table : RequiredTables()) {
    // The false condition reads no rows; any table whose query comes back empty is reported as
    // missing.
    if (pool.SQLQuery("select * from [" + table + "] where 1 = 0", {}, false, 0, 0).empty()) {
      out.push_back("database: table or view " + table + " is missing");
    }
  }
}

// Actually opens, binds and listens on the endpoint, releasing it when the acceptor goes out of
// scope. Any failed step, or an unparsable address, reports the port as taken.
bool PortFree(const std::string& address, int port) {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor acceptor(ioc);
  boost::system::error_code ec;
  const auto addr = boost::asio::ip::make_address(address, ec);
  if (ec) return false;
  const boost::asio::ip::tcp::endpoint ep(addr, static_cast<uint16_t>(port));
  acceptor.open(ep.protocol(), ec);
  // reuse_address lets a port still in TIME_WAIT count as free.
  if (!ec) acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(ep, ec);
  if (!ec) acceptor.listen(boost::asio::socket_base::max_listen_connections, ec);
  return !ec;
}

// HTTP and TCP are tried on every IPv4 interface, the admin port on its configured bind; admin
// port 0 is skipped by the range test.
void CheckPorts(const IniFile& ini, const AdminSettings& admin, std::vector<std::string>& out) {
  struct {
    const char* what;
    std::string address;
    int port;
  } ports[] = {
      {"[PORT] iHttpPort", "0.0.0.0", ini.ReadInteger("PORT", "iHttpPort", 42000)},
      {"[PORT] iSockPort", "0.0.0.0", ini.ReadInteger("PORT", "iSockPort", 41589)},
      {"[ADMIN] iAdminPort", admin.bind, admin.port},
  };
  for (const auto& p : ports) {
    if (p.port <= 0 || p.port > 65535) continue;  // reported with the values
    if (!PortFree(p.address, p.port)) {
      out.push_back(std::string(p.what) + ": port " + std::to_string(p.port) + " on " + p.address +
                    " is in use or cannot be opened");
    }
  }
}

}  // namespace

// A function-local static, built once on first call; it lists views as well as tables.
const std::vector<std::string>& RequiredTables() {
  static const std::vector<std::string> tables = {
      "T_B_MAXID",
      "T_B_OrderSeq",
      "T_B_Dish",
      "T_B_DISH_CLASS",
      "T_B_DISH_Nut",
      "T_B_MealSet",
      "T_B_Dish_AR",
      "T_B_DefaultWares",
      "T_B_DeviceDentified",
      "T_B_Match",
      "T_B_DeviceParameter",
      "T_B_Pos",
      "T_B_Group",
      "T_B_RfidTag",
      "T_B_RfidTagClass",
      "T_B_RfidTagClassPre",
      "T_B_RfidLink",
      "T_B_RfidBoard",
      "t_s_tag_manager",
      "t_s_user_base",
      "t_s_user_active",
      "t_s_order_active",
      "t_s_order_detail",
      "t_s_order_pay",
      "t_s_order_active_his",
      "t_s_order_detail_his",
      "t_s_order_pay_his",
      "T_C_DetailRec",
      "T_C_TotalRec",
      "T_C_Event",
      "T_C_Alert",
      "T_B_Client",
      "T_B_LOG",
      "V_B_PosBinds",
  };
  return tables;
}

std::vector<std::string> CheckInstallation(const std::filesystem::path& program_folder) {
  std::vector<std::string> out;
  const auto ini_path = SystemIniPath(program_folder);
  const IniFile ini(ini_path);
  // A missing file is reported, but the checks go on with each reader's defaults.
  if (!ini.Exists()) {
    out.push_back(ini_path.string() + " cannot be read; the service would run on built-in defaults");
  }
  CheckInts(ini, out);
  const AdminSettings admin = ReadAdminSettings(ini, out);
  // The same rule Start warns about; with port 0 the listener is off and nothing is reported.
  if (admin.port != 0 && admin.token.empty() && !IsLoopbackAddress(admin.bind)) {
    out.push_back("[ADMIN] sAdminBind=" + admin.bind + " is not a loopback address and sAdminToken is empty");
  }
  CheckDatabase(program_folder, out);
  CheckPorts(ini, admin, out);
  return out;
}

}  // namespace brivel::ops
