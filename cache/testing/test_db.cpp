/*
 * Builds a fresh SQLite database from the schema script and installs a pool on it as the
 * process-wide connection pool. The constructor must create the file before ComeBack opens it.
 * GoDown and ComeBack only swap that global pool, and Exec and Query use whichever pool is
 * installed at the time.
 */
#include "cache/testing/test_db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "db/sqlite_procedures.h"

namespace brivel::cache::testing {
namespace {

std::unique_ptr<db::TSQLConnPool> SqlitePool(const std::filesystem::path& file, const std::filesystem::path& folder) {
  db::TDBConfig config;
  config.DriverID = "SQLite";
  config.Database = file.string();
  return std::make_unique<db::TSQLConnPool>(config, folder);
}

// Runs the schema script on a new file (the pool only runs one statement at a time).
void CreateDatabase(const std::filesystem::path& file) {
  std::ifstream in(std::filesystem::path(BRIVEL_SCHEMA_DIR) / "sqlite.sql", std::ios::binary);
  ASSERT_TRUE(in) << "sqlite.sql not found";
  std::ostringstream script;
  script << in.rdbuf();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  // One transaction without syncs: a fixture's database need not survive a crash.
  const std::string sql = "PRAGMA synchronous=OFF; BEGIN;" + script.str() + "\nCOMMIT;";
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
}

}  // namespace

TestDatabase::TestDatabase() {
  static std::once_flag procs;
  // Registration runs once per process, however many fixtures a test binary makes.
  std::call_once(procs, [] { db::RegisterBuiltinSqliteProcedures(); });
  setenv("BRIVEL_HOME", folder_.c_str(), 1);
  file_ = folder_ / "brivel.db";
  CreateDatabase(file_);
  ComeBack();
}

TestDatabase::~TestDatabase() {
  // The destructor body runs before dir_ is destroyed, so no installed pool still points into the
  // folder when that folder goes.
  db::SetGSQLConnPool(nullptr);
  unsetenv("BRIVEL_HOME");
}

bool TestDatabase::Exec(std::string_view sql, const db::Params& params) {
  return db::GSQLConnPool().SQLExec(sql, params, false);
}

db::DataSet TestDatabase::Query(std::string_view sql, const db::Params& params) {
  db::DataSet ds;
  // Clearing on failure makes every failed query read as an empty set, whatever SQLQuery left in
  // `ds`.
  if (!db::GSQLConnPool().SQLQuery(sql, params, ds, false)) ds.Clear();
  return ds;
}

// The "gone" subfolder is not created here, so the pool cannot open that file.
void TestDatabase::GoDown() { db::SetGSQLConnPool(SqlitePool(folder_ / "gone" / "brivel.db", folder_)); }

void TestDatabase::ComeBack() { db::SetGSQLConnPool(SqlitePool(file_, folder_)); }

}  // namespace brivel::cache::testing
