/*
 * Checks TSQLConnPool against scripted fake connections and against real SQLite files, plus
 * ReadDBConfig and the process-wide pool. Every FakeConnection a test's pool opens shares one
 * FakeBackend, which counts opens and runs, hands out queued errors in order, and can hold each
 * Run at a gate so another thread finds the connection busy. LogCapture and DebugCapture catch the
 * exact lines the pool writes, and ManualClock with ScopedClock drives the reconnect pauses and
 * idle expiry. Pools are built with the cleanup thread off, so idle connections close only when a
 * test calls CloseIdleConnections.
 */
#include "db/pool.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "base/helpers.h"
#include "base/log.h"
#include "base/testing/temp_dir.h"
#include "db/connection.h"
#include "db/sqlite_procedures.h"

namespace brivel::db {
namespace {

using namespace std::chrono_literals;

// What the fake connections of one test share: scripted failures, counters
// and a gate that holds calls until the test opens it.
struct FakeBackend {
  // mu guards every field below; cv wakes WaitUntil when a Run starts and wakes blocked Runs when
  // the gate opens.
  std::mutex mu;
  std::condition_variable cv;
  // Counts every Open call, including those that fail.
  int opens = 0;
  // Counts Run and CallProcedure calls alike.
  int runs = 0;
  // How many Runs are inside Run right now, in practice held at the gate.
  int in_run = 0;
  bool fail_open = false;
  bool gate_closed = false;
  std::deque<DbError> failures;  // the next calls fail with these, in order
  // The text of every statement Run received, in order.
  std::vector<std::string> texts;

  // Waits at most 10 s, so a condition that never comes fails the test instead of hanging it.
  void WaitUntil(const std::function<bool()>& done) {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 10s, done)) << "condition not reached";
  }
  // notify_all, because several Runs may be waiting at the gate.
  void OpenGate() {
    std::lock_guard lock(mu);
    gate_closed = false;
    cv.notify_all();
  }
};

class FakeConnection final : public Connection {
 public:
  // Holds a reference only: the backend must outlive every pool using it, which PoolTest's member
  // does for pools local to a test.
  explicit FakeConnection(FakeBackend& b) : b_(b) {}
  SqlDialect dialect() const override { return SqlDialect::kSqlite; }
  bool Open(DbError& err) override {
    std::lock_guard lock(b_.mu);
    ++b_.opens;
    if (b_.fail_open) {
      // In DbError, the second flag marks a lost connection and the third whether the statement
      // may have reached the server; the retry tests below rely on this, and a refused open sets
      // neither.
      err = {"server unreachable", false, false};
      return false;
    }
    return true;
  }
  // Counts and records the call before waiting at the gate so a test can see in_run rise while it
  // is held. A queued failure is taken only after the gate opens. On success it returns one row
  // whose column n is the runs count at that moment; the first query on a fresh backend therefore
  // reads 1. Params are ignored.
  bool Run(const TranslatedStatement& st, const Params&, RowSink* rows, DbError& err) override {
    std::unique_lock lock(b_.mu);
    ++b_.runs;
    ++b_.in_run;
    b_.texts.push_back(st.text);
    b_.cv.notify_all();
    b_.cv.wait(lock, [&] { return !b_.gate_closed; });
    --b_.in_run;
    if (!b_.failures.empty()) {
      err = b_.failures.front();
      b_.failures.pop_front();
      return false;
    }
    if (rows) {
      rows->Columns({{"n", FieldType::kInteger}});
      std::vector<Value> row = {Value(b_.runs)};
      rows->AddRow(row);
    }
    return true;
  }
  // Does not wait at the gate; on success it returns "0" in ret only when a return value is asked
  // for.
  bool CallProcedure(std::string_view, const std::vector<NamedParam>&, bool want_ret, std::string& ret,
                     DbError& err) override {
    std::lock_guard lock(b_.mu);
    ++b_.runs;
    if (!b_.failures.empty()) {
      err = b_.failures.front();
      b_.failures.pop_front();
      return false;
    }
    if (want_ret) ret = "0";
    return true;
  }

 private:
  FakeBackend& b_;
};

// Collects what the pool writes to its log.
class LogCapture {
 public:
  // Records every (level, message) pair the pool logs until the capture is destroyed, which
  // removes the observer again.
  LogCapture() {
    GSQLPoolLog().SetObserver([this](int level, std::string_view msg) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(level, std::string(msg));
    });
  }
  ~LogCapture() { GSQLPoolLog().SetObserver(nullptr); }
  // Returns a copy under the lock, so a test can read it while pool threads are still logging.
  std::vector<std::pair<int, std::string>> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // Matches the level and the whole message exactly, not a part of it.
  bool Has(int level, std::string_view text) {
    for (const auto& [l, m] : lines()) {
      if (l == level && m == text) return true;
    }
    return false;
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<int, std::string>> lines_;
};

// Everything the pool writes to the debugger output while it lives.
class DebugCapture {
 public:
  // Switches debugger output on and captures stderr, where that output is read from here; Take
  // switches it off and returns what was written.
  DebugCapture() {
    SetDebuggerOutput(true);
    ::testing::internal::CaptureStderr();
  }
  std::string Take() {
    SetDebuggerOutput(false);
    return ::testing::internal::GetCapturedStderr();
  }
};

class PoolTest : public ::testing::Test {
 protected:
  // Whatever tuning is passed, the cleanup thread is forced off. The config is otherwise default,
  // which the log shows as Server (local), Port 1433, and every connection is a FakeConnection on
  // backend_.
  std::unique_ptr<TSQLConnPool> MakePool(int max = 30, PoolTuning tuning = {}) {
    TDBConfig c;
    c.MaxPoolSize = max;
    tuning.run_cleanup_thread = false;
    return std::make_unique<TSQLConnPool>(
        c, [this] { return std::make_unique<FakeConnection>(backend_); }, tuning);
  }
  FakeBackend backend_;
};

// [DB1] serves iDBChlServer and [DB2] iDBChlLocal. iPort=$5A0 is read as hex, 5 * 256 + 10 * 16 =
// 1440. "SQL Server" becomes MSSQL, the ';' in the password survives, a non-numeric iConnTimeOut
// falls back to 5000, and a missing file yields all the defaults.
TEST(ReadDBConfigTest, ReadsTheSectionOfTheChannelWithDefaults) {
  brivel::testing::TempDir dir;
  const auto ini = dir.path() / "SYSTEM.INI";
  std::ofstream(ini) << "[DB1]\nsType=SQL Server\nsServer=db.local\niPort=$5A0\nsDataName=Canteen\n"
                        "sLoginName=brivel\nsLoginPW=pw;x\niMaxPoolSize=8\niConnTimeOut=abc\n"
                        "[DB2]\nsType=SQLite\n";
  const TDBConfig c = ReadDBConfig(ini, iDBChlServer);
  EXPECT_EQ(c.DriverID, "MSSQL");
  EXPECT_EQ(c.Server, "db.local");
  EXPECT_EQ(c.Port, 1440);
  EXPECT_EQ(c.Database, "Canteen");
  EXPECT_EQ(c.User_Name, "brivel");
  EXPECT_EQ(c.Password, "pw;x");
  EXPECT_EQ(c.MaxPoolSize, 8);
  EXPECT_EQ(c.ConnTimeOut, 5000);  // not a number: the default
  EXPECT_EQ(c.MinPoolSize, 0);
  EXPECT_EQ(c.ExecTimeOut, 10000);
  EXPECT_EQ(ReadDBConfig(ini, iDBChlLocal).DriverID, "SQLite");
  const TDBConfig none = ReadDBConfig(dir.path() / "missing.ini", iDBChlServer);
  EXPECT_EQ(none.DriverID, "MSSQL");
  EXPECT_EQ(none.Server, "(local)");
  EXPECT_EQ(none.Port, 1433);
  EXPECT_EQ(none.User_Name, "sa");
  EXPECT_EQ(none.MaxPoolSize, 30);
}

// Constructing the pool logs its first two lines. The last argument of SQLExec turns on the
// message line with the values written in, a string quoted with its quote doubled and a '?' inside
// a literal left alone. Errors are logged either way, as "<call> Err <message> - <statement>".
TEST_F(PoolTest, StatementLogLinesShowTheValues) {
  LogCapture log;
  auto pool = MakePool();
  EXPECT_TRUE(log.Has(llMessage, "初始化连接 "));
  EXPECT_TRUE(log.Has(llMessage, "Server:(local)  Port:1433  Database:  "));
  ASSERT_TRUE(pool->SQLExec("UPDATE t SET a = ? WHERE b = ? AND c = '?'", {Value("it's"), Value(5)}, true));
  EXPECT_TRUE(log.Has(llMessage, "SQLExec - UPDATE t SET a = 'it''s' WHERE b = 5 AND c = '?'"));
  EXPECT_FALSE(pool->SQLExec("UPDATE t SET a = ?", {}, false));
  EXPECT_TRUE(log.Has(llError, "SQLExec Err statement has 1 parameters, 0 given - UPDATE t SET a = ?"));

  backend_.failures.push_back({"syntax error", false, false});
  DataSet ds;
  EXPECT_FALSE(pool->SQLQuery("SELEC 1", {}, ds, false));
  EXPECT_TRUE(log.Has(llError, "SQLQuery(ClientDataSet) Err syntax error - SELEC 1"));
  backend_.failures.push_back({"syntax error", false, false});
  // The JSON form trims the text and logs a Result line with the values filled in before the error
  // line; a failed JSON query returns "".
  EXPECT_EQ(pool->SQLQuery("  SELEC ?  ", {Value(1.5)}, true, 0, 0), "");
  EXPECT_TRUE(log.Has(llMessage, "SQLQuery(Json) Result SELEC 1.5"));
  EXPECT_TRUE(log.Has(llError, "SQLQuery(Json) Err syntax error - SELEC 1.5"));
  backend_.failures.push_back({"no such procedure", false, false});
  std::string ret = "stale";
  // A failed procedure call clears ret as well.
  EXPECT_FALSE(pool->SQLExecPro("UP_X", {}, ret, true, true));
  EXPECT_EQ(ret, "");
  EXPECT_TRUE(log.Has(llMessage, "SQLExecPro - UP_X"));
  EXPECT_TRUE(log.Has(llError, "SQLExecPro Err no such procedure - UP_X"));
}

// Empty text fails at once: nothing is logged and no connection is opened. A query of only spaces
// and ';' also fails without running anything.
TEST_F(PoolTest, EmptyTextsRunNothing) {
  LogCapture log;
  auto pool = MakePool();
  const size_t before = log.lines().size();
  std::string ret = "x";
  EXPECT_FALSE(pool->SQLExec("", {}, true));
  EXPECT_FALSE(pool->SQLExecPro("", {}, ret, true, true));
  EXPECT_EQ(ret, "");
  EXPECT_EQ(log.lines().size(), before);
  EXPECT_EQ(backend_.opens, 0);
  DataSet ds;
  EXPECT_FALSE(pool->SQLQuery("  ;  ", {}, ds, false));  // nothing to run is an error of the query
  EXPECT_EQ(backend_.runs, 0);
}

// The failure is neither a lost connection nor retried, and the earlier row in ds, n = 1, must
// survive it.
TEST_F(PoolTest, TheDataSetKeepsItsRowsWhenTheQueryFails) {
  auto pool = MakePool();
  DataSet ds;
  ASSERT_TRUE(pool->SQLQuery("SELECT n", {}, ds, false));
  ASSERT_EQ(ds.RecordCount(), 1u);
  backend_.failures.push_back({"boom", false, true});
  EXPECT_FALSE(pool->SQLQuery("SELECT n", {}, ds, false));
  EXPECT_EQ(ds.RecordCount(), 1u);
  EXPECT_EQ(ds.AsInteger(0, "n"), 1);
}

// The retry rule for a lost connection: a read is always repeated, while a write is repeated only
// when the error says it never reached the server. Each case starts with fresh counters and a new
// pool, and SELECT 0 opens the first connection, so opens = 2 means exactly one reopen.
TEST_F(PoolTest, ALostConnectionIsReopenedAndOnlySafeCallsRepeat) {
  struct Case {
    const char* sql;
    bool not_sent;
    bool ok;
    int runs;
  } cases[] = {
      {"SELECT 1", false, true, 2},             // a read runs again
      {"UPDATE t SET a = 1", false, false, 1},  // a write of unknown outcome does not
      {"UPDATE t SET a = 1", true, true, 2},    // a write that never left runs again
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sql) + (c.not_sent ? " not sent" : ""));
    FakeBackend& b = backend_;
    b.runs = b.opens = 0;
    auto pool = MakePool();
    ASSERT_TRUE(pool->SQLExec("SELECT 0", {}, false));
    b.runs = 0;
    b.failures.push_back({"link gone", true, !c.not_sent});
    DebugCapture dbg;
    EXPECT_EQ(pool->SQLExec(c.sql, {}, false), c.ok);
    const std::string out = dbg.Take();
    EXPECT_EQ(b.runs, c.runs);
    EXPECT_EQ(b.opens, 2);
    // Debugger output names the error, the loss and the recovery in that order.
    EXPECT_NE(out.find("MSSQL Conn Error - link gone\nMSSQL Conn Lost \nMSSQL Conn Recover - link gone\n"),
              std::string::npos)
        << out;
    // The lost connection is replaced, not added to.
    EXPECT_EQ(pool->Stats().connections, 1);
  }
}

// The first failure may have reached the server, so the call runs once and fails. The second never
// did, so it runs again: 1 + 2 = 3 runs in all.
TEST_F(PoolTest, AProcedureRunsAgainOnlyWhenItNeverStarted) {
  auto pool = MakePool();
  std::string ret;
  backend_.failures.push_back({"link gone", true, true});
  EXPECT_FALSE(pool->SQLExecPro("UP_X", {}, ret, true, false));
  EXPECT_EQ(backend_.runs, 1);
  backend_.failures.push_back({"link gone", true, false});
  EXPECT_TRUE(pool->SQLExecPro("UP_X", {}, ret, true, false));
  EXPECT_EQ(ret, "0");
  EXPECT_EQ(backend_.runs, 3);
}

// Reconnect back-off with first 100 ms and cap 1000 ms. A single failed open sets no pause; the
// second sets 100 ms, and each failed probe after a pause doubles it up to the cap: 100, 200, 400,
// 800, 1000, 1000. Within a pause, calls fail with "(reconnect paused)" and open nothing.
TEST_F(PoolTest, ReconnectsBackOffToTheCapAndResumeOnTheFirstSuccess) {
  ManualClock clock(DateTime::Encode(2024, 1, 1, 8));
  ScopedClock use(clock);
  PoolTuning t;
  t.reconnect_first_ms = 100;
  t.reconnect_cap_ms = 1000;
  auto pool = MakePool(30, t);
  backend_.fail_open = true;
  LogCapture log;
  DataSet ds;
  EXPECT_FALSE(pool->SQLQuery("SELECT 1", {}, ds, false));
  EXPECT_TRUE(log.Has(llError, "SQLQuery(ClientDataSet) Err server unreachable - SELECT 1"));
  EXPECT_EQ(backend_.opens, 1);
  EXPECT_EQ(pool->Stats().connections, 0);
  EXPECT_EQ(pool->Stats().reconnect_pause_ms, 0);  // one failure: the next call tries again at once
  EXPECT_EQ(pool->SQLQuery("SELECT 1", {}, false, 0, 0), "");
  EXPECT_EQ(backend_.opens, 2);
  // Within the pause a call fails at once and connects nowhere.
  EXPECT_EQ(pool->SQLQuery("SELECT 1", {}, false, 0, 0), "");
  EXPECT_TRUE(log.Has(llError, "SQLQuery(Json) Err server unreachable (reconnect paused) - SELECT 1"));
  EXPECT_EQ(backend_.opens, 2);

  for (const int64_t pause : {100, 200, 400, 800, 1000, 1000}) {
    SCOPED_TRACE(pause);
    EXPECT_EQ(pool->Stats().reconnect_pause_ms, pause);
    const int opens = backend_.opens;
    // One millisecond short of the pause nothing opens. At the pause exactly one call probes, and
    // its failure starts a longer pause, so the next call opens nothing.
    clock.Advance(pause - 1);
    EXPECT_FALSE(pool->SQLExec("SELECT 1", {}, false));
    EXPECT_EQ(backend_.opens, opens);
    clock.Advance(1);
    EXPECT_FALSE(pool->SQLExec("SELECT 1", {}, false));  // the one probe after the pause
    EXPECT_FALSE(pool->SQLExec("SELECT 1", {}, false));
    EXPECT_EQ(backend_.opens, opens + 1);
  }

  // A successful open resets the pause to 0.
  backend_.fail_open = false;
  clock.Advance(1000);
  EXPECT_TRUE(pool->SQLQuery("SELECT 1", {}, ds, false));
  EXPECT_EQ(pool->Stats().reconnect_pause_ms, 0);
  EXPECT_EQ(pool->Stats().connections, 1);
  // Healthy again: a failure starts over at the first pause.
  backend_.fail_open = true;
  const auto still_open = pool->SQLExec("SELECT 1", {}, false);  // the open connection serves it
  EXPECT_TRUE(still_open);
  backend_.failures.push_back({"link gone", true, true});
  EXPECT_FALSE(pool->SQLExec("UPDATE t SET a = 1", {}, false));  // lost, and the reopen fails
  // The reopen after the loss is the first failure of a healthy pool, so there is no pause yet and
  // the next call tries again at once; that second failure sets 100 ms.
  EXPECT_EQ(pool->Stats().failed_connects, 1);
  EXPECT_FALSE(pool->SQLExec("SELECT 1", {}, false));  // tries the closed slot at once, fails again
  EXPECT_EQ(pool->Stats().reconnect_pause_ms, 100);
  const int opens = backend_.opens;
  EXPECT_FALSE(pool->SQLExec("SELECT 1", {}, false));  // the closed slot waits out the pause
  EXPECT_EQ(backend_.opens, opens);
  backend_.fail_open = false;
  clock.Advance(100);
  EXPECT_TRUE(pool->SQLExec("SELECT 1", {}, false));
  // Success also clears the failed-connect count.
  EXPECT_EQ(pool->Stats().failed_connects, 0);
}

// With at most one connection, five calls in a row reuse it. While a second thread holds it at the
// gate, a further call waits acquire_wait_ms, 50, and then fails with an error naming how many are
// in use. The capture starts after the holder, so only that error is checked.
TEST_F(PoolTest, ConnectionsAreReusedAndLimited) {
  PoolTuning t;
  t.acquire_wait_ms = 50;
  auto pool = MakePool(/*max=*/1, t);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(pool->SQLExec("SELECT 1", {}, false));
  EXPECT_EQ(backend_.opens, 1);

  backend_.gate_closed = true;
  std::thread holder([&] { EXPECT_TRUE(pool->SQLExec("SELECT 'held'", {}, false)); });
  backend_.WaitUntil([&] { return backend_.in_run == 1; });
  LogCapture log;
  EXPECT_FALSE(pool->SQLExec("SELECT 'waiting'", {}, false));  // gives up after acquire_wait_ms
  EXPECT_TRUE(log.Has(llError, "SQLExec Err no free database connection within 50 ms (1 in use) - SELECT 'waiting'"));
  backend_.OpenGate();
  holder.join();
  EXPECT_TRUE(pool->SQLExec("SELECT 'after'", {}, false));
  EXPECT_EQ(backend_.opens, 1);
}

// With the default wait, the second call gets the connection the first one returns, so there are
// two runs on a single open.
TEST_F(PoolTest, AWaitingCallGetsTheConnectionThatComesBack) {
  auto pool = MakePool(/*max=*/1);
  backend_.gate_closed = true;
  std::thread first([&] { EXPECT_TRUE(pool->SQLExec("SELECT 'first'", {}, false)); });
  backend_.WaitUntil([&] { return backend_.in_run == 1; });
  std::thread second([&] { EXPECT_TRUE(pool->SQLExec("SELECT 'second'", {}, false)); });
  backend_.OpenGate();
  first.join();
  second.join();
  EXPECT_EQ(backend_.runs, 2);
  EXPECT_EQ(backend_.opens, 1);
}

// Two Runs held at the gate together force a second connection, and both are idle afterwards.
// CloseIdleConnections closes one unused for 300000 ms but keeps one unused for 299999 ms; the one
// used at 299999 goes once a further 300000 ms pass.
TEST_F(PoolTest, UnusedConnectionsCloseAfterTheExpiry) {
  ManualClock clock(DateTime::Encode(2024, 1, 1, 8));
  ScopedClock use(clock);
  auto pool = MakePool();
  backend_.gate_closed = true;
  std::thread a([&] { EXPECT_TRUE(pool->SQLExec("SELECT 'a'", {}, false)); });
  std::thread b([&] { EXPECT_TRUE(pool->SQLExec("SELECT 'b'", {}, false)); });
  backend_.WaitUntil([&] { return backend_.in_run == 2; });
  backend_.OpenGate();
  a.join();
  b.join();
  EXPECT_EQ(pool->Stats().connections, 2);
  EXPECT_EQ(pool->Stats().idle, 2);

  clock.Advance(299999);
  ASSERT_TRUE(pool->SQLExec("SELECT 'keeps one fresh'", {}, false));
  pool->CloseIdleConnections();
  EXPECT_EQ(pool->Stats().connections, 2);
  clock.Advance(1);
  pool->CloseIdleConnections();  // the one unused for 300 s goes
  EXPECT_EQ(pool->Stats().connections, 1);
  clock.Advance(300000);
  pool->CloseIdleConnections();
  EXPECT_EQ(pool->Stats().connections, 0);
}

// Before a pool is set, calls on GSQLConnPool fail rather than run. It is cleared at the end so no
// later test reaches a pool whose backend_ is gone.
TEST_F(PoolTest, TheProcessWidePoolFailsCleanlyBeforeItIsSetUp) {
  SetGSQLConnPool(nullptr);
  EXPECT_FALSE(GSQLConnPool().SQLExec("SELECT 1", {}, false));
  SetGSQLConnPool(MakePool());
  EXPECT_TRUE(GSQLConnPool().SQLExec("SELECT 1", {}, false));
  SetGSQLConnPool(nullptr);
}

// With the real connection factory, an unknown DriverID makes every connect fail with the type
// named, and the constructor turns "SQL Server" into MSSQL.
TEST(MakeConnectionFactoryTest, AnUnknownTypeFailsEveryConnect) {
  TDBConfig c;
  c.DriverID = "Oracle";
  TSQLConnPool pool(c, std::filesystem::path("/tmp"));
  LogCapture log;
  EXPECT_FALSE(pool.SQLExec("SELECT 1", {}, false));
  EXPECT_TRUE(log.Has(llError, "SQLExec Err unknown database type: Oracle - SELECT 1"));
  c.DriverID = "SQL Server";
  EXPECT_EQ(TSQLConnPool(c, std::filesystem::path("/tmp")).config().DriverID, "MSSQL");
}

// --- the pool on a real SQLite file ------------------------------------------------------------

class SqlitePoolTest : public ::testing::Test {
 protected:
  // sDataName is resolved against the folder passed to the pool, and iMaxPoolSize=4 caps the
  // connections.
  void SetUp() override {
    std::ofstream(dir_.path() / "SYSTEM.INI") << "[DB1]\nsType=SQLite\nsDataName=brivel.db\niMaxPoolSize=4\n";
    // The pool opens existing files only (the set-up tool makes the real one).
    std::ofstream(dir_.path() / "brivel.db").close();
    pool_ = std::make_unique<TSQLConnPool>(ReadDBConfig(dir_.path() / "SYSTEM.INI", iDBChlServer), dir_.path());
  }

  brivel::testing::TempDir dir_;
  std::unique_ptr<TSQLConnPool> pool_;
};

// Prices are raw ten-thousandths: 21 * 5000 = 105000 is 10.5. The time of day 11 * 3600000 + 30 *
// 60000 ms comes back as 11:30 on the clock's day. The IDs are text from 101 to 125, all three
// digits, so text order is numeric order and page 3 begins with "121".
TEST_F(SqlitePoolTest, JsonFormOverARealTable) {
  ManualClock clock(DateTime::Encode(2024, 6, 3, 9, 0));
  ScopedClock use(clock);
  ASSERT_TRUE(
      pool_->SQLExec("CREATE TABLE T_B_Dish (fDishID NVARCHAR(10), fDishName NVARCHAR(20), fDishPrice MONEY, "
                     "fBegin DATETIME, fRemark NVARCHAR(20))",
                     {}, false));
  for (int i = 1; i <= 25; ++i) {
    ASSERT_TRUE(pool_->SQLExec(
        "INSERT INTO [T_B_Dish] VALUES (?, ?, ?, ?, ?)",
        {Value(std::to_string(100 + i)), Value("dish  " + std::to_string(i)), Value(Currency::FromRaw(i * 5000)),
         Value(DateTime::FromMs(11 * 3600000 + 30 * 60000)), Value()},
        false));
  }
  const std::string page3 = pool_->SQLQuery("SELECT * FROM T_B_Dish ORDER BY fDishID", {}, false, 10, 3);
  const std::string ms = std::to_string(DateTimeToUnixMs(DateTime::Encode(2024, 6, 3, 11, 30)));
  // rfind from position 0 checks that page3 starts with this prefix.
  EXPECT_EQ(
      page3.rfind(R"({"fields":["fDishID","fDishName","fDishPrice","fBegin","fRemark"],"recordcount":5,"data":[[)", 0),
      0u)
      << page3;
  EXPECT_NE(page3.find(R"(["121","dish21",10.5,)" + ms + R"(,""])"), std::string::npos) << page3;
  EXPECT_EQ(pool_->SQLQuery("SELECT * FROM T_B_Dish ORDER BY fDishID", {}, false, 10, 4),
            R"({"fields":["fDishID","fDishName","fDishPrice","fBegin","fRemark"],"recordcount":0,"data":[]})");
}

TEST_F(SqlitePoolTest, BatchesAndProceduresGoThroughTheSameConnection) {
  // Several statements separated by ';' run in one call, and the parameters are handed to them in
  // order: 1 goes to a, 2 to b.
  ASSERT_TRUE(pool_->SQLExec("CREATE TABLE a (x INT); CREATE TABLE b (x INT);", {}, false));
  ASSERT_TRUE(pool_->SQLExec(" INSERT INTO a VALUES (?); INSERT INTO b VALUES (?); ", {Value(1), Value(2)}, false));
  DataSet ds;
  ASSERT_TRUE(pool_->SQLQuery("SELECT (SELECT x FROM a) AS a, (SELECT x FROM b) AS b", {}, ds, false));
  EXPECT_EQ(ds.AsInteger(0, "a"), 1);
  EXPECT_EQ(ds.AsInteger(0, "b"), 2);

  // A procedure for SQLite is written in C++ with its parameter names and run on a session of the
  // pool. The count is 1 row from before plus the one inserted, so ret is "2".
  RegisterSqliteProcedure({"UP_CountA",
                           {"@Add"},
                           true,
                           [](SqliteSession& s, const ProcedureInputs& in, std::string& ret, std::string& err) {
                             if (!s.Exec("INSERT INTO a VALUES (?)", {in.Get("@Add")}, err)) return false;
                             DataSet d;
                             if (!s.Query("SELECT COUNT(*) AS n FROM a", {}, d, err)) return false;
                             ret = d.AsString(0, "n");
                             return true;
                           }});
  std::string ret;
  ASSERT_TRUE(pool_->SQLExecPro("UP_CountA", {{"@Add", Value(5)}}, ret, true, false));
  EXPECT_EQ(ret, "2");
}

// The same sharing check on SQLite: each thread must see its own inserts, with no more connections
// than iMaxPoolSize, 4.
TEST_F(SqlitePoolTest, ManyThreadsShareTheConnections) {
  ASSERT_TRUE(pool_->SQLExec("CREATE TABLE c (t INT, i INT)", {}, false));
  constexpr int kThreads = 6, kEach = 40;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        if (!pool_->SQLExec("INSERT INTO c VALUES (?, ?)", {Value(t), Value(i)}, false)) ++failures;
        DataSet ds;
        if (!pool_->SQLQuery("SELECT COUNT(*) AS n FROM c WHERE t = ?", {Value(t)}, ds, false) ||
            ds.AsInteger(0, "n") != i + 1)
          ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_LE(pool_->Stats().connections, 4);
  DataSet ds;
  ASSERT_TRUE(pool_->SQLQuery("SELECT COUNT(*) AS n FROM c", {}, ds, false));
  EXPECT_EQ(ds.AsInteger(0, "n"), kThreads * kEach);
}

// InitGSQLConnPool reads SYSTEM.INI in the given folder and logs its steps in a fixed order,
// ending with the server line built from sServer, iPort and sDataName. The pool is left set until
// the last line clears it.
TEST(InitGSQLConnPoolTest, ReadsSystemIniOfTheProgramFolderAndLogsItsSteps) {
  brivel::testing::TempDir dir;
  std::ofstream(dir.path() / "SYSTEM.INI") << "[DB1]\nsType=SQLite\nsDataName=x.db\nsServer=s\niPort=7\n";
  LogCapture log;
  InitGSQLConnPool(dir.path());
  const auto lines = log.lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0].second, "创建数据库连接池 ");
  EXPECT_EQ(lines[1].second, "读取配置文件信息 ");
  EXPECT_EQ(lines[2].second, "初始化连接 ");
  EXPECT_EQ(lines[3].second, "Server:s  Port:7  Database:x.db  ");
  EXPECT_EQ(GSQLConnPool().config().DriverID, "SQLite");
  EXPECT_FALSE(GSQLConnPool().SQLExec("SELECT 1", {}, false));  // x.db does not exist
  SetGSQLConnPool(nullptr);
}

}  // namespace
}  // namespace brivel::db
