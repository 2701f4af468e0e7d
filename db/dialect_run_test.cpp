// The statements the service writes in the SQL Server form, run on both
// backends that translate them: each case must give the same rows on SQLite
// and on MariaDB.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "base/clock.h"
#include "base/testing/temp_dir.h"
#include "db/pool.h"
#include "db/testing/mariadb_server.h"

namespace brivel::db {
namespace {

// The backend each parameterised case runs on.
enum class Backend { kSqlite, kMariaDb };

// Each case gets a new database. That is an empty SQLite file in its own temporary folder, or a
// fresh MariaDB database. SetUp then creates the four tables the statements read.
class DialectRunTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    // The pool runs without its cleanup thread in these cases.
    PoolTuning quiet;
    quiet.run_cleanup_thread = false;
    if (GetParam() == Backend::kSqlite) {
      // An empty brivel.db is made in the temporary folder before the pool opens it by that
      // relative name.
      std::ofstream(dir_.path() / "brivel.db").close();
      TDBConfig c;
      c.DriverID = "SQLite";
      c.Database = "brivel.db";
      pool_ = std::make_unique<TSQLConnPool>(c, MakeConnectionFactory(c, dir_.path()), quiet);
    } else {
      std::string why;
      mariadb_ = testing::CreateDatabase(&why);
      // Without a reachable server the MariaDB cases fail here and print the reason, rather than
      // being skipped.
      ASSERT_FALSE(mariadb_.Database.empty()) << "no MariaDB server: " << why;
      pool_ = std::make_unique<TSQLConnPool>(mariadb_, MakeConnectionFactory(mariadb_, dir_.path()), quiet);
    }
    // Types both databases accept; DATETIME(3) is MariaDB's spelling of milliseconds.
    const std::string stamp = GetParam() == Backend::kSqlite ? "DATETIME" : "DATETIME(3)";
    ASSERT_TRUE(
        Exec("CREATE TABLE T_B_RfidLink (fUID VARCHAR(30), fDishID VARCHAR(20), fMeasure DECIMAL(19,4), "
             "fDate " +
             stamp + ")"));
    ASSERT_TRUE(Exec("CREATE TABLE T_B_Dish (fDishID VARCHAR(20), fDishName VARCHAR(40), fDishPrice DECIMAL(19,4))"));
    // fDate is a plain DATE here. The stock query compares it with GETDATE() cut to ten
    // characters.
    ASSERT_TRUE(
        Exec("CREATE TABLE T_B_RfidBoard (fDishID VARCHAR(20), fposid VARCHAR(10), fDate DATE, "
             "fCount_Total INT, fCount_Sale INT, fCount_Reset INT, fCount_Surplus INT, fCount_Clear INT)"));
    ASSERT_TRUE(Exec("CREATE TABLE t_s_order_active (orderid VARCHAR(30), cid VARCHAR(30), createtime " + stamp +
                     ", mealid VARCHAR(10), moneycons DECIMAL(19,4), sign INT)"));
  }
  // The pool goes first, so no pooled connection is open when the database is dropped. On SQLite,
  // mariadb_ stays default-constructed.
  void TearDown() override {
    pool_.reset();
    testing::DropDatabase(mariadb_);
  }

  ::testing::AssertionResult Exec(std::string_view sql, const Params& p = {}) {
    // An AssertionResult carrying the statement lets a failing ASSERT_TRUE show which text broke.
    if (pool_->SQLExec(sql, p, false)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "failed: " << sql;
  }
  // Every value of every row as text, rows separated by "|".
  std::string Rows(std::string_view sql, const Params& p = {}) {
    DataSet ds;
    // A failed query gives "<failed>", which no expected string matches.
    if (!pool_->SQLQuery(sql, p, ds, false)) return "<failed>";
    std::string out;
    for (size_t r = 0; r < ds.RecordCount(); ++r) {
      if (r) out += '|';
      for (size_t c = 0; c < ds.columns().size(); ++c) {
        if (c) out += ',';
        out += ds.Get(r, c).AsString();
      }
    }
    return out;
  }

  brivel::testing::TempDir dir_;
  TDBConfig mariadb_;
  std::unique_ptr<TSQLConnPool> pool_;
};

TEST_P(DialectRunTest, StatementsGiveTheSameRows) {
  // Every row in this case is stamped 2024-03-05 10:00.
  const DateTime at = DateTime::Encode(2024, 3, 5, 10, 0);
  ASSERT_TRUE(Exec("INSERT INTO T_B_Dish VALUES ('D1', 'Rice', 2.5); INSERT INTO T_B_Dish VALUES ('D2', 'Soup', 3)"));
  // Five links U1 to U5 are added, each with fMeasure 0.125 times i. Odd i point at D1 and even i
  // at D3, which T_B_Dish lacks, so the LEFT JOIN gives U2 an empty name. U3 has measure 0.375,
  // and CAST(0.375 * 8 AS INT) gives 3.
  for (int i = 1; i <= 5; ++i) {
    ASSERT_TRUE(Exec("INSERT INTO [T_B_RfidLink] ([fUID], [fDishID], [fMeasure], [fDate]) VALUES (?, ?, ?, ?)",
                     {Value("U" + std::to_string(i)), Value(i % 2 ? "D1" : "D3"), Value(0.125 * i), Value(at)}));
  }
  // Both orders have mealid '3_2' and sign 1, so the sum over sign 0 is 0 while the count is 2.
  // NO1 falls on 2024-03-05 with 12.5; NO2 falls a day earlier with 0. Only NO1 passes both the
  // date filter and moneycons > 0.
  ASSERT_TRUE(
      Exec("INSERT INTO t_s_order_active VALUES ('NO1', 'C1', ?, '3_2', 12.5, 1), ('NO2', 'C1', ?, '3_2', 0, 1)",
           {Value(at), Value(at.AddDays(-1))}));
  // Worked values. TOP ? takes 2 and excludes U5, so descending order gives U4, then U3. Ninety
  // minutes before 10:00 is 08:30, and 1500 ms after it is 10:00:01.500. Six days before
  // 2024-03-05 crosses 29 February and gives 2024-02-28. The double CAST keeps 11:59:59.999 on the
  // 5th and moves 12:00 to the 6th.
  struct Case {
    const char* sql;
    Params params;
    const char* want;
  } cases[] = {
      {"SELECT TOP ? fUID FROM T_B_RfidLink WITH(NOLOCK) WHERE fUID <> ? ORDER BY fUID DESC",
       {Value(2), Value("U5")},
       "U4|U3"},
      {" SELECT TBR.*, ISNULL(TBD.fDishName,'') as [fDishName] FROM    (SELECT fUID, fDishID, fMeasure  FROM "
       "T_B_RfidLink WITH(NOLOCK) WHERE fUID in (?, ?) ) TBR    LEFT JOIN (select fDishID, fDishName from T_B_Dish "
       "with (NOLOCK)) TBD on TBR.fDishID = TBD.fDishID ORDER BY fUID",
       {Value("U1"), Value("U2")},
       "U1,D1,0.125,Rice|U2,D3,0.25,"},
      {"SELECT isnull(sum(case [sign]  when  0 then  1 else 0 end ), 0) as count1,  COUNT(*) as count2 FROM "
       "t_s_order_active where mealid = ?",
       {Value("3_2")},
       "0,2"},
      {"SELECT orderid FROM t_s_order_active where sign = 1 and cid = ? and moneycons >0.00 and  mealid = ? and "
       "CONVERT(VARCHAR(10), createtime ,120) = ? and Orderid <> ? order by createtime",
       {Value("C1"), Value("3_2"), Value("2024-03-05"), Value("NO9")},
       "NO1"},
      {"SELECT CONVERT(VARCHAR(19), dateadd(minute, -90, ?), 120) AS v", {Value(at)}, "2024-03-05 08:30:00"},
      {"SELECT CONVERT(VARCHAR(23), dateadd(ms, 1500, ?), 121) AS v", {Value(at)}, "2024-03-05 10:00:01.500"},
      {"SELECT CONVERT(VARCHAR(10), dateadd(day, ?, ?), 120) AS v", {Value(-6), Value(at)}, "2024-02-28"},
      // Converting a date-time to an integer rounds to the nearest day.
      {"SELECT CONVERT(VARCHAR(10), CAST(CAST(? AS INT) AS DATETIME), 120) AS v",
       {Value(DateTime::Encode(2024, 3, 5, 11, 59, 59, 999))},
       "2024-03-05"},
      {"SELECT CONVERT(VARCHAR(10), CAST(CAST(? AS INT) AS DATETIME), 120) AS v",
       {Value(DateTime::Encode(2024, 3, 5, 12))},
       "2024-03-06"},
      {"SELECT COUNT(*) AS n FROM t_s_order_active WHERE LEFT(mealid, 1) = ?", {Value("3")}, "2"},
      {"SELECT CAST(fMeasure * 8 AS INT) AS n FROM T_B_RfidLink WHERE fUID = ?", {Value("U3")}, "3"},
  };
  // SCOPED_TRACE names the SQL of a failing case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(Rows(c.sql, c.params), c.want);
  }
}

// The cutoff is the midnight nearest to "now minus one day". At 10:00 on 5 March, 4 March 10:00
// rounds to 4 March 00:00. O23, at 3 March 23:00, is deleted, while Y09, Y18 and T08 stay. At
// 13:00, 4 March 13:00 rounds to 5 March 00:00, so only T08 stays.
TEST_P(DialectRunTest, ThePurgeKeepsRowsByTheNearestMidnightToYesterday) {
  struct Case {
    int hour_now;
    const char* kept;
  } cases[] = {
      {10, "Y09,Y18,T08"},  // before noon: yesterday's and today's rows stay
      {13, "T08"},          // at or after noon: today's only
  };
  const DateTime today = DateTime::Encode(2024, 3, 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hour_now);
    // Clears the table between cases. On SQLite this arrives as DELETE FROM.
    ASSERT_TRUE(Exec("TRUNCATE TABLE T_B_RfidLink"));
    const std::pair<const char*, DateTime> rows[] = {{"O23", today.AddDays(-2).AddHours(23)},
                                                     {"Y09", today.AddDays(-1).AddHours(9)},
                                                     {"Y18", today.AddDays(-1).AddHours(18)},
                                                     {"T08", today.AddHours(8)}};
    for (const auto& [uid, when] : rows) {
      ASSERT_TRUE(Exec("INSERT INTO T_B_RfidLink (fUID, fDate) VALUES (?, ?)", {Value(uid), Value(when)}));
    }
    // GETDATE() stands in as a parameter: the server's clock cannot be set.
    ASSERT_TRUE(Exec(" delete from T_B_RfidLink where fDate < CAST(CAST(dateadd(day,-1,?) AS INT) AS DATETIME) ",
                     {Value(today.AddHours(c.hour_now))}));
    std::string kept = Rows("SELECT fUID FROM T_B_RfidLink ORDER BY fDate");
    // Each row has one column, so turning the row separator into commas gives a plain list.
    std::replace(kept.begin(), kept.end(), '|', ',');
    EXPECT_EQ(kept, c.kept);
  }
}

// A sums the surplus of all rows up to today for each dish and position; B sums only today's rows.
// For D1, A is 3 + 5 = 8 and B is 10, 4, 1, 5, 0, so the old surplus is 8 - 5 = 3. D2 has no row
// today, so its B columns come through isnull as 0 and its old surplus is 2.
TEST_P(DialectRunTest, TheStockQueryCarriesTheSurplusOver) {
  // Both servers read "today" from the machine's clock here.
  const DateTime today = Clock().Now().DatePart();
  ASSERT_TRUE(Exec("INSERT INTO T_B_RfidBoard VALUES ('D1', '7', ?, 8, 5, 0, 3, 0)", {Value(today.AddDays(-1))}));
  ASSERT_TRUE(Exec("INSERT INTO T_B_RfidBoard VALUES ('D1', '7', ?, 10, 4, 1, 5, 0)", {Value(today)}));
  ASSERT_TRUE(Exec("INSERT INTO T_B_RfidBoard VALUES ('D2', '7', ?, 6, 6, 0, 2, 0)", {Value(today.AddDays(-1))}));
  const char* kStock =
      " select A.fDishID,           A.fposid,           isnull(B.fCount_Total ,0) as fCount_Total,           "
      "isnull(B.fCount_Sale,0) as fCount_Sale,           isnull(B.fCount_Reset,0) as fCount_Reset,           "
      "isnull(B.fCount_Surplus,0) as fCount_Surplus,           isnull(A.fCount_Surplus,0) - isnull(B.fCount_Surplus,0) "
      "   as  fCount_Surplus_Old ,           isnull(B.fCount_Clear,0) as fCount_Clear    from    (SELECT "
      "fDishID,fposid,           SUM(fCount_Surplus) as fCount_Surplus     FROM T_B_RfidBoard WITH(NOLOCK)     WHERE "
      "fDate <= CONVERT(VARCHAR(10),GETDATE(),121)     Group by fDishID ,fPOSID) A    left join      (SELECT "
      "fDishID,fposid,              SUM(C.fCount_Total) as fCount_Total,              SUM(C.fCount_Sale) as "
      "fCount_Sale,              SUM(C.fCount_Reset) as fCount_Reset,              SUM(C.fCount_Surplus) as "
      "fCount_Surplus,              SUM(C.fCount_Clear) as fCount_Clear              FROM T_B_RfidBoard C "
      "WITH(NOLOCK)              WHERE fDate = CONVERT(VARCHAR(10),GETDATE(),121)              Group by fDishID "
      ",fPOSID ) B    on B.fdishID = A.fDishID and B.fposid = A.fposid ";
  const std::string got = Rows(std::string(kStock) + " ORDER BY A.fDishID");
  // If midnight passed between reading today and the query, GETDATE() may name another day, so the
  // case is skipped instead of failed.
  if (Clock().Now().DatePart() != today) GTEST_SKIP() << "the day changed during the test";
  EXPECT_EQ(got, "D1,7,10,4,1,5,3,0|D2,7,0,0,0,0,2,0");
}

// SQLite only: GETDATE() reads the clock put in force by ScopedClock. From 23:59:59.990, adding 10
// ms reaches 2024-03-06, so the rewrite keeps milliseconds through dateadd. This pool is built
// with its default tuning.
TEST(DialectRunSqliteTest, GetdateFollowsTheServiceClock) {
  brivel::testing::TempDir dir;
  std::ofstream(dir.path() / "brivel.db").close();
  TDBConfig c;
  c.DriverID = "SQLite";
  c.Database = "brivel.db";
  TSQLConnPool pool(c, dir.path());
  ManualClock clock(DateTime::Encode(2024, 3, 5, 23, 59, 59, 990));
  ScopedClock use(clock);
  DataSet ds;
  ASSERT_TRUE(
      pool.SQLQuery("SELECT CONVERT(VARCHAR(23), GETDATE(), 121) AS a, "
                    "CONVERT(VARCHAR(10), dateadd(ms, 10, GETDATE()), 120) AS b",
                    {}, ds, false));
  EXPECT_EQ(ds.AsString(0, "a"), "2024-03-05 23:59:59.990");
  EXPECT_EQ(ds.AsString(0, "b"), "2024-03-06");
}

// Runs each parameterised case on both backends, named SQLite and MariaDB in the test names.
INSTANTIATE_TEST_SUITE_P(Backends, DialectRunTest, ::testing::Values(Backend::kSqlite, Backend::kMariaDb),
                         [](const auto& info) { return info.param == Backend::kSqlite ? "SQLite" : "MariaDB"; });

}  // namespace
}  // namespace brivel::db
