#include "db/pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include "base/clock.h"
#include "base/helpers.h"
#include "base/ini_file.h"
#include "base/log.h"
#include "base/metrics.h"
#include "base/run_para.h"
#include "base/text.h"
#include "base/thread_name.h"
#include "db/connection.h"
#include "db/dialect.h"
#include "db/json_form.h"
#include "db/lru_cache.h"
#include "db/odbc_connection.h"
#include "db/sqlite_connection.h"
#include "db/sqlite_procedures.h"

namespace brivel::db {
namespace {

// SQL Server keeps the login wait short; a pooled call should not hang on a
// server that does not answer.
constexpr int kLoginTimeoutS = 5;
constexpr int kSqliteBusyTimeoutMs = 10000;
// Longest value shown in a log line before it is cut.
constexpr size_t kLogValueLimit = 256;

THSLog& PoolLog() { return GSQLPoolLog(); }

// The connection events go to the debugger output, as the access layer's
// event handlers write them, named after the database driver in use
// ("SQLite Conn Error - unable to open database file").
void ConnEvent(std::string_view text) { DebugOutput(text); }

// A connection whose every connect fails (an unknown driver type, or the
// process-wide pool used before it was set up).
class FailingConnection final : public Connection {
 public:
  explicit FailingConnection(std::string why) : why_(std::move(why)) {}
  SqlDialect dialect() const override { return SqlDialect::kMssql; }
  bool Open(DbError& err) override { return Fail(err); }
  bool Run(const TranslatedStatement&, const Params&, RowSink*, DbError& err) override { return Fail(err); }
  bool CallProcedure(std::string_view, const std::vector<NamedParam>&, bool, std::string&, DbError& err) override {
    return Fail(err);
  }

 private:
  bool Fail(DbError& err) const {
    err.message = why_;
    err.connection_lost = false;
    err.maybe_executed = false;
    return false;
  }
  std::string why_;
};

std::string LiteralForLog(const Value& v) {
  switch (v.type()) {
    case FieldType::kNull:
      return "NULL";
    case FieldType::kText:
    case FieldType::kDateTime: {
      std::string s = v.type() == FieldType::kText ? std::get<std::string>(v.variant())
                                                   : std::get<DateTime>(v.variant()).Format("yyyy-mm-dd hh:nn:ss.zzz");
      const bool cut = s.size() > kLogValueLimit;
      if (cut) s = Utf16Left(s, kLogValueLimit);
      std::string out = "'";
      for (char c : s) {
        if (c == '\'') out += '\'';
        out += c;
      }
      out += cut ? "...'" : "'";
      return out;
    }
    case FieldType::kBoolean:
      return std::get<bool>(v.variant()) ? "1" : "0";
    case FieldType::kBlob: {
      const std::string& b = std::get<Blob>(v.variant()).bytes;
      return "0x" + HexLower(b.substr(0, kLogValueLimit / 2)) + (b.size() > kLogValueLimit / 2 ? "..." : "");
    }
    default:
      return v.AsString();
  }
}

// The statement as a log line shows it: each marker replaced by its value.
// Only ever written to the log, never run.
std::string StatementForLog(std::string_view sql, const Params& params) {
  if (params.empty()) return std::string(sql);
  std::string out;
  size_t from = 0, i = 0;
  for (size_t at : MarkerOffsets(sql)) {
    out.append(sql.substr(from, at - from));
    out += i < params.size() ? LiteralForLog(params[i]) : "?";
    ++i;
    from = at + 1;
  }
  out.append(sql.substr(from));
  return out;
}

std::string CanonicalDriver(std::string_view type) {
  const std::string t = Trim(type);
  if (EqualsIgnoreCase(t, "SQL Server")) return "MSSQL";
  return t;
}

}  // namespace

TDBConfig ReadDBConfig(const std::filesystem::path& ini_file, TDataBaseChannel channel) {
  const IniFile ini(ini_file);
  const std::string section = "DB" + std::to_string(static_cast<int>(channel));
  TDBConfig c;
  c.DriverID = CanonicalDriver(ini.ReadString(section, "sType", c.DriverID));
  c.Server = ini.ReadString(section, "sServer", c.Server);
  c.Port = ini.ReadInteger(section, "iPort", c.Port);
  c.Database = ini.ReadString(section, "sDataName", c.Database);
  c.User_Name = ini.ReadString(section, "sLoginName", c.User_Name);
  c.Password = ini.ReadString(section, "sLoginPW", c.Password);
  c.MinPoolSize = ini.ReadInteger(section, "iMinPoolSize", c.MinPoolSize);
  c.MaxPoolSize = ini.ReadInteger(section, "iMaxPoolSize", c.MaxPoolSize);
  c.ConnTimeOut = ini.ReadInteger(section, "iConnTimeOut", c.ConnTimeOut);
  c.ExecTimeOut = ini.ReadInteger(section, "iExecTimeOut", c.ExecTimeOut);
  return c;
}

ConnectionFactory MakeConnectionFactory(const TDBConfig& config, const std::filesystem::path& program_folder) {
  const std::string driver = CanonicalDriver(config.DriverID);
  if (EqualsIgnoreCase(driver, "SQLite")) {
    static std::once_flag builtins;
    std::call_once(builtins, RegisterBuiltinSqliteProcedures);
    SqliteSettings s;
    if (!config.Database.empty()) {
      const std::filesystem::path file(config.Database);
      s.file = file.is_absolute() ? file : program_folder / file;
    }
    // A statement that waits for another writer's lock fails after the
    // statement time-out instead of holding its thread.
    s.busy_timeout_ms = config.ExecTimeOut > 0 ? config.ExecTimeOut : kSqliteBusyTimeoutMs;
    s.missing_hint = "run \"brivelsvc initdb --home " + program_folder.string() + "\"";
    return [s] { return MakeSqliteConnection(s); };
  }
  if (EqualsIgnoreCase(driver, "MySQL") || EqualsIgnoreCase(driver, "MSSQL")) {
    OdbcSettings s;
    s.dialect = EqualsIgnoreCase(driver, "MySQL") ? SqlDialect::kMysql : SqlDialect::kMssql;
    s.connection_string = OdbcConnectionString(config, s.dialect);
    s.login_timeout_s = config.ConnTimeOut > 0 ? OdbcTimeoutSeconds(config.ConnTimeOut) : kLoginTimeoutS;
    s.query_timeout_s = OdbcTimeoutSeconds(config.ExecTimeOut);
    return [s] { return MakeOdbcConnection(s); };
  }
  const std::string why = "unknown database type: " + config.DriverID;
  return [why] { return std::make_unique<FailingConnection>(why); };
}

// ---------------------------------------------------------------------------

struct TSQLConnPool::Impl {
  struct Slot {
    Slot(std::unique_ptr<Connection> c, size_t cache) : conn(std::move(c)), translations(cache) {}
    std::unique_ptr<Connection> conn;
    bool open = false;
    int64_t idle_since_ms = 0;
    LruCache<Translation> translations;  // source text -> statements for this backend

    const Translation& Translate(std::string_view sql) {
      if (const Translation* t = translations.Find(sql)) return *t;
      Translation t = TranslateSql(sql, conn->dialect());
      if (const NameSpellings* names = conn->TableSpellings()) RespellNames(t, *names);
      return translations.Insert(std::string(sql), std::move(t));
    }
  };

  void Event(std::string_view what) const {
    ConnEvent(CanonicalDriver(config.DriverID) + " Conn " + std::string(what));
  }

  // Constant after construction.
  TDBConfig config;
  ConnectionFactory factory;
  PoolTuning tuning;
  int max_connections = 1;  // MaxPoolSize, at least 1

  // Guarded by mu.
  mutable std::mutex mu;
  std::condition_variable freed;
  std::vector<std::unique_ptr<Slot>> idle;  // least recently used first
  int live = 0;                             // slots that exist, idle or borrowed

  // Reconnect back-off (see the header), guarded by mu.
  int failed_connects = 0;      // in a row; 0 while connects succeed
  int64_t pause_ms = 0;         // the pause after the last failed connect
  int64_t next_connect_ms = 0;  // Clock().MonotonicMs() before which no connect starts
  bool probing = false;         // the one connect allowed during back-off is on its way
  std::string last_connect_error;

  std::mutex reaper_mu;
  std::condition_variable_any reaper_cv;
  std::jthread reaper;

  // Whether a connect may start now. kFree: no failure to back off from;
  // kProbe: the one attempt after a pause (its outcome moves the back-off);
  // kRefused: `err` says why. REQUIRES: mu held.
  enum class Connect { kFree, kProbe, kRefused };
  Connect MayConnectLocked(DbError& err) {
    if (failed_connects == 0) return Connect::kFree;
    if (!probing && Clock().MonotonicMs() >= next_connect_ms) {
      probing = true;
      return Connect::kProbe;
    }
    err.message = last_connect_error + " (reconnect paused)";
    err.connection_lost = false;
    err.maybe_executed = false;
    return Connect::kRefused;
  }
  Connect MayConnect(DbError& err) {
    std::lock_guard lock(mu);
    return MayConnectLocked(err);
  }

  // The pause after `failures` failed connects in a row: none after the
  // first (a single failure, a server restarting, is tried again by the next
  // call, one caller at a time), then reconnect_first_ms doubling to the cap.
  int64_t PauseAfter(int failures) const {
    const int64_t cap = std::max<int64_t>(1, tuning.reconnect_cap_ms);
    int64_t pause = std::min(std::max<int64_t>(1, tuning.reconnect_first_ms), cap);
    if (failures <= 1) return 0;
    for (int i = 2; i < failures && pause < cap; ++i) pause = std::min(pause * 2, cap);
    return pause;
  }

  // The outcome of a connect that MayConnect allowed. Only the first failure
  // and the probes count: connects that were already on their way when the
  // first one failed fail too and say nothing new.
  void Connected(Connect how, bool ok, const std::string& error) {
    std::lock_guard lock(mu);
    if (how == Connect::kProbe) probing = false;
    if (ok) {
      failed_connects = 0;
      pause_ms = 0;
      return;
    }
    if (failed_connects > 0 && how != Connect::kProbe) return;
    ++failed_connects;
    pause_ms = PauseAfter(failed_connects);
    next_connect_ms = Clock().MonotonicMs() + pause_ms;
    last_connect_error = error;
  }

  // Opens `slot` when back-off allows; the outcome moves the back-off.
  bool OpenSlot(Slot& slot, Connect how, DbError& err) {
    bool ok = false;
    try {
      ok = slot.conn->Open(err);
    } catch (const std::exception& e) {
      err.message = e.what();
      err.maybe_executed = false;
    }
    Connected(how, ok, err.message);
    return ok;
  }

  // Takes an idle slot, or makes a new one while under the limit, or waits
  // for one to come back. The slot is open on success.
  bool Borrow(std::unique_ptr<Slot>& out, DbError& err) {
    Connect how = Connect::kFree;
    {
      std::unique_lock lock(mu);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(tuning.acquire_wait_ms);
      for (;;) {
        if (!idle.empty()) {
          // The most recently used open slot; a closed one (lost earlier)
          // needs a connect, and during back-off it stays where it is.
          auto it = std::find_if(idle.rbegin(), idle.rend(), [](const auto& s) { return s->open; });
          if (it == idle.rend()) {
            if ((how = MayConnectLocked(err)) == Connect::kRefused) return false;
            it = idle.rbegin();
          }
          out = std::move(*it);
          idle.erase(std::next(it).base());
          break;
        }
        if (live < max_connections) {
          if ((how = MayConnectLocked(err)) == Connect::kRefused) return false;
          ++live;
          break;
        }
        if (freed.wait_until(lock, deadline) == std::cv_status::timeout && idle.empty() && live >= max_connections) {
          err.message = "no free database connection within " + std::to_string(tuning.acquire_wait_ms) + " ms (" +
                        std::to_string(live) + " in use)";
          err.connection_lost = false;
          err.maybe_executed = false;
          return false;
        }
      }
    }
    // Connecting is a round trip: done outside the lock.
    try {
      if (!out) out = std::make_unique<Slot>(factory(), tuning.statement_cache);
    } catch (const std::exception& e) {
      err.message = e.what();
      err.maybe_executed = false;
      Connected(how, false, err.message);  // no connection object: as good as a failed connect
      Discard(std::move(out));
      return false;
    }
    if (!out->open) {
      if (!OpenSlot(*out, how, err)) {
        Event("Error - " + err.message);
        Discard(std::move(out));
        return false;
      }
      out->open = true;
      out->translations.Clear();  // the server's table spellings were read again
    }
    return true;
  }

  void Return(std::unique_ptr<Slot> slot) {
    slot->idle_since_ms = Clock().MonotonicMs();
    {
      std::lock_guard lock(mu);
      idle.push_back(std::move(slot));
    }
    freed.notify_one();
  }

  void Discard(std::unique_ptr<Slot> slot) {
    slot.reset();  // closes outside the lock
    {
      std::lock_guard lock(mu);
      --live;
    }
    freed.notify_one();
  }

  // After a failed call: a lost connection is reopened and, when the call is
  // safe to repeat, repeated once.
  template <class Again>
  bool Recover(Slot& slot, DbError& err, bool repeatable, Again again) {
    Event("Error - " + err.message);
    if (!err.connection_lost) return false;
    Event("Lost ");
    slot.open = false;
    DbError reopen;
    const Connect how = MayConnect(reopen);
    // Refused or failed, the slot stays closed; its next borrower connects again.
    if (how == Connect::kRefused) return false;
    if (!OpenSlot(slot, how, reopen)) {
      Event("Error - " + reopen.message);
      return false;
    }
    slot.open = true;
    Event("Recover - " + err.message);
    if (!repeatable && err.maybe_executed) return false;
    DbError second;
    if (again(second)) return true;
    Event("Error - " + second.message);
    err = std::move(second);
    return false;
  }

  // The translation of `sql`, or nullptr with `err` when it cannot run with `params`.
  static const Translation* Checked(Slot& slot, std::string_view sql, const Params& params, DbError& err) {
    const Translation& t = slot.Translate(sql);
    if (t.statements.empty()) {
      err = {"empty statement", false, false};
      return nullptr;
    }
    if (t.marker_count > UINT16_MAX) {
      err = {"too many parameters: " + std::to_string(t.marker_count), false, false};
      return nullptr;
    }
    if (t.marker_count != params.size()) {
      err = {"statement has " + std::to_string(t.marker_count) + " parameters, " + std::to_string(params.size()) +
                 " given",
             false, false};
      return nullptr;
    }
    return &t;
  }

  // `changed`, when given, adds the rows each statement changed.
  bool RunStatements(Slot& slot, std::string_view sql, const Params& params, RowSink* rows, DbError& err,
                     int64_t* changed = nullptr) {
    const Translation* t = Checked(slot, sql, params, err);
    if (!t) return false;
    for (const TranslatedStatement& st : t->statements) {
      if (!slot.conn->Run(st, params, rows, err) &&
          !Recover(slot, err, st.read_only, [&](DbError& e) { return slot.conn->Run(st, params, rows, e); }))
        return false;
      if (changed) *changed += std::max<int64_t>(0, slot.conn->ChangedRows());
    }
    return true;
  }

  // Runs a batch in one transaction. Only Begin is repeated after a lost
  // connection (nothing ran yet); `failed` names the statement that failed.
  static constexpr size_t kBatchBegin = SIZE_MAX;

  bool RunBatch(Slot& slot, const std::vector<BatchStatement>& batch, size_t& failed, DbError& err) {
    failed = kBatchBegin;
    if (!slot.conn->Begin(err) &&
        !Recover(slot, err, /*repeatable=*/true, [&](DbError& e) { return slot.conn->Begin(e); }))
      return false;
    failed = batch.size();
    try {
      return RunInTransaction(slot, batch, failed, err);
    } catch (const std::exception& e) {
      // The slot goes back to the pool: it must not keep an open transaction.
      err = {e.what(), false, true};
      DbError undo;
      if (!slot.conn->Rollback(undo)) slot.open = false;
      return false;
    }
  }

  bool RunInTransaction(Slot& slot, const std::vector<BatchStatement>& batch, size_t& failed, DbError& err) {
    for (size_t i = 0; i < batch.size() && failed == batch.size(); ++i) {
      const Translation* t = Checked(slot, batch[i].sql, batch[i].params, err);
      if (!t) failed = i;
      for (size_t k = 0; t && k < t->statements.size(); ++k) {
        if (!slot.conn->Run(t->statements[k], batch[i].params, nullptr, err)) {
          failed = i;
          break;
        }
      }
    }
    if (failed == batch.size()) {
      if (slot.conn->Commit(err)) return true;
    } else {
      ConnEvent("FrieDac Conn Error - " + err.message);
    }
    DbError undo;
    if (!err.connection_lost && !slot.conn->Rollback(undo)) {
      ConnEvent("FrieDac Conn Error - " + undo.message);
      if (undo.connection_lost) slot.open = false;
    }
    // A lost link took the transaction with it; the next borrower reconnects.
    if (err.connection_lost) slot.open = false;
    return false;
  }

  // The frame of every operation: borrow, run, give back. Exceptions from a
  // backend end as an error of the operation.
  template <class Body>
  bool WithSlot(DbError& err, Body body) {
    std::unique_ptr<Slot> slot;
    if (!Borrow(slot, err)) return false;
    bool ok = false;
    try {
      ok = body(*slot, err);
    } catch (const std::exception& e) {
      err.message = e.what();
      ok = false;
    }
    Return(std::move(slot));
    return ok;
  }

  void CloseIdle() {
    const int64_t now = Clock().MonotonicMs();
    std::vector<std::unique_ptr<Slot>> expired;
    {
      std::lock_guard lock(mu);
      size_t n = 0;
      while (n < idle.size() && now - idle[n]->idle_since_ms >= tuning.idle_expiry_ms) ++n;
      for (size_t i = 0; i < n; ++i) expired.push_back(std::move(idle[i]));
      idle.erase(idle.begin(), idle.begin() + static_cast<std::ptrdiff_t>(n));
      live -= static_cast<int>(n);
    }
    if (expired.empty()) return;
    expired.clear();  // disconnects outside the lock
    freed.notify_all();
  }

  void StartReaper() {
    reaper = std::jthread([this](std::stop_token stop) {
      SetThreadName("db-reaper");
      std::unique_lock lock(reaper_mu);
      while (!stop.stop_requested()) {
        reaper_cv.wait_for(lock, stop, std::chrono::milliseconds(tuning.cleanup_period_ms), [] { return false; });
        if (stop.stop_requested()) break;
        lock.unlock();
        CloseIdle();
        lock.lock();
      }
    });
  }
};

TSQLConnPool::TSQLConnPool(TDBConfig config, std::filesystem::path program_folder)
    : TSQLConnPool(config, MakeConnectionFactory(config, program_folder)) {}

TSQLConnPool::TSQLConnPool(TDBConfig config, ConnectionFactory factory, PoolTuning tuning)
    : impl_(std::make_unique<Impl>()) {
  PoolLog().AddLog(llMessage, "初始化连接 ");
  config.DriverID = CanonicalDriver(config.DriverID);
  impl_->config = std::move(config);
  impl_->factory = std::move(factory);
  impl_->tuning = tuning;
  impl_->max_connections = std::max(1, impl_->config.MaxPoolSize);
  PoolLog().AddLog(llMessage, "Server:" + impl_->config.Server + "  Port:" + std::to_string(impl_->config.Port) +
                                  "  Database:" + impl_->config.Database + "  ");
  if (tuning.run_cleanup_thread) impl_->StartReaper();
}

TSQLConnPool::~TSQLConnPool() {
  if (impl_->reaper.joinable()) {
    impl_->reaper.request_stop();
    impl_->reaper.join();
  }
}

const TDBConfig& TSQLConnPool::config() const { return impl_->config; }

std::string TSQLConnPool::SQLQuery(std::string_view sql, const Params& params, bool bNeedRecordLog, int APageSize,
                                   int APageIndex) {
  const std::string_view text = TrimView(sql);
  if (bNeedRecordLog) PoolLog().AddLog(llMessage, "SQLQuery(Json) Result " + StatementForLog(text, params));
  JsonFormSink sink(APageSize, APageIndex);
  DbError err;
  const bool ok = impl_->WithSlot(
      err, [&](Impl::Slot& slot, DbError& e) { return impl_->RunStatements(slot, text, params, &sink, e); });
  if (!ok) {
    metrics::Metrics().db_errors.Inc();
    PoolLog().AddLog(llError, "SQLQuery(Json) Err " + err.message + " - " + StatementForLog(text, params));
    return std::string();
  }
  return sink.Finish();
}

bool TSQLConnPool::SQLQuery(std::string_view sql, const Params& params, DataSet& ds, bool bNeedRecordLog) {
  if (bNeedRecordLog) PoolLog().AddLog(llMessage, "SQLQuery(ClientDataSet) - " + StatementForLog(sql, params));
  DataSet fresh;
  DataSetSink sink(fresh);
  DbError err;
  const bool ok = impl_->WithSlot(
      err, [&](Impl::Slot& slot, DbError& e) { return impl_->RunStatements(slot, sql, params, &sink, e); });
  if (!ok) {
    metrics::Metrics().db_errors.Inc();
    PoolLog().AddLog(llError, "SQLQuery(ClientDataSet) Err " + err.message + " - " + StatementForLog(sql, params));
    return false;
  }
  ds = std::move(fresh);
  return true;
}

bool TSQLConnPool::SQLExec(std::string_view sql, const Params& params, bool bNeedRecordLog) {
  if (sql.empty()) return false;
  if (bNeedRecordLog) PoolLog().AddLog(llMessage, "SQLExec - " + StatementForLog(sql, params));
  DbError err;
  const bool ok = impl_->WithSlot(
      err, [&](Impl::Slot& slot, DbError& e) { return impl_->RunStatements(slot, sql, params, nullptr, e); });
  if (!ok) metrics::Metrics().db_errors.Inc();
  if (!ok) PoolLog().AddLog(llError, "SQLExec Err " + err.message + " - " + StatementForLog(sql, params));
  return ok;
}

bool TSQLConnPool::SQLExec(std::string_view sql, const Params& params, bool bNeedRecordLog, int64_t& rowsAffected) {
  rowsAffected = 0;
  if (sql.empty()) return false;
  if (bNeedRecordLog) PoolLog().AddLog(llMessage, "SQLExec - " + StatementForLog(sql, params));
  DbError err;
  int64_t changed = 0;
  const bool ok = impl_->WithSlot(err, [&](Impl::Slot& slot, DbError& e) {
    changed = 0;
    return impl_->RunStatements(slot, sql, params, nullptr, e, &changed);
  });
  if (!ok) {
    PoolLog().AddLog(llError, "SQLExec Err " + err.message + " - " + StatementForLog(sql, params));
    return false;
  }
  rowsAffected = changed;
  return true;
}

bool TSQLConnPool::SQLExecBatch(const std::vector<BatchStatement>& statements, bool bNeedRecordLog) {
  if (statements.empty()) return true;
  if (bNeedRecordLog) {
    for (const BatchStatement& st : statements)
      PoolLog().AddLog(llMessage, "SQLExecBatch - " + StatementForLog(st.sql, st.params));
  }
  for (const BatchStatement& st : statements) {
    if (TrimView(st.sql).empty()) {
      PoolLog().AddLog(llError, "SQLExecBatch Err empty statement - ");
      return false;
    }
  }
  DbError err;
  size_t failed = statements.size();
  const bool ok =
      impl_->WithSlot(err, [&](Impl::Slot& slot, DbError& e) { return impl_->RunBatch(slot, statements, failed, e); });
  if (!ok) {
    const std::string what = failed == Impl::kBatchBegin ? "BEGIN"
                             : failed < statements.size()
                                 ? StatementForLog(statements[failed].sql, statements[failed].params)
                                 : "COMMIT";
    PoolLog().AddLog(llError, "SQLExecBatch Err " + err.message + " - " + what);
  }
  return ok;
}

bool TSQLConnPool::SQLExecPro(std::string_view spName, const std::vector<NamedParam>& inParams, std::string& sResult,
                              bool AHaveRet, bool bNeedRecordLog) {
  sResult.clear();
  if (spName.empty()) return false;
  if (bNeedRecordLog) PoolLog().AddLog(llMessage, "SQLExecPro - " + std::string(spName));
  DbError err;
  const bool ok = impl_->WithSlot(err, [&](Impl::Slot& slot, DbError& e) {
    if (slot.conn->CallProcedure(spName, inParams, AHaveRet, sResult, e)) return true;
    sResult.clear();
    // A procedure writes: it runs again only when it certainly never started.
    return impl_->Recover(slot, e, /*repeatable=*/false, [&](DbError& again) {
      return slot.conn->CallProcedure(spName, inParams, AHaveRet, sResult, again);
    });
  });
  if (!ok) {
    sResult.clear();
    metrics::Metrics().db_errors.Inc();
    PoolLog().AddLog(llError, "SQLExecPro Err " + err.message + " - " + std::string(spName));
  }
  return ok;
}

namespace {

class SlotTransaction final : public DbTransaction {
 public:
  using RunFn = std::function<bool(std::string_view, const Params&, RowSink*, DbError&)>;
  SlotTransaction(Connection& conn, RunFn run) : conn_(conn), run_(std::move(run)) {}

  bool Exec(std::string_view sql, const Params& params) override {
    if (failed()) return false;
    DbError err;
    return run_(sql, params, nullptr, err) || Failed(err, StatementForLog(sql, params));
  }
  bool Query(std::string_view sql, const Params& params, DataSet& ds) override {
    if (failed()) return false;
    DataSet fresh;
    DataSetSink sink(fresh);
    DbError err;
    if (!run_(sql, params, &sink, err)) return Failed(err, StatementForLog(sql, params));
    ds = std::move(fresh);
    return true;
  }
  bool ExecPro(std::string_view spName, const std::vector<NamedParam>& inParams, std::string& sResult,
               bool AHaveRet) override {
    sResult.clear();
    if (failed() || spName.empty()) return false;
    DbError err;
    if (conn_.CallProcedure(spName, inParams, AHaveRet, sResult, err)) return true;
    sResult.clear();
    return Failed(err, std::string(spName));
  }
  const std::string& Error() const override { return error_; }

  bool failed() const { return !error_.empty(); }
  bool lost() const { return lost_; }

 private:
  bool Failed(const DbError& err, std::string what) {
    error_ = (err.message.empty() ? std::string("failed") : err.message) + " - " + what;
    lost_ = lost_ || err.connection_lost;
    return false;
  }

  Connection& conn_;
  RunFn run_;
  std::string error_;
  bool lost_ = false;
};

}  // namespace

bool TSQLConnPool::RunTransaction(std::string_view what, const std::function<bool(DbTransaction& tx)>& body) {
  std::unique_ptr<Impl::Slot> slot;
  DbError err;
  if (!impl_->Borrow(slot, err)) {
    PoolLog().AddLog(llError, "Transaction Err " + err.message + " - " + std::string(what));
    return false;
  }
  Connection& conn = *slot->conn;
  std::string why;
  bool discard = false;
  if (!conn.Begin(err)) {
    why = err.message;
    discard = err.connection_lost;
  } else {
    SlotTransaction tx(conn, [&](std::string_view sql, const Params& params, RowSink* rows, DbError& e) {
      const Translation& t = slot->Translate(sql);
      if (t.statements.empty() || t.marker_count != params.size()) {
        e = {"statement and parameters do not match", false, false};
        return false;
      }
      for (const TranslatedStatement& st : t.statements) {
        if (!conn.Run(st, params, rows, e)) return false;
      }
      return true;
    });
    bool ok = false;
    try {
      ok = body(tx);
    } catch (const std::exception& e) {
      why = e.what();
    }
    if (ok && !tx.failed()) {
      if (conn.Commit(err)) {
        impl_->Return(std::move(slot));
        return true;
      }
      why = "commit: " + err.message;
      discard = err.connection_lost;
    } else if (why.empty()) {
      why = tx.failed() ? tx.Error() : "abandoned";
    }
    discard = discard || tx.lost();
    // A connection that cannot roll back must not carry the open transaction
    // on to its next borrower.
    if (!conn.Rollback()) discard = true;
  }
  PoolLog().AddLog(llError, "Transaction Err " + why + " - " + std::string(what));
  if (discard) {
    ConnEvent("FrieDac Conn Lost ");
    impl_->Discard(std::move(slot));
  } else {
    impl_->Return(std::move(slot));
  }
  return false;
}

void TSQLConnPool::CloseIdleConnections() { impl_->CloseIdle(); }

PoolStats TSQLConnPool::Stats() const {
  std::lock_guard lock(impl_->mu);
  return PoolStats{impl_->live, static_cast<int>(impl_->idle.size()), impl_->failed_connects, impl_->pause_ms};
}

// ---------------------------------------------------------------------------

namespace {

std::mutex g_pool_mu;
std::unique_ptr<TSQLConnPool> g_pool;            // guarded by g_pool_mu
std::atomic<TSQLConnPool*> g_pool_ptr{nullptr};  // what GSQLConnPool hands out

TSQLConnPool& UnconfiguredPool() {
  // Never destroyed: a caller may still hold it while the program exits.
  static TSQLConnPool* pool = new TSQLConnPool(
      TDBConfig{}, [] { return std::make_unique<FailingConnection>("the database pool is not set up"); },
      PoolTuning{.acquire_wait_ms = 0, .run_cleanup_thread = false});
  return *pool;
}

}  // namespace

TSQLConnPool& GSQLConnPool() {
  TSQLConnPool* p = g_pool_ptr.load(std::memory_order_acquire);
  return p ? *p : UnconfiguredPool();
}

void InitGSQLConnPool(const std::filesystem::path& program_folder) {
  PoolLog().AddLog(llMessage, "创建数据库连接池 ");
  PoolLog().AddLog(llMessage, "读取配置文件信息 ");
  TDBConfig config = ReadDBConfig(SystemIniPath(program_folder), iDBChlServer);
  SetGSQLConnPool(std::make_unique<TSQLConnPool>(std::move(config), program_folder));
}

void SetGSQLConnPool(std::unique_ptr<TSQLConnPool> pool) {
  std::unique_ptr<TSQLConnPool> old;
  {
    std::lock_guard lock(g_pool_mu);
    old = std::move(g_pool);
    g_pool = std::move(pool);
    g_pool_ptr.store(g_pool.get(), std::memory_order_release);
  }
}

}  // namespace brivel::db
