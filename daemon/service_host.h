// The service host: runs the service in the foreground until SIGTERM/SIGINT.
//
// Logs the service events, creates the application factory at start, turns
// the service loop every 200 ms, and at stop frees the factory (which stops
// the workers, then the servers, then the run context). A SIGTERM while the
// system is shutting down (systemctl is-system-running says "stopping") is
// logged as "ServiceShutdown", any other stop as "ServiceStop". SIGHUP
// reopens the log files; SIGUSR1 logs "ServicePause" and SIGUSR2
// "ServiceContinue" (the work goes on). REQUIRES: InitLogs has run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "daemon/command_line.h"
#include "daemon/service_loop.h"

namespace brivel::host {

// Blocks SIGTERM, SIGINT, SIGHUP, SIGUSR1 and SIGUSR2 in the calling thread, so every thread
// created afterwards inherits the mask and only the host's watcher takes them.
// Call first thing in main, before any thread exists.
void BlockServiceSignals();

using FactoryMaker = std::function<std::unique_ptr<IAppFactory>()>;

// What the operators' side hears of the host; every hook runs on the service
// thread and may be empty.
struct HostHooks {
  std::function<void()> before_start;  // before the factory exists
  std::function<void()> on_turn;       // after every turn of the loop
  std::function<void()> on_started;    // once, on the turn start-up succeeded
  std::function<void()> before_free;   // stop asked, the factory not yet freed
  std::function<void()> after_free;    // the factory (and the run context) freed
};

// Raises the soft limit of open files to the hard limit (every connection is
// one) and returns the soft limit now in force.
uint64_t RaiseOpenFileLimit();

// Returns the process exit code.
int RunService(const CommandLine& cmd, const FactoryMaker& make_factory, const HostHooks& hooks = {});

}  // namespace brivel::host
