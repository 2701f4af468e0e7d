// The daemon's command line.
//
//   brivelsvc run|install|uninstall|initdb|pause|continue [-name N] [-display D] [--home DIR] [--console]
//
// The switches name and display follow the service framework's rules: a
// switch begins with "-" or "/", its name matches without regard to case, and
// its value is appended to it (optionally after a colon) or is the next
// argument, provided that one does not begin with "-" or "/".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brivel::host {

inline constexpr const char* kDefaultServiceName = "BrivelService";
inline constexpr const char* kDefaultDisplayName = "BrivelSvc";

struct CommandLine {
  std::string command;  // run, install, uninstall, initdb, pause, continue
  std::string name = kDefaultServiceName;
  std::string display = kDefaultDisplayName;
  bool name_given = false;
  bool display_given = false;
  std::string home;  // --home DIR, empty when absent
  bool console = false;
};

// The value of switch `name` in `args` (args[0] is the program), or nullopt.
std::optional<std::string> FindCmdLineSwitchValue(const std::vector<std::string>& args, std::string_view name);

CommandLine ParseCommandLine(const std::vector<std::string>& args);

}  // namespace brivel::host
