// DemoCanteen: the demo canteen set up for a test of the run context or the
// API -- a fresh program folder, the SQLite database from db/schema with the
// demo data, SYSTEM.INI ([DB1] SQLite brivel.db, [MODE] WorkMode (2 unless given), then the
// caller's lines), the process-wide pool on it, and a run context loaded from
// it (InitDBOBJ) with GCurrMealCode reset first. The notice list is emptied
// before and after loading. The destructor frees the run context, unsets the
// pool and removes the folder.
//
// Not thread-safe: built and torn down on the test's thread.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "app/run_context.h"
#include "base/testing/temp_dir.h"

namespace brivel::testing {

class DemoCanteen {
 public:
  explicit DemoCanteen(std::string_view extra_ini = {}, AppWiring wiring = {}, int work_mode = 2);
  ~DemoCanteen();
  DemoCanteen(const DemoCanteen&) = delete;
  DemoCanteen& operator=(const DemoCanteen&) = delete;

  // Empty when the set-up succeeded, else what failed (assert on it).
  const std::string& error() const { return error_; }
  const std::filesystem::path& home() const { return dir_.path(); }
  TAppRunClass* ctx() const { return ctx_.get(); }

 private:
  TempDir dir_{"brivel_demo"};
  std::string error_;
  std::unique_ptr<TAppRunClass> ctx_;
};

}  // namespace brivel::testing
