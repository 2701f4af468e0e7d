// TAppFactory: owns the run context for one service run.
//
// The constructor creates the run context (run parameters read, caches
// empty, the wiring's terminal link built), warns while the device API is
// signed with the shipped default key, and purges log files created more
// than 15 days ago. Factory() runs
// the five start-up stages and names the first that failed; the service loop
// retries it. A failure whose cause an operator can mend (a missing
// SYSTEM.INI, a missing database file) is also logged with what to do. The destructor stops the workers, then the
// endpoints, then frees the run context.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "app/app_wiring.h"
#include "app/iapp_factory.h"
#include "app/run_context.h"

namespace brivel {

class TAppFactory final : public IAppFactory {
 public:
  static constexpr int kLogKeepDays = 15;

  TAppFactory(const std::filesystem::path& program_folder, AppWiring wiring);
  ~TAppFactory() override;

  bool Factory(std::string& sErr) override;
  std::string StatusText() override;
  std::string SummaryText() override;

  TAppRunClass* RunContext() const { return run_.get(); }

 private:
  std::filesystem::path program_folder_;
  std::unique_ptr<TAppRunClass> run_;
};

}  // namespace brivel
