/*
 * Implements the SQLite Connection. Open sets up the file handle. Run maps the translated
 * parameters and hands the text to RunText, which prepares (through a per-connection statement
 * cache), binds, steps and resets one statement. Step gives rows to a RowSink, reads each cell
 * through ReadCell by the column's declared type, and records the changed-row count. CallProcedure
 * runs a registered C++ body against a Session that sends its statements back into RunText on the
 * same handle, wrapped in BEGIN IMMEDIATE or, inside Begin/Commit, a savepoint. db_ and in_tx_ are
 * shared by all of these; Close resets both, and every statement path needs a successful Open
 * first.
 */
#include "db/sqlite_connection.h"

#include <sqlite3.h>

#include <exception>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/text.h"
#include "db/lru_cache.h"
#include "db/sqlite_procedures.h"

namespace brivel::db {
namespace {

// Layout of every rendered date-time. brivel_now returns it, and Bind sends it for any value that
// is not at midnight.
constexpr std::string_view kStampFormat = "yyyy-mm-dd hh:nn:ss.zzz";

// Ignores its arguments (it is registered with none) and returns the service clock's time as text.
// SQLITE_TRANSIENT makes SQLite copy the string, because `now` is destroyed when the function
// returns.
void SqlNow(sqlite3_context* ctx, int, sqlite3_value**) {
  const std::string now = Clock().Now().Format(kStampFormat);
  sqlite3_result_text(ctx, now.data(), static_cast<int>(now.size()), SQLITE_TRANSIENT);
}

// True when [p, end) holds only spaces, control bytes and semicolons, so "SELECT 1;  \n" passes
// and " SELECT 2" does not. Bytes above 0x7F are compared as unsigned, so they count as content.
bool OnlyBlanks(const char* p, const char* end) {
  for (; p < end; ++p) {
    if (static_cast<unsigned char>(*p) > ' ' && *p != ';') return false;
  }
  return true;
}

// SQLite's own type of the value in one result column.
Value NativeValue(sqlite3_stmt* st, int i) {
  // Maps the storage class as it stands: integer to int64, real to double, and text and blob
  // copied by byte length so embedded zero bytes survive. NULL and any other class give an empty
  // Value.
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER:
      return Value(static_cast<int64_t>(sqlite3_column_int64(st, i)));
    case SQLITE_FLOAT:
      return Value(sqlite3_column_double(st, i));
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
      return Value(std::string(p, static_cast<size_t>(sqlite3_column_bytes(st, i))));
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const char*>(sqlite3_column_blob(st, i));
      const int n = sqlite3_column_bytes(st, i);
      // SQLite returns a null pointer for a zero-length blob, so n is checked before the string is
      // built and an empty Blob comes back.
      return Value(Blob{n > 0 ? std::string(p, static_cast<size_t>(n)) : std::string()});
    }
    default:
      return Value();
  }
}

// The text call comes before the length call, so the byte count matches the text SQLite converted
// (a number reads as its digits). A null pointer gives "".
std::string ColumnText(sqlite3_stmt* st, int i) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
  return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(st, i))) : std::string();
}

// The value of one result column read as the declared type says.
Value ReadCell(sqlite3_stmt* st, int i, FieldType declared) {
  // NULL storage reads as null for every declared type. Otherwise each case tries to turn the
  // stored value into the declared type and falls back to NativeValue when it cannot; for example,
  // non-date text in a DATETIME column stays text.
  const int storage = sqlite3_column_type(st, i);
  if (storage == SQLITE_NULL) return Value();
  switch (declared) {
    case FieldType::kText:
      // A number in a text column reads as its text (5 gives "5"); only a blob keeps its bytes.
      return storage == SQLITE_BLOB ? NativeValue(st, i) : Value(ColumnText(st, i));
    case FieldType::kInteger:
      // A whole real such as 3.0 in an INT column comes back as integer 3, while 3.5 stays a
      // double.
      if (storage == SQLITE_FLOAT) {
        const double d = sqlite3_column_double(st, i);
        if (d == static_cast<double>(static_cast<int64_t>(d))) return Value(static_cast<int64_t>(d));
      }
      return NativeValue(st, i);
    case FieldType::kFloat:
      // An integer in a FLOAT column is widened, so 7 reads as 7.0.
      if (storage == SQLITE_INTEGER) return Value(sqlite3_column_double(st, i));
      return NativeValue(st, i);
    case FieldType::kDecimal:
      if (storage == SQLITE_INTEGER || storage == SQLITE_FLOAT) {
        // The column keeps MONEY as a real; four decimals recover the amount exactly.
        if (auto c = Currency::TryFromDouble(sqlite3_column_double(st, i))) return Value(*c);
      } else if (storage == SQLITE_TEXT) {
        // Text that ParseDecimalText rejects falls through and stays plain text.
        if (auto c = ParseDecimalText(ColumnText(st, i))) return Value(*c);
      }
      return NativeValue(st, i);
    case FieldType::kBoolean:
      // Any nonzero number is true; text goes through Value's own boolean conversion.
      if (storage == SQLITE_INTEGER || storage == SQLITE_FLOAT) return Value(sqlite3_column_double(st, i) != 0);
      return Value(Value(ColumnText(st, i)).AsBoolean());
    case FieldType::kDateTime:
      if (storage == SQLITE_TEXT) {
        // Text that ParseDateTimeText accepts, such as "2024-03-05" or "2024-03-05 10:11:12.345",
        // becomes a DateTime; numbers in a date column keep their native type.
        if (auto d = ParseDateTimeText(ColumnText(st, i))) return Value(*d);
      }
      return NativeValue(st, i);
    default:
      return NativeValue(st, i);
  }
}

class SqliteConnection;

// What a stored procedure body sees: untranslated statements on the
// procedure's own connection and transaction.
class Session final : public SqliteSession {
 public:
  // Holds only a reference. The session lives on CallProcedure's stack and is used only while that
  // call runs.
  explicit Session(SqliteConnection& c) : c_(c) {}
  // Each call forwards to the connection's RunText with no translation, so a body writes SQLite's
  // dialect, and failures reach it as message text only.
  bool Exec(std::string_view sql, const Params& params, std::string& err) override;
  bool Query(std::string_view sql, const Params& params, DataSet& ds, std::string& err) override;
  int64_t Changes() const override;

 private:
  SqliteConnection& c_;
};

// Nothing runs until Open has returned true. Every statement path checks db_ and otherwise fails
// with "connection not open".
class SqliteConnection final : public Connection {
 public:
  // settings_ is declared before stmts_, so it is already filled when the cache reads its size.
  // The cache is given a deleter that finalizes each statement it drops.
  explicit SqliteConnection(SqliteSettings s)
      : settings_(std::move(s)), stmts_(settings_.statement_cache, [](sqlite3_stmt*& st) { sqlite3_finalize(st); }) {}

  // Close empties the statement cache before closing the handle.
  ~SqliteConnection() override { Close(); }

  SqlDialect dialect() const override { return SqlDialect::kSqlite; }

  bool Open(DbError& err) override {
    // Closing first turns a second Open into a reopen: the cache is emptied, any old handle is
    // closed and in_tx_ is cleared.
    Close();
    // With NOMUTEX the handle does no locking of its own, so only one thread may use it at a time.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (settings_.create_if_missing) flags |= SQLITE_OPEN_CREATE;
    const std::string path = settings_.file.string();
    if (path.empty()) return Fail(err, "no database file configured", false);
    std::error_code ec;
    // Existence is checked only when the file may not be created. An error from exists also yields
    // false, so an unreadable path is reported as missing.
    if (!settings_.create_if_missing && !std::filesystem::exists(settings_.file, ec)) {
      std::string msg = "database file " + path + " does not exist";
      if (!settings_.missing_hint.empty()) msg += ": " + settings_.missing_hint;
      return Fail(err, msg, false);
    }
    // sqlite3_open_v2 can hand back a handle even when it fails. Its message is preferred over the
    // bare code text, and Close then releases the handle.
    const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
      const std::string msg = std::string(db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc)) + ": " + path;
      Close();
      return Fail(err, msg, false);
    }
    // Errors then carry SQLite's extended codes instead of only the primary ones.
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, settings_.busy_timeout_ms);
    // Registered under the name brivel_now with zero arguments, UTF-8 text and no user data.
    sqlite3_create_function_v2(db_, "brivel_now", 0, SQLITE_UTF8, nullptr, SqlNow, nullptr, nullptr, nullptr);
    // WAL: readers never block the writer nor each other (the mode is kept in
    // the file; asking again is cheap). synchronous=NORMAL: a commit no longer
    // waits for the disk (an insert drops from ~6.5 ms to ~30 us here), so
    // writers queued on the database lock are served long before the busy
    // timeout; a power loss can undo the last commits but never corrupts.
    char* msg = nullptr;
    if (sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr, &msg) != SQLITE_OK) {
      const std::string text = std::string(msg ? msg : sqlite3_errmsg(db_)) + ": " + path;
      sqlite3_free(msg);
      Close();
      return Fail(err, text, false);
    }
    return true;
  }

  // Each entry of st.params picks a caller parameter by index, so one value can fill several
  // placeholders: params {0, 0} binds params[0] twice. An index out of range fails before the
  // database is touched. The values are held by pointer, so params must outlive the call.
  bool Run(const TranslatedStatement& st, const Params& params, RowSink* rows, DbError& err) override {
    std::vector<const Value*> values;
    values.reserve(st.params.size());
    for (uint16_t index : st.params) {
      if (index >= params.size()) return Fail(err, "statement parameter out of range", false);
      values.push_back(&params[index]);
    }
    return RunText(st.text, values, rows, err);
  }

  bool CallProcedure(std::string_view name, const std::vector<NamedParam>& inputs, bool want_ret, std::string& ret,
                     DbError& err) override {
    const SqliteProcedureDef* def = FindSqliteProcedure(name);
    if (!def || !def->body) return Fail(err, "no such procedure: " + std::string(name), false);
    // Items that name no parameter of the procedure are dropped.
    std::vector<NamedParam> matched;
    for (const NamedParam& p : inputs) {
      // Names are compared after NormalizeParamName on both sides. Every matching item is kept, in
      // call order, so duplicates reach ProcedureInputs.
      const std::string n = NormalizeParamName(p.name);
      for (const std::string& declared : def->inputs) {
        if (NormalizeParamName(declared) == n) {
          matched.push_back(p);
          break;
        }
      }
    }
    // Inside an open transaction the body runs under a savepoint, so a
    // failed body undoes only its own steps and the caller decides the rest.
    const char* begin = in_tx_ ? "SAVEPOINT brivel_proc" : "BEGIN IMMEDIATE";
    const char* commit = in_tx_ ? "RELEASE brivel_proc" : "COMMIT";
    // When the opening statement fails, nothing of the body has run, so the error is marked as not
    // executed.
    if (!RunText(begin, {}, nullptr, err)) {
      err.maybe_executed = false;
      return false;
    }
    // The session runs the body's statements on this same handle, inside the transaction or
    // savepoint just opened.
    Session session(*this);
    std::string out, why;
    bool ok = false;
    // Only std::exception is caught. Its text becomes the failure message, and the body counts as
    // failed because ok stays false.
    try {
      ok = def->body(session, ProcedureInputs(matched), out, why);
    } catch (const std::exception& e) {
      why = e.what();
    }
    DbError end_err;
    // The return text is given out only after a successful commit, and only when the caller asks
    // for it and the procedure declares one; otherwise ret is left as it was.
    if (ok && RunText(commit, {}, nullptr, end_err)) {
      if (want_ret && def->has_ret) ret = out;
      return true;
    }
    // A body that succeeded but whose commit or release failed reports that statement's error.
    if (ok) why = end_err.message;
    // In a transaction, ROLLBACK TO undoes the body's steps and RELEASE drops the savepoint, which
    // leaves the caller's transaction open. Errors from these cleanup statements go into end_err
    // and are not passed on.
    if (in_tx_) {
      RunText("ROLLBACK TO brivel_proc", {}, nullptr, end_err);
      RunText("RELEASE brivel_proc", {}, nullptr, end_err);
    } else {
      RunText("ROLLBACK", {}, nullptr, end_err);
    }
    // maybe_executed is true because body statements may have run before the rollback. An empty
    // message becomes "<name> failed".
    return Fail(err, why.empty() ? std::string(name) + " failed" : why, true);
  }

  // Rows changed by the last statement run through RunText; 0 for a read-only one.
  int64_t ChangedRows() const override { return changed_; }

  // BEGIN IMMEDIATE takes the write lock at once (waiting up to the busy
  // timeout), so a batch never fails half way for a writer that came in
  // between. While it is open, a stored procedure joins it.
  bool Begin(DbError& err) override {
    if (!RunText("BEGIN IMMEDIATE", {}, nullptr, err)) {
      err.maybe_executed = false;
      return false;
    }
    in_tx_ = true;
    return true;
  }

  bool Commit(DbError& err) override {
    if (!RunText("COMMIT", {}, nullptr, err)) return false;  // still open: the caller rolls back
    in_tx_ = false;
    return true;
  }

  bool Rollback(DbError& err) override {
    in_tx_ = false;
    // Autocommit being on means no transaction is open, so ROLLBACK is skipped. in_tx_ is cleared
    // either way.
    if (db_ && sqlite3_get_autocommit(db_)) return true;  // SQLite already undid it
    return RunText("ROLLBACK", {}, nullptr, err);
  }

  // Runs one statement text as it is (already in SQLite's dialect).
  bool RunText(std::string_view text, const std::vector<const Value*>& values, RowSink* rows, DbError& err) {
    if (!db_) return Fail(err, "connection not open", false);
    sqlite3_stmt* st = nullptr;
    if (!Prepare(text, &st, err)) return false;
    // Prepare leaves st null for text with no statement in it. That counts as success, with no
    // rows and changed_ untouched.
    if (!st) return true;  // only blanks or comments
    // The placeholder count must equal the number of values exactly. For example, "SELECT ?" given
    // no values fails with "statement has 1 parameters, 0 given".
    const int expected = sqlite3_bind_parameter_count(st);
    if (expected != static_cast<int>(values.size())) {
      return Fail(
          err, "statement has " + std::to_string(expected) + " parameters, " + std::to_string(values.size()) + " given",
          false);
    }
    std::vector<std::string> texts;  // date-times rendered for binding
    texts.reserve(values.size());
    // SQLite numbers parameters from 1. On a bind failure the bindings are cleared, so the cached
    // statement keeps no pointers into the caller's values.
    for (size_t i = 0; i < values.size(); ++i) {
      if (!Bind(st, static_cast<int>(i) + 1, *values[i], texts)) {
        sqlite3_clear_bindings(st);
        return Fail(err, sqlite3_errmsg(db_), false);
      }
    }
    // Reset before stepping, so a statement stopped early or failing leaves 0.
    changed_ = 0;
    const bool ok = Step(st, rows, err);
    // Reset and cleared bindings make the cached statement ready to run again and drop its
    // references to buffers bound with SQLITE_STATIC.
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    return ok;
  }

  // SQLite's count for the most recent statement on the handle. Unlike changed_, it is not forced
  // to 0 after a read-only statement. Session::Changes reports this.
  int64_t Changes() const { return db_ ? sqlite3_changes64(db_) : 0; }

 private:
  // Always returns false, so callers can write `return Fail(...)`. maybe_executed tells the caller
  // whether the statement may have taken effect.
  static bool Fail(DbError& err, std::string message, bool maybe_executed) {
    err.message = std::move(message);
    err.connection_lost = false;  // a file does not go away between calls
    err.maybe_executed = maybe_executed;
    return false;
  }

  // The cache is cleared first, so its deleter finalizes the statements while the handle still
  // exists.
  void Close() {
    stmts_.Clear();
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
    in_tx_ = false;
  }

  bool Prepare(std::string_view text, sqlite3_stmt** out, DbError& err) {
    // Statements are cached under their exact text, so the same statement with different spacing
    // is prepared again.
    if (sqlite3_stmt** cached = stmts_.Find(text)) {
      *out = *cached;
      return true;
    }
    const char* tail = nullptr;
    sqlite3_stmt* st = nullptr;
    // PERSISTENT tells SQLite the statement will be kept and reused.
    const int rc =
        sqlite3_prepare_v3(db_, text.data(), static_cast<int>(text.size()), SQLITE_PREPARE_PERSISTENT, &st, &tail);
    if (rc != SQLITE_OK) return Fail(err, sqlite3_errmsg(db_), false);
    // prepare compiles only the first statement and points tail at the rest. Anything other than
    // blanks or semicolons after it is refused, and the compiled statement is finalized here
    // because it never enters the cache.
    if (st && tail && !OnlyBlanks(tail, text.data() + text.size())) {
      sqlite3_finalize(st);
      return Fail(err, "one statement at a time: " + std::string(tail), false);
    }
    // Text with no statement leaves st null and is not cached, so it is prepared again on every
    // call.
    if (st) stmts_.Insert(std::string(text), st);
    *out = st;
    return true;
  }

  bool Bind(sqlite3_stmt* st, int i, const Value& v, std::vector<std::string>& texts) {
    int rc = SQLITE_OK;
    switch (v.type()) {
      case FieldType::kNull:
        rc = sqlite3_bind_null(st, i);
        break;
      case FieldType::kInteger:
        rc = sqlite3_bind_int64(st, i, std::get<int64_t>(v.variant()));
        break;
      case FieldType::kFloat:
        rc = sqlite3_bind_double(st, i, std::get<double>(v.variant()));
        break;
      case FieldType::kDecimal: {
        const Currency c = std::get<Currency>(v.variant());
        // A whole amount, meaning raw() is a multiple of Currency::kScale, binds as an integer;
        // any other amount binds as a double.
        rc = c.raw() % Currency::kScale == 0 ? sqlite3_bind_int64(st, i, c.raw() / Currency::kScale)
                                             : sqlite3_bind_double(st, i, c.ToDouble());
        break;
      }
      case FieldType::kText: {
        const std::string& s = std::get<std::string>(v.variant());
        // With SQLITE_STATIC SQLite reads the caller's buffer in place. That buffer stays valid
        // because RunText clears the bindings before it returns.
        rc = sqlite3_bind_text64(st, i, s.data(), s.size(), SQLITE_STATIC, SQLITE_UTF8);
        break;
      }
      case FieldType::kDateTime: {
        // Midnight goes as a bare date, the text a DATE column holds, so that
        // text comparison orders dates and date-times as the servers do.
        const DateTime d = std::get<DateTime>(v.variant());
        // For example, DateTime::Encode(2024, 3, 5) binds "2024-03-05", while 10:11:12.345 on that
        // day binds "2024-03-05 10:11:12.345". SQLite copies the text.
        texts.push_back(d.Format(d.TimeOfDayMs() == 0 ? "yyyy-mm-dd" : kStampFormat));
        rc = sqlite3_bind_text64(st, i, texts.back().data(), texts.back().size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      }
      case FieldType::kBoolean:
        // Booleans are stored as 1 or 0, which ReadCell turns back into true or false for a BIT
        // column.
        rc = sqlite3_bind_int(st, i, std::get<bool>(v.variant()) ? 1 : 0);
        break;
      case FieldType::kBlob: {
        const std::string& b = std::get<Blob>(v.variant()).bytes;
        rc = sqlite3_bind_blob64(st, i, b.data(), b.size(), SQLITE_STATIC);
        break;
      }
    }
    return rc == SQLITE_OK;
  }

  bool Step(sqlite3_stmt* st, RowSink* rows, DbError& err) {
    const int n = sqlite3_column_count(st);
    std::vector<FieldType> declared;
    // Column names and types go to the sink once, before the first step, and only when there is a
    // sink and the statement returns columns.
    if (rows && n > 0) {
      std::vector<Column> cols(static_cast<size_t>(n));
      declared.resize(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) {
        const char* name = sqlite3_column_name(st, i);
        cols[static_cast<size_t>(i)].name = name ? name : "";
        declared[static_cast<size_t>(i)] = SqliteDeclaredType(sqlite3_column_decltype(st, i));
        // An expression has no declared type: its values keep SQLite's own types.
        cols[static_cast<size_t>(i)].type =
            declared[static_cast<size_t>(i)] == FieldType::kNull ? FieldType::kText : declared[static_cast<size_t>(i)];
      }
      rows->Columns(std::move(cols));
    }
    std::vector<Value> row;
    for (;;) {
      // The sink is asked before every step, so it can end a query after enough rows. The
      // remaining rows are never read, and changed_ keeps the 0 set by RunText.
      if (rows && n > 0 && !rows->WantsMore()) return true;
      const int rc = sqlite3_step(st);
      if (rc == SQLITE_DONE) {
        changed_ = sqlite3_stmt_readonly(st) ? 0 : sqlite3_changes64(db_);
        return true;
      }
      // Any result other than a row or done fails with maybe_executed set, because stepping may
      // already have had effects.
      if (rc != SQLITE_ROW) return Fail(err, sqlite3_errmsg(db_), true);
      // Without a sink the statement is still stepped to SQLITE_DONE, so writes complete and
      // changed_ is set.
      if (!rows || n == 0) continue;
      // Rows the sink does not want are reported through SkipRow and their cells are not read.
      if (!rows->WantsRow()) {
        rows->SkipRow();
        continue;
      }
      // The row buffer is reused: it is refilled with n nulls, then each cell is read by its
      // column's declared type.
      row.assign(static_cast<size_t>(n), Value());
      for (int i = 0; i < n; ++i) row[static_cast<size_t>(i)] = ReadCell(st, i, declared[static_cast<size_t>(i)]);
      rows->AddRow(row);
    }
  }

  SqliteSettings settings_;
  sqlite3* db_ = nullptr;
  bool in_tx_ = false;  // between Begin and Commit/Rollback
  // Prepared statements keyed by their text. Close empties it.
  LruCache<sqlite3_stmt*> stmts_;
  // Set by Step when a statement completes, and reset by each RunText.
  int64_t changed_ = 0;
};

// Passes a pointer to each of the body's values in order, one per placeholder; unlike Run, there
// is no index mapping.
bool Session::Exec(std::string_view sql, const Params& params, std::string& err) {
  std::vector<const Value*> values;
  values.reserve(params.size());
  for (const Value& v : params) values.push_back(&v);
  DbError e;
  if (c_.RunText(sql, values, nullptr, e)) return true;
  err = e.message;
  return false;
}

// Rows are collected into a fresh DataSet that is moved into ds only on success, so a failed query
// leaves ds as it was.
bool Session::Query(std::string_view sql, const Params& params, DataSet& ds, std::string& err) {
  std::vector<const Value*> values;
  values.reserve(params.size());
  for (const Value& v : params) values.push_back(&v);
  DataSet fresh;
  DataSetSink sink(fresh);
  DbError e;
  if (!c_.RunText(sql, values, &sink, e)) {
    err = e.message;
    return false;
  }
  ds = std::move(fresh);
  return true;
}

// Reads SQLite's count for the last statement on the handle, so it reflects the most recent Exec
// or Query of the body.
int64_t Session::Changes() const { return c_.Changes(); }

}  // namespace

// Case-insensitive substring tests in a fixed order; the first match wins. "NVARCHAR(50)" gives
// kText, "VARBINARY(10)" kBlob, exactly "BIT" kBoolean, "DATETIME" or "TIMESTAMP" kDateTime,
// "BIGINT" kInteger, "MONEY" kDecimal and "FLOAT" kFloat. An unknown word such as "JSON", or a
// null or empty declaration, gives kNull.
FieldType SqliteDeclaredType(const char* declared) {
  if (!declared || !*declared) return FieldType::kNull;
  const std::string t = ToUpperAscii(declared);
  const auto has = [&](std::string_view w) { return t.find(w) != std::string::npos; };
  if (has("CHAR") || has("TEXT") || has("CLOB") || has("GUID") || has("UNIQUEIDENTIFIER")) return FieldType::kText;
  if (has("BLOB") || has("BINARY") || has("IMAGE")) return FieldType::kBlob;
  if (has("BOOL") || t == "BIT") return FieldType::kBoolean;
  if (has("DATE") || has("TIME")) return FieldType::kDateTime;
  if (has("INT")) return FieldType::kInteger;
  if (has("MONEY") || has("DEC") || has("NUMERIC")) return FieldType::kDecimal;
  if (has("REAL") || has("FLOA") || has("DOUB")) return FieldType::kFloat;
  return FieldType::kNull;
}

// Returns an unopened connection; Open must succeed before any statement runs.
std::unique_ptr<Connection> MakeSqliteConnection(SqliteSettings settings) {
  return std::make_unique<SqliteConnection>(std::move(settings));
}

}  // namespace brivel::db
