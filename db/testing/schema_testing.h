// Databases built from the scripts of db/schema, for the tests of the
// database contract.
//
// A SQLite database is made by CreateSqliteDatabase in a temporary folder and
// is gone with the object. On MariaDB the test program shares one database on
// the test server (db/testing), loaded with mysql.sql by the mariadb
// command-line client as an operator loads it; each object starts with its
// tables emptied. One owner at a time; not thread-safe (the pools it makes
// are).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/testing/temp_dir.h"
#include "db/initdb.h"
#include "db/pool.h"
#include "db/testing/mariadb_server.h"

namespace brivel::db::testing {

enum class ContractBackend { kSqlite, kMariaDb };

inline const char* BackendName(ContractBackend b) { return b == ContractBackend::kSqlite ? "SQLite" : "MariaDB"; }

// The schema scripts: db/schema, beside this header's folder.
inline std::filesystem::path SchemaDir() {
  return std::filesystem::path(__FILE__).parent_path().parent_path() / "schema";
}

// Loads mysql.sql into the database of `config` with the mariadb command-line
// client. False with `error` when the client reports a failure.
inline bool LoadMysqlScript(const TDBConfig& config, std::string& error) {
  // The password goes through the environment of the one command, never its
  // arguments. Every value here comes from the test server's set-up.
  const std::string cmd = "MYSQL_PWD='" + config.Password + "' mariadb --no-defaults --protocol=tcp -h '" +
                          config.Server + "' -P " + std::to_string(config.Port) + " -u '" + config.User_Name + "' '" +
                          config.Database + "' < '" + (SchemaDir() / "mysql.sql").string() + "' 2>&1";
  if (std::system(cmd.c_str()) == 0) return true;
  error = "loading mysql.sql failed: " + cmd.substr(cmd.find(" mariadb "));
  return false;
}

// MariaDB: one database per test program, loaded once with mysql.sql (the
// server needs seconds to create the tables) and dropped when the program
// ends. Empty Database in the result when it cannot be had (`error` says why).
inline const TDBConfig& SharedMariaDbSchema(std::string& error) {
  static std::once_flag once;
  static TDBConfig config;
  static std::string load_error;
  std::call_once(once, [] {
    config = CreateDatabase(&load_error);
    if (config.Database.empty()) return;
    if (!LoadMysqlScript(config, load_error)) {
      DropDatabase(config);
      config.Database.clear();
      return;
    }
    std::atexit([] { DropDatabase(config); });
  });
  error = load_error;
  return config;
}

class ContractDatabase {
 public:
  // `with_demo` loads the demo canteen too (SQLite only: demo.sql is written
  // for the embedded database). On MariaDB every table starts empty.
  explicit ContractDatabase(ContractBackend backend, bool with_demo = false) : backend_(backend) {
    if (backend == ContractBackend::kSqlite) {
      folder_.emplace("brivel_contract");
      config_.DriverID = "SQLite";
      config_.Database = "brivel.db";
      ok_ = CreateSqliteDatabase(folder_->path() / config_.Database, SchemaDir(), with_demo, error_);
      return;
    }
    config_ = SharedMariaDbSchema(error_);
    ok_ = !config_.Database.empty() && EmptyTables();
  }
  ContractDatabase(const ContractDatabase&) = delete;
  ContractDatabase& operator=(const ContractDatabase&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  ContractBackend backend() const { return backend_; }
  const TDBConfig& config() const { return config_; }

  std::unique_ptr<TSQLConnPool> MakePool(int max_pool_size = 16) const {
    TDBConfig c = config_;
    c.MaxPoolSize = max_pool_size;
    return std::make_unique<TSQLConnPool>(c, folder_ ? folder_->path() : std::filesystem::path("/tmp"));
  }

 private:
  // DELETE, not TRUNCATE: a truncate recreates the table, which is what
  // makes loading slow.
  bool EmptyTables() {
    auto pool = MakePool(1);
    DataSet tables;
    if (!pool->SQLQuery("SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() "
                        "AND TABLE_TYPE = 'BASE TABLE'",
                        {}, tables, false)) {
      error_ = "cannot list the tables";
      return false;
    }
    for (size_t i = 0; i < tables.RecordCount(); ++i) {
      // The names come from the catalog of our own database.
      const std::string name = tables.Get(i, 0).AsString();
      if (!pool->SQLExec("DELETE FROM `" + name + "`", {}, false)) {
        error_ = "cannot empty " + name;
        return false;
      }
    }
    return true;
  }

  ContractBackend backend_;
  std::optional<brivel::testing::TempDir> folder_;
  TDBConfig config_;
  bool ok_ = false;
  std::string error_;
};

}  // namespace brivel::db::testing
