/*
 * Parses the [ADMIN] keys into AdminSettings, keeping each default it cannot replace and adding
 * one finding per rejected value; IsLoopbackAddress reuses the same address parser.
 */
#include "ops/admin_settings.h"

#include <boost/asio/ip/address.hpp>

namespace brivel::ops {

AdminSettings ReadAdminSettings(const IniFile& ini, std::vector<std::string>& findings) {
  AdminSettings s;
  if (ini.HasKey("ADMIN", "iAdminPort")) {
    const std::string text = ini.ReadString("ADMIN", "iAdminPort", "");
    const auto v = ParseIniInteger(text);
    // A value such as 70000 or -1 keeps kDefaultPort and adds a finding.
    if (!v || *v < 0 || *v > 65535) {
      findings.push_back("[ADMIN] iAdminPort=" + text + " is not a port number (0..65535); using " +
                         std::to_string(AdminSettings::kDefaultPort));
    } else {
      s.port = static_cast<uint16_t>(*v);
    }
  }
  const std::string bind = ini.ReadString("ADMIN", "sAdminBind", AdminSettings::kDefaultBind);
  boost::system::error_code ec;
  // Parsed only to validate; bind keeps the text exactly as written.
  boost::asio::ip::make_address(bind, ec);
  if (ec) {
    findings.push_back("[ADMIN] sAdminBind=" + bind + " is not an IP address; using " + AdminSettings::kDefaultBind);
  } else {
    s.bind = bind;
  }
  s.token = ini.ReadString("ADMIN", "sAdminToken", "");
  return s;
}

bool IsLoopbackAddress(const std::string& address) {
  boost::system::error_code ec;
  const auto a = boost::asio::ip::make_address(address, ec);
  return !ec && a.is_loopback();
}

}  // namespace brivel::ops
