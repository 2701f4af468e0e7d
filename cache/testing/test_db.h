// Test support: a temporary program folder holding a SQLite canteen database
// built from db/schema/sqlite.sql, installed as the process-wide pool.
//
// The folder is also the program folder (BRIVEL_HOME) for the fixture's
// lifetime, so dump and journal files land in it. GoDown() swaps in a pool
// whose database cannot be opened (every statement fails, as with a server
// that is down); ComeBack() restores the real one.
// Not thread-safe: set up and torn down on the test's thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/testing/temp_dir.h"
#include "db/data_set.h"
#include "db/pool.h"

namespace brivel::cache::testing {

class TestDatabase {
 public:
  TestDatabase();
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  const std::filesystem::path& folder() const { return folder_; }

  // Runs a statement (SQL Server form, "?" markers) through the pool.
  bool Exec(std::string_view sql, const db::Params& params = {});
  // The rows of a query; an empty set when it fails.
  db::DataSet Query(std::string_view sql, const db::Params& params = {});

  void GoDown();
  void ComeBack();

 private:
  brivel::testing::TempDir dir_{"brivel_cache"};
  const std::filesystem::path& folder_ = dir_.path();
  std::filesystem::path file_;
};

}  // namespace brivel::cache::testing
