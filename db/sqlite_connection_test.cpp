/*
 * Tests the SQLite connection end to end on a database file in a temporary directory: opening,
 * typed reads, the brivel_now clock, parameter and statement checks, locking between two
 * connections, and stored procedures. The fixture's Exec runs SQL Server text through TranslateSql
 * and then runs each resulting statement through Run, the path the pool takes. Some tests call Run
 * directly with hand-built statements to reach the checks below translation. The procedure fixture
 * registers its procedures in SetUp and drives them through CallProcedure.
 */
#include "db/sqlite_connection.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/testing/temp_dir.h"
#include "db/sqlite_procedures.h"

namespace brivel::db {
namespace {

class SqliteConnectionTest : public ::testing::Test {
 protected:
  // Each call opens a new connection to the same t.db, so two calls in one test share one
  // database. A failed open is recorded as a test failure, but the connection is still returned.
  std::unique_ptr<Connection> Open(int busy_ms = 10000) {
    SqliteSettings s;
    s.file = dir_.path() / "t.db";
    s.create_if_missing = true;
    s.busy_timeout_ms = busy_ms;
    auto c = MakeSqliteConnection(s);
    DbError err;
    EXPECT_TRUE(c->Open(err)) << err.message;
    return c;
  }
  // Runs SQL Server text through the translation, as the pool does.
  static ::testing::AssertionResult Exec(Connection& c, std::string_view sql, const Params& p = {},
                                         DataSet* ds = nullptr) {
    // Statements run in order and the first failure ends the run with its message. Rows reach ds
    // only when ds is given; otherwise Run gets no sink, and scratch only gives the sink something
    // to bind to.
    const Translation t = TranslateSql(sql, SqlDialect::kSqlite);
    DataSet scratch;
    DataSetSink sink(ds ? *ds : scratch);
    for (const auto& st : t.statements) {
      DbError err;
      if (!c.Run(st, p, ds ? &sink : nullptr, err)) return ::testing::AssertionFailure() << err.message;
    }
    return ::testing::AssertionSuccess();
  }

  brivel::testing::TempDir dir_;
};

TEST_F(SqliteConnectionTest, AMissingFileIsAnErrorUnlessCreating) {
  SqliteSettings s;
  // The parent directory does not exist and creation is off, so Open fails with a message that
  // names the file.
  s.file = dir_.path() / "absent" / "x.db";
  auto c = MakeSqliteConnection(s);
  DbError err;
  EXPECT_FALSE(c->Open(err));
  EXPECT_NE(err.message.find("x.db"), std::string::npos) << err.message;
  EXPECT_FALSE(err.connection_lost);

  s.file = dir_.path() / "new.db";
  s.missing_hint = "run \"brivelsvc initdb --home /srv/canteen\"";
  // The hint is appended after ": " to the missing-file message, as the exact comparison below
  // checks.
  EXPECT_FALSE(MakeSqliteConnection(s)->Open(err));
  EXPECT_EQ(err.message,
            "database file " + s.file.string() + " does not exist: run \"brivelsvc initdb --home /srv/canteen\"");
  s.create_if_missing = true;
  // The same settings with creation on succeed and create the file.
  EXPECT_TRUE(MakeSqliteConnection(s)->Open(err)) << err.message;
}

TEST_F(SqliteConnectionTest, ValuesReadBackTypedByTheDeclaredColumnType) {
  auto c = Open();
  ASSERT_TRUE(Exec(*c,
                   "CREATE TABLE T (fName NVARCHAR(20), fCount INT, fPrice MONEY, fAt DATETIME, fOn BIT, fRate FLOAT, "
                   "fPic VARBINARY(10), fDay DATE, fBegin DATETIME, fNull NVARCHAR(5))"));
  const DateTime at = DateTime::Encode(2024, 3, 5, 10, 11, 12, 345);
  // fDay and fBegin get literal text instead of parameters, so the reads below test parsing of
  // stored text, not only values written by Bind.
  ASSERT_TRUE(Exec(*c, "INSERT INTO [T] VALUES (?, ?, ?, ?, ?, ?, ?, '2024-03-05', '11:30:00', ?)",
                   {Value("名字"), Value(7), Value(Currency::FromRaw(123400)), Value(at), Value(true), Value(0.25),
                    Value(Blob{std::string("\0\1", 2)}), Value()}));
  DataSet ds;
  ASSERT_TRUE(Exec(*c, "SELECT *, fCount * 2 AS twice, 'x' AS lit FROM T", {}, &ds));
  ASSERT_EQ(ds.RecordCount(), 1u);
  struct {
    const char* field;
    Value want;
  } cases[] = {
      {"fName", Value("名字")},
      {"fCount", Value(7)},
      {"fPrice", Value(Currency::FromRaw(123400))},
      {"fAt", Value(at)},
      {"fOn", Value(true)},
      {"fRate", Value(0.25)},
      {"fPic", Value(Blob{std::string("\0\1", 2)})},
      {"fDay", Value(DateTime::Encode(2024, 3, 5))},
      {"fBegin", Value(DateTime::FromMs(11 * 3600000 + 30 * 60000))},  // a bare time of day
      {"fNull", Value()},
      {"twice", Value(14)},
      {"lit", Value("x")},
  };
  // Each expected value is compared under its field name. "twice" is an expression with no
  // declared type, so it keeps SQLite's integer 14.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.field);
    EXPECT_EQ(ds.Get(0, k.field), k.want);
  }
  // Indexes follow the CREATE TABLE order (fPrice is 2, fAt is 3), and the reported types come
  // from the declarations.
  EXPECT_EQ(ds.columns()[3].type, FieldType::kDateTime);
  EXPECT_EQ(ds.columns()[2].type, FieldType::kDecimal);
}

TEST_F(SqliteConnectionTest, GetdateIsTheServiceClock) {
  // The fixed clock is installed before Open, so brivel_now, which GETDATE() becomes, returns
  // exactly this moment.
  ManualClock clock(DateTime::Encode(2030, 1, 2, 3, 4, 5, 6));
  ScopedClock use(clock);
  auto c = Open();
  DataSet ds;
  // Style 120 into VARCHAR(10) keeps only the "yyyy-mm-dd" part of the time stamp.
  ASSERT_TRUE(Exec(*c, "SELECT GETDATE() AS now, CONVERT(VARCHAR(10), GETDATE(), 120) AS day", {}, &ds));
  EXPECT_EQ(ds.AsString(0, "now"), "2030-01-02 03:04:05.006");
  EXPECT_EQ(ds.AsString(0, "day"), "2030-01-02");
}

TEST_F(SqliteConnectionTest, ParameterCountMustMatchAndOneStatementAtATime) {
  auto c = Open();
  TranslatedStatement st;
  st.text = "SELECT ?";
  DbError err;
  EXPECT_FALSE(c->Run(st, {Value(1)}, nullptr, err));  // st.params is empty: 0 given, 1 needed
  EXPECT_FALSE(err.maybe_executed);
  st.params = {0};
  // One index, 0, maps the single placeholder to params[0], so the counts match.
  EXPECT_TRUE(c->Run(st, {Value(1)}, nullptr, err)) << err.message;
  st.text = "SELECT 1; SELECT 2";
  st.params = {};
  // The second statement after "SELECT 1;" is refused before anything runs.
  EXPECT_FALSE(c->Run(st, {}, nullptr, err));
  st.text = "SELECT * FROM nowhere";
  // The error text comes from SQLite's prepare.
  EXPECT_FALSE(c->Run(st, {}, nullptr, err));
  EXPECT_NE(err.message.find("no such table"), std::string::npos) << err.message;
}

TEST_F(SqliteConnectionTest, AWriterWaitsForAnotherUpToTheBusyTimeoutWhileReadersGoOn) {
  auto a = Open();
  // A busy timeout of 1 ms makes b's blocked write fail almost at once instead of waiting.
  auto b = Open(/*busy_ms=*/1);
  ASSERT_TRUE(Exec(*a, "CREATE TABLE t (x INT)"));
  ASSERT_TRUE(Exec(*a, "INSERT INTO t VALUES (1)"));
  // The transaction is started through Run, not Begin, so a holds the write lock while its in_tx_
  // stays false.
  ASSERT_TRUE(Exec(*a, "BEGIN IMMEDIATE"));
  ASSERT_TRUE(Exec(*a, "INSERT INTO t VALUES (2)"));
  TranslatedStatement write{"INSERT INTO t VALUES (3)", {}, false};
  DbError err;
  // b cannot take the write lock while a holds it, and SQLite's message mentions "locked".
  EXPECT_FALSE(b->Run(write, {}, nullptr, err));
  EXPECT_NE(err.message.find("locked"), std::string::npos) << err.message;
  DataSet ds;
  ASSERT_TRUE(Exec(*b, "SELECT COUNT(*) AS n FROM t", {}, &ds));  // WAL: the reader sees the committed row
  EXPECT_EQ(ds.AsInteger(0, "n"), 1);
  ASSERT_TRUE(Exec(*a, "COMMIT"));
  // Once a commits, the lock is free and the same statement goes through on b.
  EXPECT_TRUE(b->Run(write, {}, nullptr, err)) << err.message;
}

class SqliteProcedureTest : public SqliteConnectionTest {
 protected:
  // Every test gets a fresh connection, the log table, and both procedures registered again.
  void SetUp() override {
    c_ = Open();
    ASSERT_TRUE(Exec(*c_, "CREATE TABLE log (k NVARCHAR(10), v NVARCHAR(10))"));
    RegisterSqliteProcedure({"UP_TestWrite",
                             {"@Key", "@Val"},
                             true,
                             [](SqliteSession& s, const ProcedureInputs& in, std::string& ret, std::string& err) {
                               // The inputs are read under spellings that differ from the declared
                               // "@Key" and "@Val" ("key", "@VAL"), which relies on name
                               // normalization.
                               if (!s.Exec("INSERT INTO log VALUES (?, ?)", {in.Get("key"), in.Get("@VAL")}, err))
                                 return false;
                               // Session::Changes must report exactly the one row just inserted.
                               if (s.Changes() != 1) return false;
                               const std::string k = in.Get("Key").AsString();
                               if (k == "fail") {
                                 err = "refused by the test";
                                 return false;
                               }
                               // The thrown exception checks that CallProcedure turns what() into
                               // the error and rolls back.
                               if (k == "throw") throw std::runtime_error("thrown by the test");
                               DataSet ds;
                               if (!s.Query("SELECT COUNT(*) AS n FROM log", {}, ds, err)) return false;
                               ret = ds.AsString(0, "n");
                               return true;
                             }});
    RegisterSqliteProcedure(
        {"UP_NoRet", {}, false, [](SqliteSession&, const ProcedureInputs&, std::string& ret, std::string&) {
           ret = "ignored";
           return true;
         }});
  }

  // Counts the rows in log through the translated path.
  int64_t Rows() {
    DataSet ds;
    Exec(*c_, "SELECT COUNT(*) AS n FROM log", {}, &ds);
    return ds.AsInteger(0, "n");
  }

  std::unique_ptr<Connection> c_;
};

TEST_F(SqliteProcedureTest, InputsMatchByNameAndRetComesBack) {
  std::string ret;
  DbError err;
  // The procedure name is given in a different case, and "@Unknown" matches no declared input and
  // is dropped. The returned count is "1" after the single insert.
  ASSERT_TRUE(c_->CallProcedure("up_testwrite", {{"@VAL", Value("v")}, {"@Key", Value("k")}, {"@Unknown", Value(1)}},
                                true, ret, err))
      << err.message;
  EXPECT_EQ(ret, "1");
  DataSet ds;
  ASSERT_TRUE(Exec(*c_, "SELECT k, v FROM log", {}, &ds));
  EXPECT_EQ(ds.AsString(0, "k"), "k");
  EXPECT_EQ(ds.AsString(0, "v"), "v");

  ret.clear();
  // Two items named Key and no Val. The insert still succeeds, and ret is not filled because it
  // was not asked for.
  ASSERT_TRUE(c_->CallProcedure("UP_TestWrite", {{"Key", Value("a")}, {"Key", Value("b")}}, false, ret, err));
  EXPECT_EQ(ret, "");  // not asked for
  ASSERT_TRUE(Exec(*c_, "SELECT k, v FROM log WHERE v IS NULL", {}, &ds));
  EXPECT_EQ(ds.AsString(0, "k"), "b");  // the last item of a name counts; a missing input is null

  // ret was left empty by the previous call and must stay empty.
  ASSERT_TRUE(c_->CallProcedure("UP_NoRet", {}, true, ret, err));
  EXPECT_EQ(ret, "");  // no output parameter: nothing comes back
}

TEST_F(SqliteProcedureTest, AFailedOrThrowingBodyLeavesNoTrace) {
  // Both the refused and the throwing body must undo their insert, leaving log empty, and carry
  // the test's message.
  for (const char* key : {"fail", "throw"}) {
    SCOPED_TRACE(key);
    std::string ret;
    DbError err;
    EXPECT_FALSE(c_->CallProcedure("UP_TestWrite", {{"@Key", Value(key)}}, true, ret, err));
    EXPECT_NE(err.message.find("by the test"), std::string::npos) << err.message;
    EXPECT_EQ(Rows(), 0);
  }
  std::string ret;
  DbError err;
  // An unknown procedure fails before any transaction starts, so the error says nothing was
  // executed.
  EXPECT_FALSE(c_->CallProcedure("UP_Missing", {}, true, ret, err));
  EXPECT_FALSE(err.maybe_executed);
  // The connection is usable afterwards (no transaction left open).
  EXPECT_TRUE(c_->CallProcedure("UP_TestWrite", {{"@Key", Value("ok")}}, true, ret, err)) << err.message;
}

}  // namespace
}  // namespace brivel::db
