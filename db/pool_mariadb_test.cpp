// The pool on a real MariaDB server through ODBC.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/clock.h"
#include "base/helpers.h"
#include "base/log.h"
#include "db/pool.h"
#include "db/testing/mariadb_server.h"

namespace brivel::db {
namespace {

// Each test gets its own database from testing::CreateDatabase and a pool of at most 4 connections
// on it; the database is dropped again after the test.
class MariaDbPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    config_ = testing::CreateDatabase(&why);
    // An empty Database name is how CreateDatabase reports that no server could be used, so the
    // test stops here and prints the reason it gave.
    ASSERT_FALSE(config_.Database.empty()) << "no MariaDB server: " << why;
    config_.MaxPoolSize = 4;
    pool_ = Pool(config_);
  }
  void TearDown() override {
    // The pool is destroyed first, and only then is the database its connections point at dropped.
    pool_.reset();
    testing::DropDatabase(config_);
  }
  static std::unique_ptr<TSQLConnPool> Pool(const TDBConfig& c) {
    PoolTuning t;
    // With the cleanup thread off, idle connections close only when a test asks, so the connection
    // counts the tests check cannot change behind them.
    t.run_cleanup_thread = false;
    return std::make_unique<TSQLConnPool>(c, MakeConnectionFactory(c, "/tmp"), t);
  }
  int64_t Count(std::string_view table) {
    DataSet ds;
    // EXPECT rather than ASSERT lets the calling test go on after a failure; the count is read
    // from row 0, column n.
    EXPECT_TRUE(pool_->SQLQuery("SELECT COUNT(*) AS n FROM " + std::string(table), {}, ds, false));
    return ds.AsInteger(0, "n");
  }

  TDBConfig config_;
  std::unique_ptr<TSQLConnPool> pool_;
};

TEST_F(MariaDbPoolTest, JsonFormPagesNullsTimesAndBlanks) {
  // The stored times carry only a time of day (1899-12-30 11:30). The expected JSON shows them as
  // 11:30 on the clock's current day, so fixing the clock at 2024-06-03 makes that day known.
  ManualClock clock(DateTime::Encode(2024, 6, 3, 9, 0));
  ScopedClock use(clock);
  ASSERT_TRUE(
      pool_->SQLExec("CREATE TABLE T_B_MealSet (fMeal_Id INT, fMeal_Name VARCHAR(20), fBegin_Time DATETIME, "
                     "fPrice DECIMAL(19,4), fNote VARCHAR(10))",
                     {}, false));
  for (int i = 1; i <= 25; ++i) {
    // Currency raw values are in ten-thousandths: row 21 stores 21 * 2500 = 52500, which the JSON
    // shows as 5.25, and row 24 stores 60000, shown as 6. The statement keeps its bracketed names,
    // lower-case keywords and outer spaces, and MariaDB still runs it.
    ASSERT_TRUE(
        pool_->SQLExec(" insert into [T_B_MealSet] VALUES (?, ?, ?, ?, ?) ",
                       {Value(i), Value("meal  " + std::to_string(i)), Value(DateTime::Encode(1899, 12, 30, 11, 30)),
                        Value(Currency::FromRaw(i * 2500)), Value()},
                       false));
  }
  const std::string sql =
      " SELECT [fMeal_Id] ,[fMeal_Name] ,[fBegin_Time], [fPrice], [fNote] FROM [T_B_MealSet] order by fMeal_Id";
  // With pages of 10 rows, page 3 holds rows 21 to 25 of the 25. Its recordcount is 5, counting
  // only the rows on that page, and the NULL fNote comes out as "".
  const std::string page3 = pool_->SQLQuery(sql, {}, false, 10, 3);
  const std::string today_1130 = std::to_string(DateTimeToUnixMs(DateTime::Encode(2024, 6, 3, 11, 30)));
  EXPECT_EQ(page3, R"({"fields":["fMeal_Id","fMeal_Name","fBegin_Time","fPrice","fNote"],"recordcount":5,"data":[)"
                   R"([21,"meal21",)" +
                       today_1130 + R"(,5.25,""],[22,"meal22",)" + today_1130 + R"(,5.5,""],[23,"meal23",)" +
                       today_1130 + R"(,5.75,""],[24,"meal24",)" + today_1130 + R"(,6,""],[25,"meal25",)" + today_1130 +
                       R"(,6.25,""]]})");
  // Page 4 would start at row 31, past the 25 rows: the fields are still listed, with no data and
  // a recordcount of 0.
  EXPECT_EQ(pool_->SQLQuery(sql, {}, false, 10, 4),
            R"({"fields":["fMeal_Id","fMeal_Name","fBegin_Time","fPrice","fNote"],"recordcount":0,"data":[]})");
}

// Parameters are named with an @ prefix. UP_InsEvent's OUT parameter Ret comes back in ret, while
// a procedure with no OUT parameter leaves ret empty even when it held text before.
TEST_F(MariaDbPoolTest, ProceduresReturnTheirLastOutput) {
  ASSERT_TRUE(pool_->SQLExec("CREATE TABLE ev (id VARCHAR(10), pos VARCHAR(10))", {}, false));
  ASSERT_TRUE(
      pool_->SQLExec("CREATE PROCEDURE UP_InsEvent(IN Eventid VARCHAR(10), IN posid VARCHAR(10), IN tag "
                     "VARCHAR(30), IN weight VARCHAR(10), OUT Ret VARCHAR(10)) BEGIN INSERT INTO ev VALUES "
                     "(Eventid, posid); SET Ret = '0'; END",
                     {}, false));
  ASSERT_TRUE(
      pool_->SQLExec("CREATE PROCEDURE UP_NoOut(IN a INT) BEGIN INSERT INTO ev VALUES ('x', a); END", {}, false));
  std::string ret;
  ASSERT_TRUE(pool_->SQLExecPro(
      "UP_InsEvent",
      {{"@Eventid", Value("E1")}, {"@posid", Value("7")}, {"@tag", Value("U1")}, {"@weight", Value("0.35")}}, ret, true,
      false));
  EXPECT_EQ(ret, "0");
  ret = "stale";
  ASSERT_TRUE(pool_->SQLExecPro("UP_NoOut", {{"@a", Value(1)}}, ret, true, false));
  EXPECT_EQ(ret, "");
  EXPECT_EQ(Count("ev"), 2);
}

// Two single-connection pools share one database. The pool named one is the victim, and killer
// ends its server connection by the id it reports. Lowering MaxPoolSize on config_ leaves pool_,
// built earlier, at 4.
TEST_F(MariaDbPoolTest, AKilledConnectionRecoversAndAWriteOfUnknownOutcomeIsNotRepeated) {
  ASSERT_TRUE(pool_->SQLExec("CREATE TABLE w (x INT)", {}, false));
  config_.MaxPoolSize = 1;
  auto one = Pool(config_);
  auto killer = Pool(config_);
  auto kill_one = [&] {
    DataSet ds;
    ASSERT_TRUE(one->SQLQuery("SELECT CONNECTION_ID() AS id", {}, ds, false));
    ASSERT_TRUE(killer->SQLExec("KILL ?", {ds.AsInteger(0, "id")}, false));
  };

  kill_one();
  DataSet ds;
  EXPECT_TRUE(one->SQLQuery("SELECT 42 AS v", {}, ds, false));  // reopened and run again
  EXPECT_EQ(ds.AsInteger(0, "v"), 42);

  kill_one();
  EXPECT_FALSE(one->SQLExec("INSERT INTO w VALUES (1)", {}, false));  // may have run: not repeated
  EXPECT_TRUE(one->SQLExec("INSERT INTO w VALUES (2)", {}, false));   // the reopened connection works
  EXPECT_EQ(Count("w"), 1);
  // After two kills the pool still holds one connection: each lost one was replaced rather than
  // added to.
  EXPECT_EQ(one->Stats().connections, 1);
}

// Each thread inserts a row and then counts its own rows, expecting i + 1, so every query must see
// that thread's earlier insert whichever connection serves it.
TEST_F(MariaDbPoolTest, ManyThreadsShareTheConnections) {
  ASSERT_TRUE(pool_->SQLExec("CREATE TABLE c (t INT, i INT)", {}, false));
  constexpr int kThreads = 6, kEach = 30;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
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
  // Six threads shared no more than MaxPoolSize, 4, connections.
  EXPECT_LE(pool_->Stats().connections, 4);
  EXPECT_EQ(Count("c"), kThreads * kEach);
}

}  // namespace
}  // namespace brivel::db
