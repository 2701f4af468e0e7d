// Database pool benchmarks: the pool's own cost per call (a connection that
// does nothing), translation, and round trips on SQLite and MariaDB.
//
//   build/bench/db_bench [--benchmark_filter=Sqlite]
//
// The MariaDB cases use the server of scripts/test.sh when its variables are
// set (BRIVEL_TEST_MARIADB_*), else start a private one; they are skipped
// when no server can be had.
#include <benchmark/benchmark.h>

#include <fstream>
#include <mutex>

#include "base/testing/temp_dir.h"
#include "db/connection.h"
#include "db/dialect.h"
#include "db/pool.h"
#include "db/sqlite_connection.h"
#include "db/sqlite_procedures.h"
#include "db/testing/mariadb_server.h"

namespace brivel::db {
namespace {

// The tray pricing query: the longest statement on a hot path.
constexpr const char* kPricing =
    " SELECT TBR.*, ISNULL(TBD.fDishName,'') as [fDishName] FROM    (SELECT fUID, fDishID, fUnitPrice, fMeasure, "
    "fTotalPrice  FROM T_B_RfidLink WITH(NOLOCK) WHERE fUID in (?, ?, ?) ) TBR    LEFT JOIN (select fDishID, "
    "fDishName from T_B_Dish with (NOLOCK)) TBD on TBR.fDishID = TBD.fDishID ";

// A connection with no I/O: Open always succeeds, Run reports a single integer column "n" and no
// rows (and nothing at all when no row sink is given), and CallProcedure answers "0", so a
// benchmark through it measures only the pool's own borrow, translate and return work.
class NullConnection final : public Connection {
 public:
  SqlDialect dialect() const override { return SqlDialect::kSqlite; }
  bool Open(DbError&) override { return true; }
  bool Run(const TranslatedStatement&, const Params&, RowSink* rows, DbError&) override {
    if (rows) rows->Columns({{"n", FieldType::kInteger}});
    return true;
  }
  bool CallProcedure(std::string_view, const std::vector<NamedParam>&, bool, std::string& ret, DbError&) override {
    ret = "0";
    return true;
  }
};

// Pool tuning with the pool's cleanup thread turned off, so that thread does not run alongside the
// measured calls; every pool below starts from this.
PoolTuning Quiet() {
  PoolTuning t;
  t.run_cleanup_thread = false;
  return t;
}

// Calls TranslateSql directly, outside any pool, so the figure is the cost of one translation of
// the pricing query to the SQLite dialect.
void BM_Translate(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(TranslateSql(kPricing, SqlDialect::kSqlite));
}
BENCHMARK(BM_Translate);

// Borrow, translation-cache hit, run, give back: what every call pays besides its round trip.
void BM_PoolFrame(benchmark::State& state) {
  // One pool shared by all threads of a run. Only thread 0 builds it before the loop; the
  // benchmark library holds every thread at the start of the loop until all have arrived, so the
  // others see the finished pool.
  static TSQLConnPool* pool = nullptr;
  if (state.thread_index() == 0) {
    TDBConfig c;
    // Thirty connections cover the eight threads of the largest run, so no caller waits for a free
    // connection.
    c.MaxPoolSize = 30;
    pool = new TSQLConnPool(
        c, [] { return std::make_unique<NullConnection>(); }, Quiet());
  }
  // Three values for the three placeholders of kPricing.
  const Params p = {Value("A1"), Value("A2"), Value("A3")};
  for (auto _ : state) {
    DataSet ds;
    benchmark::DoNotOptimize(pool->SQLQuery(kPricing, p, ds, false));
  }
  // Teardown by thread 0 after the loop: the library also holds threads at the loop's end, so no
  // thread still uses the pool when it is deleted and reset for the next thread count.
  if (state.thread_index() == 0) {
    delete pool;
    pool = nullptr;
  }
}
// ThreadRange(1, 8) runs with 1, 2, 4 and 8 threads; real time is reported because CPU time alone
// would hide waiting for the pool.
BENCHMARK(BM_PoolFrame)->ThreadRange(1, 8)->UseRealTime();

// --- SQLite -------------------------------------------------------------------

struct SqliteFixture {
  brivel::testing::TempDir dir{"brivel_bench"};
  std::unique_ptr<TSQLConnPool> pool;

  // The cache size goes both into the SQLite settings and into the pool tuning, so a value of 1
  // shrinks both caches at once.
  explicit SqliteFixture(size_t statement_cache = 64) {
    // Creates the empty database file before the first connection opens it.
    std::ofstream(dir.path() / "bench.db").close();
    TDBConfig c;
    c.DriverID = "SQLite";
    c.MaxPoolSize = 8;
    SqliteSettings s;
    s.file = dir.path() / "bench.db";
    s.statement_cache = statement_cache;
    PoolTuning t = Quiet();
    t.statement_cache = statement_cache;
    // The factory captures the settings by value, so each connection the pool creates opens the
    // same file with the same cache size.
    pool = std::make_unique<TSQLConnPool>(
        c, [s] { return MakeSqliteConnection(s); }, t);
    // The schema and the statements below use SQL Server spellings (MONEY, DATETIME, GETDATE()),
    // passed through the pool's translation like every other statement.
    pool->SQLExec(
        "CREATE TABLE T_B_Dish (fDishID VARCHAR(20) PRIMARY KEY, fDishName NVARCHAR(40), fDishPrice MONEY, "
        "fStamp DATETIME)",
        {}, false);
    pool->SQLExec(
        "CREATE TABLE T_B_RfidLink (fUID VARCHAR(30) PRIMARY KEY, fDishID VARCHAR(20), fUnitPrice MONEY, "
        "fMeasure MONEY, fTotalPrice MONEY, fDate DATETIME)",
        {}, false);
    pool->SQLExec("CREATE TABLE ev (id INTEGER PRIMARY KEY, uid VARCHAR(30))", {}, false);
    // The 2000 inserts below sit between BEGIN and COMMIT rather than running one by one.
    pool->SQLExec("BEGIN", {}, false);
    for (int i = 0; i < 1000; ++i) {
      pool->SQLExec(
          "INSERT INTO T_B_Dish VALUES (?, ?, ?, GETDATE())",
          {Value("D" + std::to_string(i)), Value("dish " + std::to_string(i)), Value(Currency::FromRaw(i * 100))},
          false);
      // Link rows U0 to U999 each point to dish D0 to D999 with the same fixed prices, so any
      // three link keys join to three named dishes.
      pool->SQLExec("INSERT INTO T_B_RfidLink VALUES (?, ?, 12.5, 0.35, 4.38, GETDATE())",
                    {Value("U" + std::to_string(i)), Value("D" + std::to_string(i))}, false);
    }
    pool->SQLExec("COMMIT", {}, false);
  }
};

// Built on the heap and never deleted, so it outlives every benchmark; the function-local static
// is initialized once even when several threads arrive together.
SqliteFixture& Sqlite() {
  static SqliteFixture* f = new SqliteFixture();
  return *f;
}

void BM_SqlitePricingQuery(benchmark::State& state) {
  SqliteFixture& f = Sqlite();
  int i = 0;
  for (auto _ : state) {
    DataSet ds;
    // Three consecutive link keys that wrap at 1000: for i = 999 they are U999, U0 and U1, all
    // present, so exactly three rows must come back.
    const Params p = {Value("U" + std::to_string(i % 1000)), Value("U" + std::to_string((i + 1) % 1000)),
                      Value("U" + std::to_string((i + 2) % 1000))};
    if (!f.pool->SQLQuery(kPricing, p, ds, false) || ds.RecordCount() != 3) state.SkipWithError("query failed");
    ++i;
  }
}
BENCHMARK(BM_SqlitePricingQuery)->ThreadRange(1, 4)->UseRealTime();

// A separate fixture with a statement cache of one, with its own database, so the shared fixture's
// cache stays at 64.
void BM_SqlitePricingQueryUncached(benchmark::State& state) {
  static SqliteFixture* f = new SqliteFixture(/*statement_cache=*/1);
  int i = 0;
  for (auto _ : state) {
    DataSet ds;
    // Two statements take turns, so a cache of one never hits.
    const char* sql = i % 2 ? kPricing : "SELECT fDishName FROM T_B_Dish WHERE fDishID = ?";
    const Params p3 = {Value("U1"), Value("U2"), Value("U3")};
    const Params p1 = {Value("D1")};
    if (!f->pool->SQLQuery(sql, i % 2 ? p3 : p1, ds, false)) state.SkipWithError("query failed");
    ++i;
  }
}
BENCHMARK(BM_SqlitePricingQueryUncached);

// Reads all 1000 dish rows per iteration; items processed is rows read, iterations times 1000.
void BM_SqliteLoadTable(benchmark::State& state) {
  SqliteFixture& f = Sqlite();
  for (auto _ : state) {
    DataSet ds;
    if (!f.pool->SQLQuery("SELECT * FROM T_B_Dish ORDER BY fDishID", {}, ds, false) || ds.RecordCount() != 1000)
      state.SkipWithError("load failed");
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_SqliteLoadTable);

void BM_SqliteJsonPage(benchmark::State& state) {
  SqliteFixture& f = Sqlite();
  for (auto _ : state) {
    // The overload that returns text instead of filling a DataSet; an empty answer counts as
    // failure.
    const std::string json = f.pool->SQLQuery("SELECT * FROM T_B_Dish ORDER BY fDishID", {}, false, 50, 7);
    if (json.empty()) state.SkipWithError("query failed");
  }
}
BENCHMARK(BM_SqliteJsonPage);

void BM_SqliteInsert(benchmark::State& state) {
  SqliteFixture& f = Sqlite();
  for (auto _ : state) {
    // Each iteration adds a row to ev, so the table grows for the whole run and is never emptied.
    if (!f.pool->SQLExec("INSERT INTO ev (uid) VALUES (?)", {Value("U1")}, false)) state.SkipWithError("insert failed");
  }
}
BENCHMARK(BM_SqliteInsert)->ThreadRange(1, 4)->UseRealTime();

// The procedure is registered once per process through call_once, since this function runs again
// for each repetition and must not register the same name twice.
void BM_SqliteProcedure(benchmark::State& state) {
  SqliteFixture& f = Sqlite();
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterSqliteProcedure({"UP_BenchEvent",
                             {"@uid"},
                             true,
                             [](SqliteSession& s, const ProcedureInputs& in, std::string& ret, std::string& err) {
                               // The body inserts the given uid through the session and sets the
                               // return text to "0"; on failure it leaves the message in err and
                               // returns false.
                               if (!s.Exec("INSERT INTO ev (uid) VALUES (?)", {in.Get("uid")}, err)) return false;
                               ret = "0";
                               return true;
                             }});
  });
  std::string ret;
  for (auto _ : state) {
    // The return value "0" is what the registered body sets, so anything else marks the run as
    // failed.
    if (!f.pool->SQLExecPro("UP_BenchEvent", {{"@uid", Value("U1")}}, ret, true, false) || ret != "0")
      state.SkipWithError("procedure failed");
  }
}
BENCHMARK(BM_SqliteProcedure);

// --- MariaDB ------------------------------------------------------------------

struct MariaFixture {
  // CreateDatabase either finds or starts a server; an empty database name means none was
  // available, the constructor returns early and pool stays null.
  TDBConfig config;
  std::unique_ptr<TSQLConnPool> pool;
  MariaFixture() {
    config = testing::CreateDatabase();
    if (config.Database.empty()) return;
    config.MaxPoolSize = 8;
    pool = std::make_unique<TSQLConnPool>(config, MakeConnectionFactory(config, "/tmp"), Quiet());
    pool->SQLExec(
        "CREATE TABLE T_B_Dish (fDishID VARCHAR(20) PRIMARY KEY, fDishName VARCHAR(40), fDishPrice "
        "DECIMAL(19,4), fStamp DATETIME(3))",
        {}, false);
    pool->SQLExec(
        "CREATE TABLE T_B_RfidLink (fUID VARCHAR(30) PRIMARY KEY, fDishID VARCHAR(20), fUnitPrice "
        "DECIMAL(19,4), fMeasure DECIMAL(19,4), fTotalPrice DECIMAL(19,4), fDate DATETIME(3))",
        {}, false);
    pool->SQLExec("CREATE TABLE ev (id INT AUTO_INCREMENT PRIMARY KEY, uid VARCHAR(30))", {}, false);
    // A MariaDB procedure with the same name, input and returned "0" as the SQLite one, so
    // BM_MariaProcedure checks the same answer.
    pool->SQLExec(
        "CREATE PROCEDURE UP_BenchEvent(IN uid VARCHAR(30), OUT Ret VARCHAR(5)) BEGIN INSERT INTO ev (uid) "
        "VALUES (uid); SET Ret = '0'; END",
        {}, false);
    // Unlike the SQLite fixture, these 2000 inserts run without an enclosing BEGIN and COMMIT.
    for (int i = 0; i < 1000; ++i) {
      pool->SQLExec(
          "INSERT INTO T_B_Dish VALUES (?, ?, ?, GETDATE())",
          {Value("D" + std::to_string(i)), Value("dish " + std::to_string(i)), Value(Currency::FromRaw(i * 100))},
          false);
      pool->SQLExec("INSERT INTO T_B_RfidLink VALUES (?, ?, 12.5, 0.35, 4.38, GETDATE())",
                    {Value("U" + std::to_string(i)), Value("D" + std::to_string(i))}, false);
    }
  }
  // The pool is released first so its connections are closed before the database is dropped.
  ~MariaFixture() {
    pool.reset();
    testing::DropDatabase(config);
  }
};

// Marks the benchmark skipped and returns null when no server was found; every caller returns
// before its loop in that case.
MariaFixture* Maria(benchmark::State& state) {
  static MariaFixture* f = new MariaFixture();
  if (!f->pool) state.SkipWithError("no MariaDB server");
  return f->pool ? f : nullptr;
}

void BM_MariaPricingQuery(benchmark::State& state) {
  MariaFixture* f = Maria(state);
  if (!f) return;
  int i = 0;
  for (auto _ : state) {
    DataSet ds;
    const Params p = {Value("U" + std::to_string(i % 1000)), Value("U" + std::to_string((i + 1) % 1000)),
                      Value("U" + std::to_string((i + 2) % 1000))};
    if (!f->pool->SQLQuery(kPricing, p, ds, false) || ds.RecordCount() != 3) state.SkipWithError("query failed");
    ++i;
  }
}
BENCHMARK(BM_MariaPricingQuery)->ThreadRange(1, 4)->UseRealTime();

void BM_MariaLoadTable(benchmark::State& state) {
  MariaFixture* f = Maria(state);
  if (!f) return;
  for (auto _ : state) {
    DataSet ds;
    if (!f->pool->SQLQuery("SELECT * FROM T_B_Dish ORDER BY fDishID", {}, ds, false) || ds.RecordCount() != 1000)
      state.SkipWithError("load failed");
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_MariaLoadTable);

void BM_MariaInsert(benchmark::State& state) {
  MariaFixture* f = Maria(state);
  if (!f) return;
  for (auto _ : state) {
    if (!f->pool->SQLExec("INSERT INTO ev (uid) VALUES (?)", {Value("U1")}, false))
      state.SkipWithError("insert failed");
  }
}
BENCHMARK(BM_MariaInsert)->ThreadRange(1, 4)->UseRealTime();

void BM_MariaProcedure(benchmark::State& state) {
  MariaFixture* f = Maria(state);
  if (!f) return;
  std::string ret;
  for (auto _ : state) {
    if (!f->pool->SQLExecPro("UP_BenchEvent", {{"@uid", Value("U1")}}, ret, true, false) || ret != "0")
      state.SkipWithError("procedure failed");
  }
}
BENCHMARK(BM_MariaProcedure);

}  // namespace
}  // namespace brivel::db

BENCHMARK_MAIN();
