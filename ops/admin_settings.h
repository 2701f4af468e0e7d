// The [ADMIN] section of SYSTEM.INI: where the operators' listener runs.
//
//   iAdminPort   default 42080; 0 turns the listener off
//   sAdminBind   default 127.0.0.1; an IPv4 or IPv6 address
//   sAdminToken  default empty; when set, every admin request but /livez
//                needs "Authorization: Bearer <token>"
//
// A bad value gives the default and one finding line that names the key, the
// value and what is used instead. Reentrant.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/ini_file.h"

namespace brivel::ops {

struct AdminSettings {
  static constexpr uint16_t kDefaultPort = 42080;
  static constexpr const char* kDefaultBind = "127.0.0.1";

  uint16_t port = kDefaultPort;
  std::string bind = kDefaultBind;
  std::string token;
};

AdminSettings ReadAdminSettings(const IniFile& ini, std::vector<std::string>& findings);

// True for a loopback address (127.0.0.0/8, ::1); false for anything else,
// including an address that does not parse.
bool IsLoopbackAddress(const std::string& address);

}  // namespace brivel::ops
