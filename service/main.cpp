// brivelsvc: the canteen hub daemon.
//
//   brivelsvc run [-name N] [-display D] [--home DIR] [--console]
//
// The program folder (SYSTEM.INI, log/, the embedded database) is the folder
// of the executable unless --home or BRIVEL_HOME names another.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "service/log.h"
#include "service/program_folder.h"
#include "service/run_para.h"

namespace {

struct Options {
  std::string command;
  std::string home;
  bool console = false;
};

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--home" && i + 1 < argc) {
      o.home = argv[++i];
    } else if (a.rfind("--home=", 0) == 0) {
      o.home = std::string(a.substr(7));
    } else if (a == "--console") {
      o.console = true;
    } else if (o.command.empty() && !a.empty() && a[0] != '-' && a[0] != '/') {
      o.command = std::string(a);
    }
  }
  return !o.command.empty();
}

// The cipher library writes its log at load time, before main runs, so the
// program folder must be in the environment when the process starts: a
// --home that differs from BRIVEL_HOME re-executes the program once with it.
void EnsureHomeInEnvironment(const Options& o, char** argv) {
  if (o.home.empty()) return;
  std::error_code ec;
  const std::string abs = std::filesystem::absolute(o.home, ec).string();
  const char* cur = std::getenv("BRIVEL_HOME");
  if (cur != nullptr && abs == cur) return;
  setenv("BRIVEL_HOME", abs.c_str(), 1);
  execv("/proc/self/exe", argv);
  // exec failed: go on; only the cipher library's log lands elsewhere.
}

int Run(const Options& o) {
  using namespace brivel;
  SetDebuggerOutput(o.console || isatty(STDERR_FILENO));
  const auto home = ProgramFolder();
  InitLogs(home);

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  GSysLog().AddLog(llEmergency, "ServiceCreate");
  GSysLog().AddLog(llEmergency, "ServiceStart");
  TRunPara para;
  ReadPara(SystemIniPath(home), para);
  GSysLog().AddLog(llEmergency, "ServiceExecute");

  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    if (sig == SIGHUP) {
      ReopenLogs();
      continue;
    }
    break;
  }
  GSysLog().AddLog(llEmergency, "ServiceStop");
  GSysLog().AddLog(llEmergency, "ServiceDestroy");
  ShutdownLogs();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, o)) {
    std::fprintf(stderr, "usage: brivelsvc run [-name N] [-display D] [--home DIR] [--console]\n");
    return 2;
  }
  EnsureHomeInEnvironment(o, argv);
  if (o.command == "run") return Run(o);
  std::fprintf(stderr, "brivelsvc: unknown command '%s'\n", o.command.c_str());
  return 2;
}
