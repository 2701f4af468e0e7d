// IAppFactory: what the service loop (daemon/) needs of the application
// factory. TAppFactory implements it; the host's tests use a fake.
//
// Thread safety: called from the service thread only.
#pragma once

#include <string>

namespace brivel {

class IAppFactory {
 public:
  virtual ~IAppFactory() = default;
  // Runs the start-up stages; false with the first failing stage's reason.
  virtual bool Factory(std::string& sErr) = 0;
  // The worker report and the HTTP client pool's counts; empty without a run context.
  virtual std::string StatusText() = 0;
  // One line saying what the started service listens on and works with
  // (ports, database, work mode, platform), for SYS.log and the journal.
  virtual std::string SummaryText() { return {}; }
};

}  // namespace brivel
