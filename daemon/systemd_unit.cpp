/*
 * Builds and installs the systemd unit file for the service, and signals the running unit.
 * SystemdUnitText assembles an ExecStart line from quoted arguments and a confined service section
 * whose only writable path is the program folder. InstallUnit writes that text to a temporary file
 * and renames it into place, with FolderOwner choosing the User= line. UninstallUnit deletes the
 * file, and SignalUnit runs systemctl kill in a child process. Each of these three checks the name
 * with SafeUnitName before it forms any path or command.
 */
#include "daemon/systemd_unit.h"

#include <cerrno>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>
#include <system_error>

namespace brivel::host {
namespace {

// systemd splits ExecStart= on blanks and reads quotes and backslashes.
std::string Quote(const std::string& arg) {
  // Wraps the argument in double quotes, puts a backslash before each quote and backslash, and
  // doubles each percent sign so systemd does not expand it as a specifier; for example 50%"x
  // becomes "50%%\"x".
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '\\') out.push_back('\\');
    if (c == '%') out.push_back('%');  // specifiers
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// Turns line breaks into blanks, so a value cannot end its line in the unit file and start a new
// directive.
std::string OneLine(std::string s) {
  for (char& c : s) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return s;
}

// Accepts 1 to 200 characters drawn from letters, digits, '-', '_', '.' and '@'; with no '/'
// allowed and "." and ".." refused, the name cannot point outside the unit folder.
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

std::string FolderOwner(const std::filesystem::path& folder) {
  struct stat st {};
  // Returns empty both when stat fails and when uid 0 owns the folder, so the unit then has no
  // User= line and runs as root.
  if (::stat(folder.c_str(), &st) != 0 || st.st_uid == 0) return {};
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buf[4096];
  // A failed lookup, or a uid with no passwd entry, also gives empty.
  if (getpwuid_r(st.st_uid, &pw, buf, sizeof buf, &found) != 0 || found == nullptr) return {};
  return pw.pw_name;
}

std::string SystemdUnitText(const CommandLine& cmd, const std::filesystem::path& exe, const std::string& user,
                            const std::filesystem::path& home) {
  // Each argument is quoted, so a name or path with blanks stays one argument when systemd splits
  // the line.
  std::string exec = Quote(exe.string()) + " run -name " + Quote(cmd.name) + " -display " + Quote(cmd.display);
  std::error_code ec;
  std::filesystem::path folder = home;
  if (!cmd.home.empty()) {
    const std::string abs = std::filesystem::absolute(cmd.home, ec).string();
    exec += " --home " + Quote(abs);
    // A non-empty `home` argument still decides the writable folder; the absolute --home is only
    // its fallback, and the folder of exe comes last.
    if (folder.empty()) folder = abs;
  }
  if (folder.empty()) folder = exe.parent_path();
  const std::string f = folder.lexically_normal().string();
  // Compared by prefix on the normalized path; a folder under these would be hidden entirely by
  // ProtectHome=yes, so home is made read-only instead and ReadWritePaths reopens the folder
  // itself.
  const bool in_home = f.rfind("/home/", 0) == 0 || f.rfind("/root/", 0) == 0 || f.rfind("/run/user/", 0) == 0;
  std::string text;
  text += "[Unit]\n";
  text += "Description=" + OneLine(cmd.display) + " - " + kServiceDescription + "\n";
  text += "Wants=network-online.target\n";
  text += "After=network-online.target\n\n";
  text += "[Service]\n";
  // The service says READY=1 once it serves, and WATCHDOG=1 from its main
  // loop, so a hung loop is restarted.
  text += "Type=notify\n";
  text += "NotifyAccess=main\n";
  text += "WatchdogSec=30s\n";
  // Start-up waits for the database as long as it takes (the loop retries),
  // so the manager must not give up on READY=1.
  text += "TimeoutStartSec=infinity\n";
    if (!user.empty()) {
    text += "User=" + OneLine(user) + "\n";  // and its primary group
  }
  text += "ExecStart=" + exec + "\n";
  text += "KillSignal=SIGTERM\n";
  // Every terminal and client connection is a descriptor; the default of
  // 1 024 lets a few hundred idle connections lock the ports.
  text += "LimitNOFILE=65536\n";
  text += "Restart=on-failure\n";
  text += "RestartSec=2\n";
  text += "UMask=0027\n";
  // Confinement: read-only everywhere but the program folder.
  text += "ReadWritePaths=" + Quote(f) + "\n";
  text += "ProtectSystem=strict\n";
  text += std::string("ProtectHome=") + (in_home ? "read-only" : "yes") + "\n";
  text += "PrivateTmp=yes\n";
  text += "PrivateDevices=yes\n";  // the serial link stays closed at start-up
  text += "NoNewPrivileges=yes\n";
  text += "CapabilityBoundingSet=\n";
  text += "AmbientCapabilities=\n";
  text += "ProtectKernelTunables=yes\n";
  text += "ProtectKernelModules=yes\n";
  text += "ProtectKernelLogs=yes\n";
  text += "ProtectControlGroups=yes\n";
  text += "ProtectClock=yes\n";
  text += "ProtectHostname=yes\n";
  text += "ProtectProc=invisible\n";
  text += "ProcSubset=pid\n";
  text += "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX\n";
  text += "RestrictNamespaces=yes\n";
  text += "RestrictRealtime=yes\n";
  text += "RestrictSUIDSGID=yes\n";
  text += "LockPersonality=yes\n";
  text += "MemoryDenyWriteExecute=yes\n";
  text += "RemoveIPC=yes\n";
  text += "KeyringMode=private\n";
  text += "SystemCallArchitectures=native\n";
  text += "SystemCallFilter=@system-service\n";
  text += "SystemCallFilter=~@privileged\n";
  text += "SystemCallErrorNumber=EPERM\n\n";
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
  // Writing a .tmp sibling and then renaming it replaces an existing unit in one step, so a failed
  // write never leaves a half-written unit file.
  const auto file = unit_dir / (cmd.name + ".service");
  const auto tmp = unit_dir / (cmd.name + ".service.tmp");
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) {
      err = "cannot write " + tmp.string();
      return false;
    }
    // The owner comes from --home as given, or from the folder of exe; no home is passed on, so
    // SystemdUnitText works out the writable folder itself.
    const std::filesystem::path home = cmd.home.empty() ? exe.parent_path() : std::filesystem::path(cmd.home);
    out << SystemdUnitText(cmd, exe, FolderOwner(home));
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
  const auto file = unit_dir / (cmd.name + ".service");
  // remove returns false with no error code when the file did not exist, which becomes the "no
  // unit" message.
  if (!std::filesystem::remove(file, ec)) {
    err = ec ? "cannot remove " + file.string() + ": " + ec.message() : "no unit " + file.string();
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
  // execvp takes non-const pointers; args owns the strings and outlives the call.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  // The child only execs; if systemctl cannot be run it exits with 127, which the parent reports
  // as a failure.
  if (pid == 0) {
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (pid < 0) {
    err = "cannot start systemctl";
    return false;
  }
  int status = 0;
  // Retries waitpid when a signal interrupts it.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal counts as a failure, as does any non-zero exit code.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    err = "systemctl kill failed for " + cmd.name + ".service";
    return false;
  }
  return true;
}

}  // namespace brivel::host
