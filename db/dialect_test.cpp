/*
 * Checks TranslateSql text by text. Each entry of kCases must come out unchanged for SQL Server
 * and as the exact given text for SQLite and MySQL. Further cases cover markers that a rewrite
 * moves, the splitting of batches and compound bodies, read_only, MarkerOffsets and RespellNames.
 */
#include "db/dialect.h"

#include <gtest/gtest.h>

namespace brivel::db {
namespace {

using P = std::vector<uint16_t>;

// One source text and the exact statement SQLite and MySQL must receive.
struct Case {
  const char* mssql;
  const char* sqlite;
  const char* mysql;
};

// Single statements: what each backend receives.
const Case kCases[] = {
    {"SELECT [fCode] ,[fKey] FROM [T_B_MAXID] where [fKey] = ?",
     "SELECT [fCode] ,[fKey] FROM [T_B_MAXID] where [fKey] = ?",
     "SELECT `fCode` ,`fKey` FROM `T_B_MAXID` where `fKey` = ?"},
    {"select top 5 a from t where b = ? order by a", "select  a from t where b = ? order by a LIMIT 5",
     "select  a from t where b = ? order by a LIMIT 5"},
    {"SELECT DISTINCT TOP (3) a FROM t", "SELECT DISTINCT  a FROM t LIMIT 3", "SELECT DISTINCT  a FROM t LIMIT 3"},
    {"select  top ( ? )  a from t where b = ?", "select    a from t where b = ? LIMIT ?",
     "select    a from t where b = ? LIMIT ?"},
    {"SELECT (SELECT TOP 1 x FROM t ORDER BY y) AS a FROM u",
     "SELECT (SELECT  x FROM t ORDER BY y LIMIT 1) AS a FROM u",
     "SELECT (SELECT  x FROM t ORDER BY y LIMIT 1) AS a FROM u"},
    {"SELECT TOP 10 PERCENT a FROM t", "SELECT TOP 10 PERCENT a FROM t", "SELECT TOP 10 PERCENT a FROM t"},
    {"update t set d = GETDATE(), e = getdate()", "update t set d = brivel_now(), e = brivel_now()",
     "update t set d = NOW(3), e = NOW(3)"},
    {"select isnull(sum(case [sign] when 0 then 1 else 0 end), 0) from t",
     "select IFNULL(sum(case [sign] when 0 then 1 else 0 end), 0) from t",
     "select IFNULL(sum(case `sign` when 0 then 1 else 0 end), 0) from t"},
    {"where x <= dateadd(minute,-1,GETDATE())",
     "where x <= strftime('%Y-%m-%d %H:%M:%f', brivel_now(), ((-1)) || ' minutes')",
     "where x <= DATE_ADD(NOW(3), INTERVAL ((-1)) MINUTE)"},
    {"select dateadd(dd, ?, x), dateadd(week, 2, x), dateadd(ms, 5, x)",
     "select strftime('%Y-%m-%d %H:%M:%f', x, ((?)) || ' days'), strftime('%Y-%m-%d %H:%M:%f', x, ((2) * 7) || ' "
     "days'), "
     "strftime('%Y-%m-%d %H:%M:%f', x, ((5) / 1000.0) || ' seconds')",
     "select DATE_ADD(x, INTERVAL ((?)) DAY), DATE_ADD(x, INTERVAL ((2)) WEEK), DATE_ADD(x, INTERVAL ((5) * 1000) "
     "MICROSECOND)"},
    {"where CONVERT(VARCHAR(10), createtime ,120) = ?",
     "where substr(strftime('%Y-%m-%d %H:%M:%S', createtime), 1, 10) = ?",
     "where LEFT(DATE_FORMAT(createtime, '%Y-%m-%d %H:%i:%s'), 10) = ?"},
    {"where fDate = CONVERT(VARCHAR(10),GETDATE(),121)",
     "where fDate = substr(strftime('%Y-%m-%d %H:%M:%f', brivel_now()), 1, 10)",
     "where fDate = LEFT(DATE_FORMAT(NOW(3), '%Y-%m-%d %H:%i:%s.%f'), 10)"},
    {"select CONVERT(VARCHAR(30), x, 121)", "select substr(strftime('%Y-%m-%d %H:%M:%f', x), 1, 23)",
     "select LEFT(DATE_FORMAT(x, '%Y-%m-%d %H:%i:%s.%f'), 23)"},
    {"where fDate < CAST(CAST(dateadd(day,-1,GETDATE()) AS INT) AS DATETIME)",
     "where fDate < strftime('%Y-%m-%d', strftime('%Y-%m-%d %H:%M:%f', brivel_now(), ((-1)) || ' days'), '+12 hours')",
     "where fDate < CAST(DATE(DATE_ADD(DATE_ADD(NOW(3), INTERVAL ((-1)) DAY), INTERVAL 12 HOUR)) AS DATETIME)"},
    {"select CAST(x AS VARCHAR(5)), CAST(? AS INT), CONVERT(INT, '5'), CAST(y AS DATETIME)",
     "select substr(CAST(x AS TEXT), 1, 5), CAST(? AS INTEGER), CAST('5' AS INTEGER), strftime('%Y-%m-%d %H:%M:%f', y)",
     "select CAST(x AS CHAR(5)), CAST(? AS SIGNED), CAST('5' AS SIGNED), CAST(y AS DATETIME(3))"},
    {"SELECT a FROM T WITH(NOLOCK) join U with (NOLOCK, ROWLOCK) on 1=1", "SELECT a FROM T  join U  on 1=1",
     "SELECT a FROM T  join U  on 1=1"},
    {"delete from T_B_Dish_AR where LEFT(fMealCode,1) = ? ",
     "delete from T_B_Dish_AR where substr(fMealCode, 1,1) = ? ",
     "delete from T_B_Dish_AR where LEFT(fMealCode,1) = ? "},
    {"select a from t left join u on 1 = 1", "select a from t left join u on 1 = 1",
     "select a from t left join u on 1 = 1"},
    {" TRUNCATE TABLE T_B_Dish ", " DELETE FROM T_B_Dish ", " TRUNCATE TABLE T_B_Dish "},
    // Literals, quoted names and comments are never rewritten; MySQL needs the backslash doubled.
    {"select 'it''s ? [x] GETDATE()', N'名字', 'C:\\t', [a]]b] from t -- ? getdate()",
     "select 'it''s ? [x] GETDATE()', '名字', 'C:\\t', [a]]b] from t -- ? getdate()",
     "select 'it''s ? [x] GETDATE()', '名字', 'C:\\\\t', `a]b` from t -- ? getdate()"},
    // What cannot be read goes as written.
    {"select ((1) from t", "select ((1) from t", "select ((1) from t"},
    {"select dateadd(fortnight, 1, x)", "select dateadd(fortnight, 1, x)", "select dateadd(fortnight, 1, x)"},
};

// Every case must give exactly one statement in each dialect. Some worked outputs follow. "select
// top 5 a ... order by a" loses TOP 5, leaving a double space, and gains " LIMIT 5" at the end,
// while TOP 10 PERCENT is left as written. On SQLite, dateadd(week, 2, x) multiplies by 7 into
// days and dateadd(ms, 5, x) divides by 1000.0 into seconds. MySQL instead multiplies milliseconds
// by 1000 into microseconds. An unknown unit such as fortnight passes unchanged.
TEST(DialectTest, TranslatesEachConstruct) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mssql);
    const Translation ms = TranslateSql(c.mssql, SqlDialect::kMssql);
    ASSERT_EQ(ms.statements.size(), 1u);
    EXPECT_EQ(ms.statements[0].text, c.mssql);
    const Translation lite = TranslateSql(c.mssql, SqlDialect::kSqlite);
    ASSERT_EQ(lite.statements.size(), 1u);
    EXPECT_EQ(lite.statements[0].text, c.sqlite);
    const Translation my = TranslateSql(c.mssql, SqlDialect::kMysql);
    ASSERT_EQ(my.statements.size(), 1u);
    EXPECT_EQ(my.statements[0].text, c.mysql);
  }
}

// params lists, in output order, the caller index of each marker. TOP ? was caller marker 0, but
// LIMIT ? now comes after b and c, giving 1, 2, 0. MySQL's DATE_ADD(x, INTERVAL n DAY) puts the
// second source marker first, giving 1, 0, while SQL Server keeps 0, 1.
TEST(DialectTest, MovedMarkersKeepTheirValues) {
  // TOP ? moves its marker behind the WHERE clause's marker.
  const Translation t = TranslateSql("SELECT TOP ? a FROM t WHERE b = ? AND c = ?", SqlDialect::kSqlite);
  ASSERT_EQ(t.statements.size(), 1u);
  EXPECT_EQ(t.marker_count, 3u);
  EXPECT_EQ(t.statements[0].text, "SELECT  a FROM t WHERE b = ? AND c = ? LIMIT ?");
  EXPECT_EQ(t.statements[0].params, (P{1, 2, 0}));
  // dateadd(unit, n, x) puts x before n.
  const Translation d = TranslateSql("select dateadd(day, ?, ?)", SqlDialect::kMysql);
  EXPECT_EQ(d.statements[0].params, (P{1, 0}));
  EXPECT_EQ(TranslateSql("select dateadd(day, ?, ?)", SqlDialect::kMssql).statements[0].params, (P{0, 1}));
}

// Each part keeps its leading spaces and loses its ";", and TRUNCATE TABLE turns into DELETE FROM
// on SQLite. The only marker, in the third part, is caller parameter 0. marker_count counts
// markers over the whole text.
TEST(DialectTest, ABatchBecomesOneStatementPerPart) {
  const Translation t = TranslateSql(
      " TRUNCATE TABLE T_B_Match;  TRUNCATE TABLE T_B_DeviceParameter;  DELETE FROM T_B_DeviceDentified Where FType = "
      "?; ",
      SqlDialect::kSqlite);
  ASSERT_EQ(t.statements.size(), 3u);
  EXPECT_EQ(t.statements[0].text, " DELETE FROM T_B_Match");
  EXPECT_EQ(t.statements[1].text, "  DELETE FROM T_B_DeviceParameter");
  EXPECT_EQ(t.statements[2].text, "  DELETE FROM T_B_DeviceDentified Where FType = ?");
  EXPECT_EQ(t.statements[2].params, P{0});
  EXPECT_EQ(t.marker_count, 1u);
  // A ";" inside a literal does not split.
  EXPECT_EQ(TranslateSql("insert into t values ('a;b'); ", SqlDialect::kMysql).statements.size(), 1u);
  EXPECT_TRUE(TranslateSql("  ;  ", SqlDialect::kSqlite).statements.empty());
  // Compound bodies are one statement each; BEGIN TRANSACTION is a statement of its own.
  const Translation proc = TranslateSql(
      "CREATE PROCEDURE p() BEGIN IF 1 THEN SELECT 1; END IF; SELECT CASE WHEN 1 THEN 2 END; END; "
      "BEGIN TRANSACTION; SELECT 3; COMMIT",
      SqlDialect::kMysql);
  ASSERT_EQ(proc.statements.size(), 4u);
  EXPECT_EQ(proc.statements[0].text,
            "CREATE PROCEDURE p() BEGIN IF 1 THEN SELECT 1; END IF; SELECT CASE WHEN 1 THEN 2 END; END");
  EXPECT_EQ(proc.statements[1].text, " BEGIN TRANSACTION");
}

// The first word, looked for inside a leading parenthesis as well, must be SELECT, and INTO must
// not appear at the top level.
TEST(DialectTest, ReadOnlyMeansAPlainSelect) {
  struct {
    const char* sql;
    bool read_only;
  } cases[] = {
      {" select a from t", true},    {"(SELECT 1)", true},     {"SELECT a INTO b FROM t", false},
      {"update t set a = 1", false}, {"delete from t", false}, {"insert into t select * from u", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(TranslateSql(c.sql, SqlDialect::kSqlite).statements.at(0).read_only, c.read_only);
  }
}

TEST(DialectTest, MarkerOffsetsSkipLiteralsAndComments) {
  // In "a = ? and b = '?' and c = (?) -- ?" the first marker sits at byte 4. The quoted and
  // commented markers are skipped. The marker inside the parentheses, at byte 27, is found among
  // the group's contents.
  EXPECT_EQ(MarkerOffsets("a = ? and b = '?' and c = (?) -- ?"), (std::vector<size_t>{4, 27}));
  EXPECT_TRUE(MarkerOffsets("select 1").empty());
}

}  // namespace
}  // namespace brivel::db

namespace brivel::db {
namespace {

// The keys are lower-cased names. The MySQL translation first turns [T_B_Dish_CLASS] into a
// backquoted name, and RespellNames then respells it inside the backquotes. Bare t_b_dish becomes
// T_B_Dish. The literal stays as written, and a.fclassID matches no key.
TEST(RespellNamesTest, TablesTakeTheServersSpellingOutsideLiterals) {
  const NameSpellings names = {{"t_b_dish_class", "T_B_DISH_CLASS"}, {"t_b_dish", "T_B_Dish"}};
  Translation t = TranslateSql(
      "SELECT a.fclassID, 'T_B_Dish_CLASS' AS x FROM [T_B_Dish_CLASS] a JOIN t_b_dish d ON d.x = a.y "
      "WHERE a.fclassname = ?",
      SqlDialect::kMysql);
  RespellNames(t, names);
  ASSERT_EQ(t.statements.size(), 1u);
  const std::string& s = t.statements[0].text;
  EXPECT_NE(s.find("`T_B_DISH_CLASS` a"), std::string::npos) << s;
  EXPECT_NE(s.find("JOIN T_B_Dish d"), std::string::npos) << s;
  EXPECT_NE(s.find("'T_B_Dish_CLASS' AS x"), std::string::npos) << s;  // a literal is data
  EXPECT_NE(s.find("a.fclassID"), std::string::npos) << s;             // columns are not tables
}

}  // namespace
}  // namespace brivel::db
