// brivelsvc: the canteen hub daemon.
//
//   brivelsvc run       [-name N] [-display D] [--home DIR] [--console]
//   brivelsvc install   [-name N] [-display D] [--home DIR]   (writes a systemd unit)
//   brivelsvc uninstall [-name N]
//
// The program folder (SYSTEM.INI, log/, the embedded database) is the folder
// of the executable unless --home or BRIVEL_HOME names another.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "service/host/command_line.h"
#include "service/host/service_host.h"
#include "service/host/systemd_unit.h"
#include "service/log.h"
#include "service/program_folder.h"

namespace {

// The cipher library writes its log at load time, before main runs, so the
// program folder must be in the environment when the process starts: a
// --home that differs from BRIVEL_HOME re-executes the program once with it.
void EnsureHomeInEnvironment(const brivel::host::CommandLine& cmd, char** argv) {
  if (cmd.home.empty()) return;
  std::error_code ec;
  const std::string abs = std::filesystem::absolute(cmd.home, ec).string();
  const char* cur = std::getenv("BRIVEL_HOME");
  if (cur != nullptr && abs == cur) return;
  setenv("BRIVEL_HOME", abs.c_str(), 1);
  execv("/proc/self/exe", argv);
  // exec failed: go on; only the cipher library's log lands elsewhere.
}

std::filesystem::path UnitFolder() {
  const char* dir = std::getenv("BRIVEL_UNIT_DIR");
  return dir != nullptr && *dir != '\0' ? std::filesystem::path(dir) : std::filesystem::path("/etc/systemd/system");
}

int Usage() {
  std::fprintf(stderr,
               "usage: brivelsvc run|install|uninstall [-name N] [-display D] [--home DIR] [--console]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace brivel;
  const std::vector<std::string> args(argv, argv + argc);
  const host::CommandLine cmd = host::ParseCommandLine(args);
  if (cmd.command.empty()) return Usage();
  EnsureHomeInEnvironment(cmd, argv);
  SetDebuggerOutput(cmd.console || isatty(STDERR_FILENO));
  const auto home = ProgramFolder();

  if (cmd.command == "run") {
    InitLogs(home);
    const int rc = host::RunService(cmd, nullptr);
    ShutdownLogs();
    return rc;
  }
  if (cmd.command == "install" || cmd.command == "uninstall") {
    InitLogs(home);
    std::string err;
    bool ok;
    if (cmd.command == "install") {
      GSysLog().AddLog(llEmergency, "ServiceBeforeInstall");
      ok = host::InstallUnit(cmd, ExecutableFolder() / "brivelsvc", UnitFolder(), err);
    } else {
      GSysLog().AddLog(llEmergency, "ServiceBeforeUninstall");
      ok = host::UninstallUnit(cmd, UnitFolder(), err);
      if (ok) GSysLog().AddLog(llEmergency, "ServiceAfterUninstall");
    }
    GSysLog().AddLog(llHint, "Service-Name [" + cmd.name + "]");
    GSysLog().AddLog(llHint, "Service-DisplayName [" + cmd.display + "]");
    ShutdownLogs();
    if (!ok) std::fprintf(stderr, "brivelsvc: %s\n", err.c_str());
    return ok ? 0 : 1;
  }
  std::fprintf(stderr, "brivelsvc: unknown command '%s'\n", cmd.command.c_str());
  return Usage();
}
