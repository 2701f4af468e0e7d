// db::Dialect: statement texts written once in the SQL Server form, made
// runnable on SQLite and MySQL/MariaDB.
//
// Callers write every statement as SQL Server would take it, with "?" for each
// value; TranslateSql rewrites the constructs the service uses:
//   [name] brackets, SELECT TOP n, GETDATE(), dateadd(unit, n, x), isnull(a, b),
//   CONVERT(VARCHAR(n), x, 20|21|23|108|112|120|121), WITH(NOLOCK),
//   TRUNCATE TABLE, LEFT(s, n), CAST(x AS INT|VARCHAR(n)|DATETIME) and
//   CAST(CAST(x AS INT) AS DATETIME), which rounds x to the nearest midnight.
// A batch ("a; b; c") becomes one statement per part. Markers that a rewrite
// moves (TOP ? becomes LIMIT ? at the end) keep their values: each statement
// lists, in its own marker order, which caller parameter each marker takes.
// Text inside string literals and quoted names is never rewritten; a text the
// translator cannot read (unbalanced parentheses) passes unchanged, so the
// database reports the error.
//
// SQLite conventions the rewrites rely on: date-times are stored as text
// "yyyy-mm-dd hh:nn:ss.zzz" (dates as "yyyy-mm-dd"), and the connection
// provides brivel_now(), the service clock's local time in that form.
//
// Pure functions; safe on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace brivel::db {

enum class SqlDialect { kMssql, kMysql, kSqlite };

struct TranslatedStatement {
  std::string text;
  // For each "?" of `text` in order: the index of the caller's parameter.
  std::vector<uint16_t> params;
  // A plain SELECT (no INTO): running it twice changes nothing.
  bool read_only = false;
};

struct Translation {
  std::vector<TranslatedStatement> statements;  // empty for a text without statements
  size_t marker_count = 0;  // "?" markers of the whole source text (a statement takes at most 65535)
};

Translation TranslateSql(std::string_view sql, SqlDialect dialect);

// Table names as a server spells them: lower-cased name -> exact spelling.
using NameSpellings = std::unordered_map<std::string, std::string>;

// Rewrites every identifier of the translated statements (bare or in
// backquotes, outside literals) that names a table of `names` without regard
// to case into that table's exact spelling. The statements spell some tables
// in several letter cases (T_B_Dish_CLASS, T_B_DISH_CLASS); a MySQL server
// whose table names are case-sensitive finds them all this way.
void RespellNames(Translation& t, const NameSpellings& names);

// Byte offsets of the "?" markers of `sql` (outside literals, names and
// comments), in order. For log lines that show a statement with its values.
std::vector<size_t> MarkerOffsets(std::string_view sql);

}  // namespace brivel::db
