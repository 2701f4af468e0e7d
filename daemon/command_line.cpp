/*
 * Parses the daemon's arguments in one pass covering its own long options, the help forms, the
 * framework switches name and display, and one command word. The first problem found becomes the
 * error. The name and display values are then read a second time through FindCmdLineSwitchValue,
 * which applies the framework's prefix and value rules.
 */
#include "daemon/command_line.h"

#include "base/text.h"

namespace brivel::host {
namespace {

bool IsSwitch(std::string_view a) { return !a.empty() && (a[0] == '-' || a[0] == '/'); }

}  // namespace

// Returns the first switch whose text after the lead character begins with name, ignoring case.
// For example, "-NameSecond" gives "Second" and "/name:A" gives "A". A bare "-name" takes the next
// argument unless that argument is a switch, in which case the value is an empty string.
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
    // For "-name -display X", the argument after -name is a switch, so the value for name is empty
    // and the default name stays.
    if (i + 1 < args.size() && !IsSwitch(args[i + 1])) return args[i + 1];
    return std::string();
  }
  return std::nullopt;
}

namespace {

// The framework switches: "-name", "/display:X", "-NameX", ...
bool IsFrameworkSwitch(std::string_view a, std::string_view name) {
  // Uses the same prefix rule as FindCmdLineSwitchValue, so both functions agree on which argument
  // is a framework switch.
  if (!IsSwitch(a) || (a.size() > 1 && a[1] == '-')) return false;
  const std::string_view body = a.substr(1);
  return body.size() >= name.size() && EqualsIgnoreCase(body.substr(0, name.size()), name);
}

// True when a framework switch takes the next argument as its value.
bool TakesNextValue(std::string_view a, std::string_view name) { return a.size() == name.size() + 1; }

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine c;
  // Keeps only the first error; later ones are dropped.
  auto fail = [&c](std::string why) {
    if (c.error.empty()) c.error = std::move(why);
  };
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--home") {
      // The next argument is taken as the folder whatever it starts with; only a missing or empty
      // argument is an error.
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        fail("--home needs a folder");
      } else {
        c.home = args[++i];
      }
    } else if (a.rfind("--home=", 0) == 0) {
      c.home = a.substr(7);
      if (c.home.empty()) fail("--home needs a folder");
    } else if (a == "--console") {
      c.console = true;
    } else if (a == "--demo") {
      c.demo = true;
    } else if (a == "--help" || a == "-h" || a == "-?" || a == "/?") {
      c.help = true;
    } else if (IsFrameworkSwitch(a, "name") || IsFrameworkSwitch(a, "display")) {
      // The value argument is skipped here so it is not read as the command. In "-name run", for
      // example, run becomes the name and the command stays empty.
      const std::string_view name = IsFrameworkSwitch(a, "name") ? "name" : "display";
      // A separate value is the next argument unless that is a switch.
      if (TakesNextValue(a, name) && i + 1 < args.size() && !IsSwitch(args[i + 1])) ++i;
    } else if (IsSwitch(a)) {
      fail("unknown switch '" + a + "'");
    } else if (c.command.empty()) {
      c.command = a;
    } else {
      fail("unexpected argument '" + a + "'");
    }
  }
  // An empty value leaves the default name in place and name_given false.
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
