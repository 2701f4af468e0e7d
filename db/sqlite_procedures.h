// Stored procedures for the embedded SQLite database.
//
// SQL Server and MariaDB keep the five procedures server-side (db/schema/);
// SQLite has none, so the pool runs a C++ function with the same parameters
// and @Ret contract inside one IMMEDIATE transaction on the borrowed
// connection (committed when the function returns true, rolled back
// otherwise). Registration happens once at start-up; lookups are by name
// without regard to case.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "db/data_set.h"
#include "db/pool.h"

namespace brivel::db {

// What a procedure body may do on its connection. Statements are in the
// SQLite dialect already (no translation) with "?" markers.
class SqliteSession {
 public:
  virtual ~SqliteSession() = default;
  virtual bool Exec(std::string_view sql, const Params& params, std::string& err) = 0;
  virtual bool Query(std::string_view sql, const Params& params, DataSet& ds, std::string& err) = 0;
  virtual int64_t Changes() const = 0;  // rows changed by the last Exec
};

// The inputs by name (without "@", lower case) as the caller passed them.
class ProcedureInputs {
 public:
  explicit ProcedureInputs(const std::vector<NamedParam>& params);
  // Null when the caller did not pass the input.
  const Value& Get(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, Value>> values_;
};

// Runs the body; sets `ret` (the @Ret output) and returns true when the call
// itself worked (a refusal is a "1"/other @Ret, not a false), false with
// `err` on a failure that the caller logs as a statement error.
using SqliteProcedure =
    std::function<bool(SqliteSession& session, const ProcedureInputs& in, std::string& ret, std::string& err)>;

// Declares a procedure: its input names (in order, with "@") and whether it
// has the @Ret output.
struct SqliteProcedureDef {
  std::string name;
  std::vector<std::string> inputs;
  bool has_ret = true;
  SqliteProcedure body;
};

void RegisterSqliteProcedure(SqliteProcedureDef def);
// Nullptr when no procedure of that name is registered.
const SqliteProcedureDef* FindSqliteProcedure(std::string_view name);

// Registers SP_SetRFIDLink, UP_NewOrderID, UP_Order_DoRecord, UP_InsEvent, UP_InsAlert.
void RegisterBuiltinSqliteProcedures();

}  // namespace brivel::db
