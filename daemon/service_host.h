// The service host: runs the service in the foreground until SIGTERM/SIGINT.
//
// Logs the service events, creates the application factory at start, turns
// the service loop every 200 ms, and at stop frees the factory (which stops
// the workers, then the servers, then the run context). SIGHUP reopens the
// log files. REQUIRES: InitLogs has run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "daemon/command_line.h"
#include "daemon/service_loop.h"

namespace brivel::host {

// Blocks SIGTERM, SIGINT and SIGHUP in the calling thread, so every thread
// created afterwards inherits the mask and only the host's watcher takes them.
// Call first thing in main, before any thread exists.
void BlockServiceSignals();

using FactoryMaker = std::function<std::unique_ptr<IAppFactory>()>;

// Raises the soft limit of open files to the hard limit (every connection is
// one) and returns the soft limit now in force.
uint64_t RaiseOpenFileLimit();

// Returns the process exit code.
int RunService(const CommandLine& cmd, const FactoryMaker& make_factory);

}  // namespace brivel::host
