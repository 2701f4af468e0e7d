// brivelsvc: the canteen hub daemon.
//
//   brivelsvc run       [-name N] [-display D] [--home DIR] [--console]
//   brivelsvc install   [-name N] [-display D] [--home DIR]   (writes a systemd unit)
//   brivelsvc uninstall [-name N]
//   brivelsvc initdb    [--home DIR] [--demo]   (creates the SQLite database)
//   brivelsvc pause|continue [-name N]   (SIGUSR1 / SIGUSR2 to the installed unit)
//   brivelsvc check     [--home DIR]            (checks SYSTEM.INI, the database and the ports)
//   brivelsvc --version | -V
//
// The program folder (SYSTEM.INI, log/, the embedded database) is the folder
// of the executable unless --home or BRIVEL_HOME names another.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/methods.h"
#include "app/app_factory.h"
#include "base/ini_file.h"
#include "base/log.h"
#include "base/program_folder.h"
#include "base/run_para.h"
#include "base/text.h"
#include "daemon/command_line.h"
#include "daemon/service_host.h"
#include "daemon/systemd_unit.h"
#include "db/initdb.h"
#include "db/pool.h"
#include "link/socket_event.h"
#include "ops/admin_host.h"
#include "ops/check.h"
#include "ops/version.h"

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

// The composition root: the HTTP method table and the terminal link, handed
// to the run context when the factory builds it.
brivel::AppWiring Wiring() {
  brivel::AppWiring wiring;
  wiring.register_methods = brivel::api::RegisterApiMethods;
  wiring.make_terminal_link = brivel::link::MakeTerminalLink;
  return wiring;
}

void PrintUsage(std::FILE* to) {
  std::fprintf(to,
               "usage: brivelsvc run       [-name N] [-display D] [--home DIR] [--console]\n"
               "       brivelsvc install   [-name N] [-display D] [--home DIR]\n"
               "       brivelsvc uninstall [-name N]\n"
               "       brivelsvc initdb    [--home DIR] [--demo]\n"
               "       brivelsvc pause|continue [-name N]\n"
               "       brivelsvc check     [--home DIR]\n"
               "       brivelsvc --version | -V\n"
               "       brivelsvc --help\n"
               "The program folder (SYSTEM.INI, log/, the SQLite database) is --home, else $BRIVEL_HOME,\n"
               "else the folder of the executable.\n");
}

int Usage() {
  PrintUsage(stderr);
  return 2;
}

int Check(const std::filesystem::path& home) {
  const auto findings = brivel::ops::CheckInstallation(home);
  for (const auto& f : findings) std::printf("%s\n", f.c_str());
  if (findings.empty()) std::printf("ok: %s would start cleanly\n", home.c_str());
  return findings.empty() ? 0 : 1;
}

// The admin listener and the service manager's notifications around one run.
brivel::host::HostHooks AdminHooks(brivel::ops::AdminHost& admin) {
  brivel::host::HostHooks hooks;
  hooks.before_start = [&admin] { admin.Start(); };
  hooks.on_turn = [&admin] { admin.OnTurn(); };
  hooks.on_started = [&admin] { admin.OnStarted(); };
  hooks.before_free = [&admin] { admin.BeginStopping(); };
  hooks.after_free = [&admin] { admin.EndStopping(); };
  return hooks;
}

// The schema scripts: <program folder>/schema when present, else the
// installed <prefix>/share/brivelsvc/schema beside bin/, else the source
// tree's db/schema (BRIVEL_SCHEMA_DIR overrides them all).
std::filesystem::path SchemaFolder(const std::filesystem::path& home) {
  if (const char* dir = std::getenv("BRIVEL_SCHEMA_DIR"); dir != nullptr && *dir != '\0') return dir;
  std::error_code ec;
  if (std::filesystem::exists(home / "schema" / "sqlite.sql", ec)) return home / "schema";
  const auto installed = brivel::ExecutableFolder().parent_path() / "share" / "brivelsvc" / "schema";
  if (std::filesystem::exists(installed / "sqlite.sql", ec)) return installed;
  return BRIVEL_SOURCE_SCHEMA_DIR;
}

int InitDb(const std::filesystem::path& home, bool demo) {
  const auto config = brivel::db::ReadDBConfig(brivel::SystemIniPath(home), brivel::db::iDBChlServer);
  if (!brivel::EqualsIgnoreCase(config.DriverID, "SQLite") || config.Database.empty()) {
    std::fprintf(stderr, "brivelsvc: initdb needs [DB1] sType=SQLite and sDataName in %s\n",
                 brivel::SystemIniPath(home).c_str());
    return 1;
  }
  const std::filesystem::path file = std::filesystem::path(config.Database).is_absolute()
                                         ? std::filesystem::path(config.Database)
                                         : home / config.Database;
  std::string err;
  if (!brivel::db::CreateSqliteDatabase(file, SchemaFolder(home), demo, err)) {
    std::fprintf(stderr, "brivelsvc: %s\n", err.c_str());
    return 1;
  }
  std::printf("created %s%s\n", file.c_str(), demo ? " with the demo canteen" : "");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace brivel;
  host::BlockServiceSignals();
  const std::vector<std::string> args(argv, argv + argc);
  if (args.size() == 2 && (args[1] == "--version" || args[1] == "-V")) {
    std::printf("brivelsvc %s\n", ops::VersionText().c_str());
    return 0;
  }
  const host::CommandLine cmd = host::ParseCommandLine(args);
  if (cmd.help) {
    PrintUsage(stdout);
    return 0;
  }
  if (!cmd.error.empty()) {
    std::fprintf(stderr, "brivelsvc: %s\n", cmd.error.c_str());
    return Usage();
  }
  if (cmd.command.empty()) return Usage();
  EnsureHomeInEnvironment(cmd, argv);
  const bool debugger_output = cmd.console || isatty(STDERR_FILENO);
  SetDebuggerOutput(debugger_output);
  // Under systemd standard error is the journal: it gets the warnings and the
  // start-up story, not every line a second time.
  SetJournalOutput(!debugger_output && UnderSystemd());
  const auto home = ProgramFolder();

  if (cmd.command == "run") {
    SetLogFolderCap(static_cast<uint64_t>(ReadLogMaxTotalMB(IniFile(SystemIniPath(home)))) << 20);
    InitLogs(home);
    db::InitGSQLConnPool(home);
    std::vector<std::string> findings;
    ops::AdminHost admin(ops::ReadAdminSettings(IniFile(SystemIniPath(home)), findings), cmd.name);
    for (const auto& f : findings) GSysLog().AddLog(llWarning, f);
    const int rc = host::RunService(
        cmd, [&home] { return std::make_unique<TAppFactory>(home, Wiring()); }, AdminHooks(admin));
    admin.Close();
    ShutdownLogs();
    return rc;
  }
  if (cmd.command == "check") {
    SetDebuggerOutput(false);  // the findings are the output
    return Check(home);
  }
  if (cmd.command == "initdb") {
    return InitDb(home, cmd.demo);
  }
  if (cmd.command == "pause" || cmd.command == "continue") {
    std::string err;
    if (host::SignalUnit(cmd, cmd.command == "pause", err)) return 0;
    std::fprintf(stderr, "brivelsvc: %s\n", err.c_str());
    return 1;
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
    if (!ok) {
      std::fprintf(stderr, "brivelsvc: %s\n", err.c_str());
      return 1;
    }
    const std::string unit = cmd.name + ".service";
    if (cmd.command == "install") {
      std::printf(
          "wrote %s\nnext steps:\n  systemctl daemon-reload\n  systemctl enable --now %s\n"
          "  journalctl -u %s -f\n",
          (UnitFolder() / unit).c_str(), unit.c_str(), unit.c_str());
    } else {
      std::printf("removed %s\nnext step:\n  systemctl daemon-reload\n", (UnitFolder() / unit).c_str());
    }
    return 0;
  }
  std::fprintf(stderr, "brivelsvc: unknown command '%s'\n", cmd.command.c_str());
  return Usage();
}
