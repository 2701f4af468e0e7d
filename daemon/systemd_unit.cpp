#include "daemon/systemd_unit.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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
  // The service says READY=1 once it serves, and WATCHDOG=1 from its main
  // loop, so a hung loop is restarted.
  text += "Type=notify\n";
  text += "NotifyAccess=main\n";
  text += "WatchdogSec=30s\n";
  // Start-up waits for the database as long as it takes (the loop retries),
  // so the manager must not give up on READY=1.
  text += "TimeoutStartSec=infinity\n";
  text += "ExecStart=" + exec + "\n";
  text += "KillSignal=SIGTERM\n";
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

std::vector<std::string> SignalUnitCommand(const CommandLine& cmd, bool pause) {
  return {"systemctl", "kill", "-s", pause ? "SIGUSR1" : "SIGUSR2", "--kill-who=main", cmd.name + ".service"};
}

bool SignalUnit(const CommandLine& cmd, bool pause, std::string& err) {
  if (!SafeUnitName(cmd.name)) {
    err = "invalid service name: " + cmd.name;
    return false;
  }
  const std::vector<std::string> args = SignalUnitCommand(cmd, pause);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (pid < 0) {
    err = "cannot start systemctl";
    return false;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    err = "systemctl kill failed for " + cmd.name + ".service";
    return false;
  }
  return true;
}

}  // namespace brivel::host
