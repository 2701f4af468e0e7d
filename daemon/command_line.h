// The daemon's command line.
//
//   brivelsvc run|install|uninstall|initdb|pause|continue [-name N] [-display D] [--home DIR] [--console]
//
// The switches name and display follow the service framework's rules: a
// switch begins with "-" or "/", its name matches without regard to case, and
// its value is appended to it (optionally after a colon) or is the next
// argument, provided that one does not begin with "-" or "/".
//
// Our own long options: --home DIR (or --home=DIR), --console, --demo
// (initdb), --help (also -h). Any other switch, and any argument after the
// command that is not a switch's value, is an error: a mistyped switch must
// not leave the service running with a folder nobody asked for.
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
  bool demo = false;  // --demo
  bool help = false;  // --help, -h
  std::string error;  // what is wrong with the command line; empty when nothing
};

// The value of switch `name` in `args` (args[0] is the program), or nullopt.
std::optional<std::string> FindCmdLineSwitchValue(const std::vector<std::string>& args, std::string_view name);

CommandLine ParseCommandLine(const std::vector<std::string>& args);

}  // namespace brivel::host
