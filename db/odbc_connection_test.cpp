/*
 * Tests how the ODBC connection string is built and how one ODBC connection behaves against a live
 * MariaDB server. The string test needs no server; every fixture test gets a fresh database from
 * CreateDatabase in SetUp and drops it in TearDown. SQL goes through TranslateSql for the MySQL
 * dialect first, as the pool would send it, and then through Connection::Run one statement at a
 * time. The procedure tests create two stored procedures and check how inputs are matched by name,
 * how the last output comes back, and how a changed parameter list is read again.
 */
#include "db/odbc_connection.h"

#include <gtest/gtest.h>

#include "db/testing/mariadb_server.h"

namespace brivel::db {
namespace {

// The test never sets a time-out or user, so UID=sa and the MariaDB time-outs of 5 and 10 come
// from the TDBConfig defaults.
TEST(OdbcConnectionStringTest, NamesTheDriverAndQuotesValues) {
  struct Case {
    const char* server;
    int port;
    const char* password;
    SqlDialect dialect;
    const char* want;
  } cases[] = {
      {"(local)", 1433, "", SqlDialect::kMssql,
       "DRIVER={FreeTDS};SERVER=127.0.0.1;PORT=1433;DATABASE=Canteen;UID=sa;PWD=;TDS_Version=7.3;ClientCharset=UTF-8"},
      {"db.example, 1500", 1433, "a;b}c", SqlDialect::kMssql,
       "DRIVER={FreeTDS};SERVER=db.example;PORT=1500;DATABASE=Canteen;UID=sa;PWD={a;b}}c};TDS_Version=7.3;"
       "ClientCharset=UTF-8"},
      {".\\SQLEXPRESS", 1433, "pw", SqlDialect::kMssql,
       "DRIVER={FreeTDS};SERVER=127.0.0.1\\SQLEXPRESS;DATABASE=Canteen;UID=sa;PWD=pw;TDS_Version=7.3;"
       "ClientCharset=UTF-8"},
      {"10.0.0.5", 3306, " pw", SqlDialect::kMysql,
       "DRIVER={MariaDB Unicode};SERVER=10.0.0.5;PORT=3306;DATABASE=Canteen;UID=sa;PWD={ pw};CHARSET=utf8mb4;"
       "CONN_TIMEOUT=5;READ_TIMEOUT=10;WRITE_TIMEOUT=10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    TDBConfig cfg;
    cfg.Server = c.server;
    cfg.Port = c.port;
    cfg.Database = "Canteen";
    cfg.Password = c.password;
    EXPECT_EQ(OdbcConnectionString(cfg, c.dialect), c.want);
  }
}

class OdbcConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    config_ = testing::CreateDatabase(&why);
    // An empty database name is how CreateDatabase reports that no server could be reached; `why`
    // says what went wrong.
    ASSERT_FALSE(config_.Database.empty()) << "no MariaDB server: " << why;
    conn_ = Connect();
  }
  void TearDown() override {
    // The connection is closed before its database is dropped.
    conn_.reset();
    testing::DropDatabase(config_);
  }
  std::unique_ptr<Connection> Connect() {
    auto c = MakeOdbcConnection({OdbcConnectionString(config_, SqlDialect::kMysql), SqlDialect::kMysql});
    DbError err;
    EXPECT_TRUE(c->Open(err)) << err.message;
    return c;
  }
  ::testing::AssertionResult Exec(Connection& c, std::string_view sql, const Params& p = {}, DataSet* ds = nullptr) {
    DataSet scratch;
    // The sink is built over `scratch` when no DataSet is given, but Run then receives nullptr, so
    // any rows are not collected.
    DataSetSink sink(ds ? *ds : scratch);
    // One source text can translate into several statements; each one is run with the whole of
    // `p`, and the first failure stops the loop.
    for (const auto& st : TranslateSql(sql, SqlDialect::kMysql).statements) {
      DbError err;
      if (!c.Run(st, p, ds ? &sink : nullptr, err)) return ::testing::AssertionFailure() << err.message;
    }
    return ::testing::AssertionSuccess();
  }
  ::testing::AssertionResult Exec(std::string_view sql, const Params& p = {}, DataSet* ds = nullptr) {
    return Exec(*conn_, sql, p, ds);
  }

  TDBConfig config_;
  std::unique_ptr<Connection> conn_;
};

TEST_F(OdbcConnectionTest, ValuesRoundTripWithTheirTypes) {
  ASSERT_TRUE(
      Exec("CREATE TABLE T (fName VARCHAR(40), fCount INT, fPrice DECIMAL(19,4), fAt DATETIME(3), fOn BIT, "
           "fRate DOUBLE, fPic VARBINARY(10), fDay DATE, fBegin TIME, fNote TEXT, fBig BIGINT, fNull INT)"));
  const DateTime at = DateTime::Encode(2024, 3, 5, 10, 11, 12, 345);
  const std::string note(5000, 'n');  // longer than one read
  // The [T] bracket quoting is T-SQL style and must come out of TranslateSql as MySQL quoting.
  // fBegin is given as a literal, so the markers bind eleven values to twelve columns.
  ASSERT_TRUE(Exec("INSERT INTO [T] VALUES (?, ?, ?, ?, ?, ?, ?, ?, '11:30:00', ?, ?, ?)",
                   {Value("名字 😀"), Value(7), Value(Currency::FromRaw(-123456)), Value(at), Value(true), Value(0.25),
                    Value(Blob{std::string("\0\1\xff", 3)}), Value(DateTime::Encode(2024, 3, 5)), Value(note),
                    Value(int64_t{1} << 40), Value()}));
  DataSet ds;
  ASSERT_TRUE(Exec("SELECT *, fCount * 2 AS twice FROM T", {}, &ds));
  ASSERT_EQ(ds.RecordCount(), 1u);
  struct {
    const char* field;
    Value want;
  } cases[] = {
      {"fName", Value("名字 😀")},
      {"fCount", Value(7)},
      {"fPrice", Value(Currency::FromRaw(-123456))},
      {"fAt", Value(at)},
      {"fOn", Value(true)},
      {"fRate", Value(0.25)},
      {"fPic", Value(Blob{std::string("\0\1\xff", 3)})},
      {"fDay", Value(DateTime::Encode(2024, 3, 5))},
      {"fBegin", Value(DateTime::FromMs(11 * 3600000 + 30 * 60000))},
      {"fNote", Value(note)},
      {"fBig", Value(int64_t{1} << 40)},
      {"fNull", Value()},
      {"twice", Value(14)},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.field);
    // TIME comes back as a DateTime of milliseconds since midnight: 11:30 is 11*3600000 + 30*60000
    // = 41,400,000 ms. The computed column `twice` is 7*2 = 14.
    EXPECT_EQ(ds.Get(0, k.field), k.want);
  }
}

TEST_F(OdbcConnectionTest, StatementErrorsAreNotLostConnections) {
  TranslatedStatement st{"SELECT * FROM nowhere", {}, true};
  DbError err;
  EXPECT_FALSE(conn_->Run(st, {}, nullptr, err));
  EXPECT_NE(err.message.find("nowhere"), std::string::npos) << err.message;
  // An unknown table is a statement error, so the caller must not reopen the connection.
  EXPECT_FALSE(err.connection_lost);
  EXPECT_TRUE(Exec("SELECT 1"));  // still usable
}

TEST_F(OdbcConnectionTest, AKilledConnectionReportsALossAndOpensAgain) {
  DataSet ds;
  ASSERT_TRUE(Exec("SELECT CONNECTION_ID() AS id", {}, &ds));
  auto other = Connect();
  // The KILL comes from a second connection, because the first one is the target.
  ASSERT_TRUE(Exec(*other, "KILL ?", {Value(ds.AsInteger(0, "id"))}));
  TranslatedStatement st{"SELECT 1", {}, true};
  DbError err;
  EXPECT_FALSE(conn_->Run(st, {}, nullptr, err));
  EXPECT_TRUE(err.connection_lost) << err.message;
  // Open on the same object works again after the loss.
  ASSERT_TRUE(conn_->Open(err)) << err.message;
  EXPECT_TRUE(conn_->Run(st, {}, nullptr, err)) << err.message;
}

class OdbcProcedureTest : public OdbcConnectionTest {
 protected:
  void SetUp() override {
    OdbcConnectionTest::SetUp();
    ASSERT_TRUE(Exec("CREATE TABLE seq (k VARCHAR(20), v INT)"));
    ASSERT_TRUE(
        Exec("CREATE PROCEDURE UP_Next(IN `Key` VARCHAR(20), IN Step INT, INOUT Note VARCHAR(50), OUT Ret "
             "VARCHAR(20)) BEGIN "
             "INSERT INTO seq VALUES (`Key`, IFNULL(Step, 1)); "
             "SET Note = CONCAT('seen ', IFNULL(Note, 'nothing')); "
             "SELECT CAST(SUM(v) AS CHAR) INTO Ret FROM seq WHERE k = `Key`; END"));
    ASSERT_TRUE(Exec("CREATE PROCEDURE UP_Quiet(IN a INT) BEGIN INSERT INTO seq VALUES ('quiet', a); END"));
  }
};

TEST_F(OdbcProcedureTest, InputsByNameAndTheLastOutputAsRet) {
  std::string ret;
  DbError err;
  // Names match without the '@' and regardless of case, so "@KEY" binds `Key`. "@Other" names no
  // parameter and is ignored. Ret receives SUM(v) as text: 5.
  ASSERT_TRUE(conn_->CallProcedure("UP_Next", {{"@KEY", Value("order")}, {"@step", Value(5)}, {"@Other", Value(1)}},
                                   true, ret, err))
      << err.message;
  EXPECT_EQ(ret, "5");
  ret.clear();
  // The lower-case procedure name finds the same procedure. Step is null, so IFNULL gives 1 and
  // the sum is 5+1 = 6.
  ASSERT_TRUE(conn_->CallProcedure("up_next", {{"Key", Value("order")}}, true, ret, err)) << err.message;
  EXPECT_EQ(ret, "6");  // a missing input is null: the step defaults to 1
  ret = "untouched";
  ASSERT_TRUE(conn_->CallProcedure("UP_Quiet", {{"@a", Value(1)}}, true, ret, err)) << err.message;
  EXPECT_EQ(ret, "untouched");  // no output parameter: nothing comes back
  // An unknown procedure is not reported as a lost link.
  EXPECT_FALSE(conn_->CallProcedure("UP_Missing", {}, true, ret, err));
  EXPECT_FALSE(err.connection_lost);
}

TEST_F(OdbcProcedureTest, AChangedProcedureIsReadAgain) {
  std::string ret;
  DbError err;
  ASSERT_TRUE(conn_->CallProcedure("UP_Quiet", {{"@a", Value(1)}}, true, ret, err)) << err.message;
  ASSERT_TRUE(Exec("DROP PROCEDURE UP_Quiet"));
  ASSERT_TRUE(Exec("CREATE PROCEDURE UP_Quiet(IN a INT, OUT Ret VARCHAR(5)) BEGIN SET Ret = CAST(a * 2 AS CHAR); END"));
  // The first call still uses the old parameter list and fails; it is then forgotten.
  EXPECT_FALSE(conn_->CallProcedure("UP_Quiet", {{"@a", Value(4)}}, true, ret, err));
  // This call reads the catalog again and finds OUT Ret, which holds 4*2 = 8.
  ASSERT_TRUE(conn_->CallProcedure("UP_Quiet", {{"@a", Value(4)}}, true, ret, err)) << err.message;
  EXPECT_EQ(ret, "8");
}

}  // namespace
}  // namespace brivel::db
