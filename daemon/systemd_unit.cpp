#include "daemon/systemd_unit.h"

#include <fstream>
#include <system_error>

namespace brivel::host {
namespace {

// systemd splits ExecStart= on blanks and reads quotes and backslashes.
std::string Quote(const std::string& arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '\\') out.push_back('\\');
    if (c == '%') out.push_back('%');  // specifiers
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string OneLine(std::string s) {
  for (char& c : s) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return s;
}

bool SafeUnitName(const std::string& name) {
  if (name.empty() || name.size() > 200) return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.' || c == '@';
    if (!ok) return false;
  }
  return name != "." && name != "..";
}

}  // namespace

std::string SystemdUnitText(const CommandLine& cmd, const std::filesystem::path& exe) {
  std::string exec = Quote(exe.string()) + " run -name " + Quote(cmd.name) + " -display " + Quote(cmd.display);
  if (!cmd.home.empty()) {
    std::error_code ec;
    exec += " --home " + Quote(std::filesystem::absolute(cmd.home, ec).string());
  }
  std::string text;
  text += "[Unit]\n";
  text += "Description=" + OneLine(cmd.display) + " - " + kServiceDescription + "\n";
  text += "After=network.target\n\n";
  text += "[Service]\n";
  text += "Type=simple\n";
  text += "ExecStart=" + exec + "\n";
  text += "KillSignal=SIGTERM\n";
  // Every terminal and client connection is a descriptor; the default of
  // 1 024 lets a few hundred idle connections lock the ports.
  text += "LimitNOFILE=65536\n";
  text += "Restart=on-failure\n\n";
  text += "[Install]\n";
  text += "WantedBy=multi-user.target\n";
  return text;
}

bool InstallUnit(const CommandLine& cmd, const std::filesystem::path& exe, const std::filesystem::path& unit_dir,
                 std::string& err) {
  // The name becomes a file name: refuse anything that could leave the folder.
  if (!SafeUnitName(cmd.name)) {
    err = "invalid service name: " + cmd.name;
    return false;
  }
  const auto file = unit_dir / (cmd.name + ".service");
  const auto tmp = unit_dir / (cmd.name + ".service.tmp");
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) {
      err = "cannot write " + tmp.string();
      return false;
    }
    out << SystemdUnitText(cmd, exe);
    if (!out.flush()) {
      err = "cannot write " + tmp.string();
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(tmp, file, ec);
  if (ec) {
    err = "cannot write " + file.string() + ": " + ec.message();
    return false;
  }
  return true;
}

bool UninstallUnit(const CommandLine& cmd, const std::filesystem::path& unit_dir, std::string& err) {
  if (!SafeUnitName(cmd.name)) {
    err = "invalid service name: " + cmd.name;
    return false;
  }
  std::error_code ec;
  std::filesystem::remove(unit_dir / (cmd.name + ".service"), ec);
  if (ec) {
    err = ec.message();
    return false;
  }
  return true;
}

}  // namespace brivel::host
