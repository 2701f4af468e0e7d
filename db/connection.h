// db::Connection: one physical database connection, the seam between the
// pool and a backend (SQLite in sqlite_connection.h, ODBC in
// odbc_connection.h, fakes in tests).
//
// A connection belongs to one pool slot and is used by one thread at a time
// (the slot's current borrower); implementations need no locking of their
// own. Statements arrive already translated for the backend's dialect; a
// backend may keep them prepared between calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/data_set.h"
#include "db/dialect.h"
#include "db/pool.h"
#include "db/value.h"

namespace brivel::db {

struct DbError {
  std::string message;
  // The connection is unusable; the pool reconnects it.
  bool connection_lost = false;
  // False only when the statement certainly did not reach the database, so
  // running it again cannot apply it twice.
  bool maybe_executed = true;
};

// Receives a result set. Columns comes first (and again for every further
// result set, which then replaces the earlier one); AddRow may move the
// values out of `row`. A sink that keeps only some rows (a page) says so:
// for a row it does not want the backend calls SkipRow without reading the
// values, and once WantsMore is false the backend stops fetching.
class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual void Columns(std::vector<Column> columns) = 0;
  virtual void AddRow(std::vector<Value>& row) = 0;
  virtual bool WantsRow() const { return true; }
  virtual void SkipRow() {}
  virtual bool WantsMore() const { return true; }
};

// Fills a DataSet.
class DataSetSink final : public RowSink {
 public:
  explicit DataSetSink(DataSet& ds) : ds_(ds) {}
  void Columns(std::vector<Column> columns) override { ds_.SetColumns(std::move(columns)); }
  void AddRow(std::vector<Value>& row) override { ds_.AddRow(std::move(row)); }

 private:
  DataSet& ds_;
};

class Connection {
 public:
  virtual ~Connection() = default;

  virtual SqlDialect dialect() const = 0;

  // The server's own spelling of its table names, when table names are
  // case-sensitive there (MySQL); nullptr otherwise. Read at Open.
  virtual const NameSpellings* TableSpellings() const { return nullptr; }

  // Opens the physical connection. Called once before first use and again
  // after a loss; a failed Open leaves the object closed.
  virtual bool Open(DbError& err) = 0;

  // Runs one statement. Its i-th marker takes params[st.params[i]]. Rows go to
  // `rows` when given (a statement without result set sends nothing).
  virtual bool Run(const TranslatedStatement& st, const Params& params, RowSink* rows, DbError& err) = 0;

  // Runs a stored procedure: inputs matched by name (case and a leading "@"
  // ignored, unknown names dropped, missing inputs null). With `want_ret`,
  // `ret` receives the last output (or input-output) parameter as text.
  virtual bool CallProcedure(std::string_view name, const std::vector<NamedParam>& inputs, bool want_ret,
                             std::string& ret, DbError& err) = 0;

  // Rows changed by the last statement Run executed (an INSERT, UPDATE or
  // DELETE; 0 for a read); -1 when the backend cannot tell.
  virtual int64_t ChangedRows() const { return -1; }

  // One transaction on this connection: the statements Run between Begin and
  // Commit apply together, or not at all after Rollback. A backend without
  // transactions refuses Begin (nothing has run then).
  virtual bool Begin(DbError& err) {
    err = {"transactions are not supported", false, false};
    return false;
  }
  virtual bool Commit(DbError& err) {
    err = {"transactions are not supported", false, true};
    return false;
  }
  virtual bool Rollback(DbError& err) {
    err = {"transactions are not supported", false, true};
    return false;
  }
  // Best effort, for a caller that cannot report why (RunTransaction); false
  // when the connection can no longer be trusted.
  virtual bool Rollback() {
    DbError err;
    return Rollback(err);
  }
};

using ConnectionFactory = std::function<std::unique_ptr<Connection>()>;

// "@UID", "uid" and "UID" all name the same parameter.
std::string NormalizeParamName(std::string_view name);

}  // namespace brivel::db
