#include "daemon/command_line.h"

#include "base/text.h"

namespace brivel::host {
namespace {

bool IsSwitch(std::string_view a) { return !a.empty() && (a[0] == '-' || a[0] == '/'); }

}  // namespace

std::optional<std::string> FindCmdLineSwitchValue(const std::vector<std::string>& args, std::string_view name) {
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (!IsSwitch(a)) continue;
    // "--home" style long options are ours, not framework switches.
    if (a.size() > 1 && a[1] == '-') continue;
    const std::string_view body = a.substr(1);
    if (body.size() < name.size() || !EqualsIgnoreCase(body.substr(0, name.size()), name)) continue;
    std::string_view rest = body.substr(name.size());
    if (!rest.empty()) {
      if (rest[0] == ':') rest.remove_prefix(1);
      return std::string(rest);
    }
    if (i + 1 < args.size() && !IsSwitch(args[i + 1])) return args[i + 1];
    return std::string();
  }
  return std::nullopt;
}

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine c;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--home" && i + 1 < args.size()) {
      c.home = args[++i];
    } else if (a.rfind("--home=", 0) == 0) {
      c.home = a.substr(7);
    } else if (a == "--console") {
      c.console = true;
    } else if (c.command.empty() && !IsSwitch(a)) {
      // A switch's separate value is not the command.
      const std::string& prev = args[i - 1];
      const bool is_switch_value =
          i > 1 && IsSwitch(prev) && prev.size() > 1 && prev[1] != '-' &&
          (EqualsIgnoreCase(prev.substr(1), "name") || EqualsIgnoreCase(prev.substr(1), "display"));
      if (!is_switch_value) c.command = a;
    }
  }
  if (auto n = FindCmdLineSwitchValue(args, "name"); n && !n->empty()) {
    c.name = *n;
    c.name_given = true;
  }
  if (auto d = FindCmdLineSwitchValue(args, "display"); d && !d->empty()) {
    c.display = *d;
    c.display_given = true;
  }
  return c;
}

}  // namespace brivel::host
