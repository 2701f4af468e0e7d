// TSQLConnPool: every database operation of the service goes through here.
//
// Reads its settings from section "DB<channel>" of SYSTEM.INI and keeps a
// pool of physical connections (SQLite natively, MySQL/MariaDB and SQL Server
// through ODBC). Each operation borrows a connection for its own duration
// only; callers never hold one. Statement texts are written once in the SQL
// Server form with "?" markers; the pool translates them for the backend
// (db::Dialect) and binds `params` in order — values are never formatted into
// the text.
//
// Connections: opened on demand up to MaxPoolSize, reused most recently used
// first, closed after 300 s unused (checked every 36 s). A call that finds
// every connection busy waits up to PoolTuning::acquire_wait_ms. A connection
// found lost during a call is reopened; a read-only statement is then run
// again, a write only when it certainly never reached the database (a write
// of unknown outcome is reported as failed rather than risk applying it twice).
//
// Reconnects back off: after a failed connect one caller at a time may
// connect (the next call tries again at once: a server restarting costs one
// failed call); after a second failure in a row the pool starts no physical
// connect for PoolTuning::reconnect_first_ms, and doubles the pause after each
// further failure up to reconnect_cap_ms (kReconnectBackoffCapMs). After a
// pause one caller probes; every other call that would need a connect fails
// at once with the last connect error and " (reconnect paused)". The first
// successful connect ends the back-off. A database that is down thus costs a
// connect every few seconds instead of one per call, and callers get their
// failure without waiting for a connect time-out.
//
// Thread safety: every operation may be called from any thread at once. No
// lock is held across a database round trip. A database that is down never
// fails the constructor: each operation fails with its error line and returns
// empty/false; the next one tries again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/data_set.h"
#include "db/value.h"

namespace brivel::db {

enum TDataBaseChannel { iDBChlNone = 0, iDBChlServer = 1, iDBChlLocal = 2 };

struct TDBConfig {
  std::string DriverID = "MSSQL";  // "MSSQL", "MySQL" or "SQLite" ("SQL Server" reads as "MSSQL")
  std::string Server = "(local)";
  int Port = 1433;
  std::string Database;  // SQLite: the file, relative to the program folder
  std::string User_Name = "sa";
  std::string Password;
  int MinPoolSize = 0;
  int MaxPoolSize = 30;
  int ConnTimeOut = 5000;
  int ExecTimeOut = 10000;
};

// Reads section "DB<channel>" of `ini_file` (defaults for what is missing).
TDBConfig ReadDBConfig(const std::filesystem::path& ini_file, TDataBaseChannel channel);

// A named input of a stored procedure ("@UID" or "UID"; names match without
// regard to case and to a leading "@"). Unknown names are ignored.
struct NamedParam {
  std::string name;
  Value value;
};

using Params = std::vector<Value>;

// One statement of a batch (SQLExecBatch).
struct BatchStatement {
  std::string sql;
  Params params;
};

class Connection;
using ConnectionFactory = std::function<std::unique_ptr<Connection>()>;

// The longest pause between connect attempts while the database is away: a
// database that comes back is used again within this time.
inline constexpr int64_t kReconnectBackoffCapMs = 5000;
inline constexpr int64_t kReconnectBackoffFirstMs = 100;

// The pool's own limits (constants of the service; tests shorten them).
struct PoolTuning {
  int64_t acquire_wait_ms = 10000;  // longest wait for a free connection
  int64_t cleanup_period_ms = 36000;
  int64_t idle_expiry_ms = 300000;                        // an unused connection is closed after this
  size_t statement_cache = 128;                           // translated texts kept per connection
  bool run_cleanup_thread = true;                         // false: only CloseIdleConnections() closes
  int64_t reconnect_first_ms = kReconnectBackoffFirstMs;  // pause after the first failed connect
  int64_t reconnect_cap_ms = kReconnectBackoffCapMs;      // the pause doubles up to this
};

struct PoolStats {
  int connections = 0;  // open or opening, busy or idle
  int idle = 0;
  int failed_connects = 0;         // in a row; 0 while connects succeed
  int64_t reconnect_pause_ms = 0;  // the pause after the last failed connect
};

// The calls of one transaction (TSQLConnPool::RunTransaction), all on the
// same connection. A failed call leaves the transaction to be rolled back;
// nothing is repeated inside a transaction.
class DbTransaction {
 public:
  virtual ~DbTransaction() = default;
  virtual bool Exec(std::string_view sql, const Params& params) = 0;
  virtual bool Query(std::string_view sql, const Params& params, DataSet& ds) = 0;
  virtual bool ExecPro(std::string_view spName, const std::vector<NamedParam>& inParams, std::string& sResult,
                       bool AHaveRet) = 0;
  // The first failure's text (empty while every call went through).
  virtual const std::string& Error() const = 0;
};

class TSQLConnPool {
 public:
  // `program_folder` resolves a relative SQLite file name.
  TSQLConnPool(TDBConfig config, std::filesystem::path program_folder);
  // Connections come from `factory` (tests, benchmarks).
  TSQLConnPool(TDBConfig config, ConnectionFactory factory, PoolTuning tuning = {});
  ~TSQLConnPool();
  TSQLConnPool(const TSQLConnPool&) = delete;
  TSQLConnPool& operator=(const TSQLConnPool&) = delete;

  const TDBConfig& config() const;

  // JSON form: {"fields":[...],"recordcount":n,"data":[[...],...]}, compacted;
  // paging when both page size and index are above 0. Empty text on error.
  std::string SQLQuery(std::string_view sql, const Params& params, bool bNeedRecordLog, int APageSize, int APageIndex);
  // Dataset form: copies every row into `ds` (cleared first). False on error.
  bool SQLQuery(std::string_view sql, const Params& params, DataSet& ds, bool bNeedRecordLog);
  // A statement without result. False on error or for an empty text.
  bool SQLExec(std::string_view sql, const Params& params, bool bNeedRecordLog);
  // As SQLExec; rowsAffected receives the number of rows the statement changed
  // (0 on failure), so an update guarded by its old value can tell whether it won.
  bool SQLExec(std::string_view sql, const Params& params, bool bNeedRecordLog, int64_t& rowsAffected);
  // All statements on one connection inside one transaction; ROLLBACK on any
  // failure, so either every statement applied or none did. Nothing is
  // repeated inside the transaction: a connection lost half way fails the
  // batch (the server drops the open transaction). An empty list succeeds.
  bool SQLExecBatch(const std::vector<BatchStatement>& statements, bool bNeedRecordLog);
  // A stored procedure; with AHaveRet, `sResult` is its last output parameter as text.
  bool SQLExecPro(std::string_view spName, const std::vector<NamedParam>& inParams, std::string& sResult, bool AHaveRet,
                  bool bNeedRecordLog);

  // Runs `body` on one borrowed connection inside one transaction: committed
  // when `body` returns true and every call in it went through, rolled back
  // otherwise. True only after the commit succeeded. `what` names the work in
  // the error line. A connection lost on the way is reopened by its next
  // borrower; the transaction is not repeated (the caller retries).
  bool RunTransaction(std::string_view what, const std::function<bool(DbTransaction& tx)>& body);

  // Closes the connections unused for idle_expiry_ms by the service clock
  // (what the clean-up thread runs every cleanup_period_ms).
  void CloseIdleConnections();
  PoolStats Stats() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The connections a configuration asks for: SQLite for "SQLite", ODBC with
// the MariaDB driver for "MySQL", with the FreeTDS driver for "MSSQL"; any
// other type gives connections whose every connect fails.
ConnectionFactory MakeConnectionFactory(const TDBConfig& config, const std::filesystem::path& program_folder);

// The process-wide pool (channel 1). Created by InitGSQLConnPool at program
// start from <program_folder>/SYSTEM.INI. REQUIRES: InitGSQLConnPool (or
// SetGSQLConnPool) ran before the first call.
TSQLConnPool& GSQLConnPool();
void InitGSQLConnPool(const std::filesystem::path& program_folder);
// Installs a pool built elsewhere (tests); nullptr removes it.
void SetGSQLConnPool(std::unique_ptr<TSQLConnPool> pool);

}  // namespace brivel::db
