/*
 * Writes a parsed SQL Server style statement, a Seq of Nodes, back out as text for one dialect and
 * collects the ids of its ? markers in the order they appear in that text. For SQL Server the
 * tokens are written as they stand. For SQLite and MySQL, SELECT TOP n becomes a trailing LIMIT n,
 * WITH (NOLOCK)-style table hints are dropped, bracketed names and backslashes are adapted for
 * MySQL, TRUNCATE TABLE becomes DELETE FROM on SQLite, and the calls listed in kFunctions are
 * rewritten. EmitStatement uses one Emitter per statement, and EmitSeq recurses into groups
 * through EmitNode.
 */
#include "db/sql_emitter.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>

#include "base/text.h"

namespace brivel::db::sql {
namespace {

// "VARCHAR(10)" and friends as written in CAST and CONVERT.
struct TypeName {
  std::string name;  // upper case
  std::optional<int> length;
};

// Accepts a word, optionally followed by one parenthesised group and nothing else. The group may
// be one whole integer, which becomes the length (VARCHAR(10) gives 10), or MAX, which gives no
// length. Anything else is allowed only for DECIMAL and NUMERIC, such as DECIMAL(19,4), again with
// no length. A number that overflows int or is not wholly digits rejects the type.
std::optional<TypeName> ReadType(Seq seq) {
  seq = Trimmed(seq);
  if (seq.empty() || seq[0].kind != Tok::kWord) return std::nullopt;
  TypeName t{ToUpperAscii(seq[0].text), std::nullopt};
  const size_t g = SkipSpace(seq, 1);
  if (g == seq.size()) return t;
  if (seq[g].kind != Tok::kGroup || SkipSpace(seq, g + 1) != seq.size()) return std::nullopt;
  const Seq inner = Trimmed(seq[g].kids);
  if (inner.size() == 1 && inner[0].kind == Tok::kNumber) {
    int len = 0;
    const std::string_view d = inner[0].text;
    auto [end, ec] = std::from_chars(d.data(), d.data() + d.size(), len);
    if (ec != std::errc() || end != d.data() + d.size()) return std::nullopt;
    t.length = len;
  } else if (inner.size() == 1 && IsWord(inner[0], "MAX")) {
    // VARCHAR(MAX): no cut.
  } else if (t.name != "DECIMAL" && t.name != "NUMERIC") {
    return std::nullopt;
  }
  return t;
}

bool IsTextType(const std::string& n) { return n == "VARCHAR" || n == "NVARCHAR" || n == "CHAR" || n == "NCHAR"; }
bool IsIntType(const std::string& n) {
  return n == "INT" || n == "INTEGER" || n == "BIGINT" || n == "SMALLINT" || n == "TINYINT";
}
bool IsDateTimeType(const std::string& n) { return n == "DATETIME" || n == "SMALLDATETIME" || n == "DATETIME2"; }

// The expression and the type of "x AS type" inside CAST( ).
struct CastParts {
  Seq expr;
  TypeName type;
};

// Scans from the end, so the last top-level AS splits the tokens; an AS inside nested parentheses
// belongs to a child group and is not seen. The expression is returned untrimmed but must not be
// empty.
std::optional<CastParts> ReadCast(Seq kids) {
  for (size_t i = kids.size(); i-- > 0;) {
    if (IsWord(kids[i], "AS")) {
      auto t = ReadType(kids.subspan(i + 1));
      if (!t || Trimmed(kids.subspan(0, i)).empty()) return std::nullopt;
      return CastParts{kids.subspan(0, i), std::move(*t)};
    }
  }
  return std::nullopt;
}

// A scale is written after the parenthesised count: on SQLite, DATEADD(week, 2, d) becomes
// strftime('%Y-%m-%d %H:%M:%f', d, ((2) * 7) || ' days').
struct DateUnit {
  std::string_view sqlite_unit;   // SQLite modifier unit
  std::string_view sqlite_scale;  // applied to n first ("" or "* 7", "/ 1000.0")
  std::string_view mysql_unit;
  std::string_view mysql_scale;
};

// Units are matched in lower case. Day-of-year and weekday units add days like day does, and
// milliseconds become fractional seconds on SQLite and microseconds times 1000 on MySQL.
std::optional<DateUnit> ReadDateUnit(Seq arg) {
  arg = Trimmed(arg);
  if (arg.size() != 1 || arg[0].kind != Tok::kWord) return std::nullopt;
  const std::string u = ToLowerAscii(arg[0].text);
  if (u == "year" || u == "yy" || u == "yyyy") return DateUnit{"years", "", "YEAR", ""};
  if (u == "quarter" || u == "qq" || u == "q") return DateUnit{"months", " * 3", "QUARTER", ""};
  if (u == "month" || u == "mm" || u == "m") return DateUnit{"months", "", "MONTH", ""};
  if (u == "day" || u == "dd" || u == "d" || u == "dayofyear" || u == "dy" || u == "y" || u == "weekday" || u == "dw" ||
      u == "w")
    return DateUnit{"days", "", "DAY", ""};
  if (u == "week" || u == "wk" || u == "ww") return DateUnit{"days", " * 7", "WEEK", ""};
  if (u == "hour" || u == "hh") return DateUnit{"hours", "", "HOUR", ""};
  if (u == "minute" || u == "mi" || u == "n") return DateUnit{"minutes", "", "MINUTE", ""};
  if (u == "second" || u == "ss" || u == "s") return DateUnit{"seconds", "", "SECOND", ""};
  if (u == "millisecond" || u == "ms") return DateUnit{"seconds", " / 1000.0", "MICROSECOND", " * 1000"};
  return std::nullopt;
}

// length is the number of characters the format yields, used to cut the converted text.
struct DateStyle {
  std::string_view sqlite_format;
  std::string_view mysql_format;
  int length;
};

// Only these CONVERT styles are known; any other leaves the call written as it stands.
std::optional<DateStyle> ReadDateStyle(Seq arg) {
  arg = Trimmed(arg);
  if (arg.size() != 1 || arg[0].kind != Tok::kNumber) return std::nullopt;
  const std::string_view s = arg[0].text;
  if (s == "20" || s == "120") return DateStyle{"%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%i:%s", 19};
  if (s == "21" || s == "121") return DateStyle{"%Y-%m-%d %H:%M:%f", "%Y-%m-%d %H:%i:%s.%f", 23};
  if (s == "23") return DateStyle{"%Y-%m-%d", "%Y-%m-%d", 10};
  if (s == "108") return DateStyle{"%H:%M:%S", "%H:%i:%s", 8};
  if (s == "112") return DateStyle{"%Y%m%d", "%Y%m%d", 8};
  return std::nullopt;
}

// True only when every entry apart from spaces and commas is one of the listed hints and at least
// one is present, so an empty group or any other word keeps the WITH.
bool IsTableHint(Seq kids) {
  bool any = false;
  for (const Node& n : kids) {
    if (n.kind == Tok::kSpace || IsPunct(n, ',')) continue;
    if (!(IsWord(n, "NOLOCK") || IsWord(n, "READUNCOMMITTED") || IsWord(n, "ROWLOCK") || IsWord(n, "UPDLOCK") ||
          IsWord(n, "HOLDLOCK") || IsWord(n, "READPAST") || IsWord(n, "NOWAIT")))
      return false;
    any = true;
  }
  return any;
}

// SQLite's date-time text with milliseconds, quoted for use as strftime's first argument.
constexpr std::string_view kSqliteStamp = "'%Y-%m-%d %H:%M:%f'";

// Collects the output text and marker ids of one statement; TakeText and TakeParams move them out,
// so each Emitter serves a single statement.
class Emitter {
 public:
  explicit Emitter(SqlDialect d) : d_(d) {}

  // limit holds the TOP argument found directly in this sequence and is written as LIMIT once the
  // sequence ends, so a TOP inside a parenthesised subquery ends that subquery. Only the first TOP
  // in a sequence is taken. When a call is not rewritten, its name is written here and its group
  // follows as an ordinary group, so calls nested inside it are still rewritten.
  void EmitSeq(Seq seq) {
    const Node* limit = nullptr;
    for (size_t i = 0; i < seq.size(); ++i) {
      const Node& n = seq[i];
      if (n.kind == Tok::kWord) {
        size_t next = i;
        if (IsWord(n, "SELECT") && TakeTop(seq, i, &next, &limit)) {
          // next is the first index not consumed; minus one because the loop adds one.
          i = next - 1;
          continue;
        }
        if (IsWord(n, "TRUNCATE") && d_ == SqlDialect::kSqlite) {
          const size_t t = SkipSpace(seq, i + 1);
          if (t < seq.size() && IsWord(seq[t], "TABLE")) {
            out_ += "DELETE FROM";
            // Skips past TABLE, so "TRUNCATE TABLE t" becomes "DELETE FROM t".
            i = t;
            continue;
          }
        }
        if (IsWord(n, "WITH") && d_ != SqlDialect::kMssql) {
          const size_t g = SkipSpace(seq, i + 1);
          if (g < seq.size() && seq[g].kind == Tok::kGroup && IsTableHint(seq[g].kids)) {
            // Drops WITH and its group; the space before WITH and the one after the group both
            // stay.
            i = g;
            continue;
          }
        }
        size_t after = 0;
        if (const Node* call = CallGroup(seq, i, &after); call && EmitCall(n, *call)) {
          i = after - 1;
          continue;
        }
      }
      EmitNode(n);
    }
    if (limit) {
      out_ += " LIMIT ";
      EmitNode(*limit);
    }
  }

  void EmitNode(const Node& n) {
    switch (n.kind) {
      case Tok::kGroup:
        out_ += '(';
        EmitSeq(n.kids);
        out_ += ')';
        return;
      case Tok::kMarker:
        out_ += '?';
        // Ids are pushed in output order, so when a rewrite writes arguments in another order, as
        // DATEADD writes its date before its count, params_ still follows the ?s in the new text.
        params_.push_back(n.marker);
        return;
      case Tok::kName:
        EmitName(n.text);
        return;
      case Tok::kString:
        EmitString(n.text);
        return;
      default:
        out_.append(n.text);
    }
  }

  std::string TakeText() { return std::move(out_); }
  std::vector<uint16_t> TakeParams() { return std::move(params_); }

 private:
  // SELECT [DISTINCT|ALL] TOP n: the select is written without TOP and the
  // sequence ends with LIMIT n. TOP n PERCENT / WITH TIES have no equivalent
  // and stay as written.
  bool TakeTop(Seq seq, size_t i, size_t* next, const Node** limit) {
    // Returns false before writing anything in every case that is not taken, so the caller writes
    // the SELECT as it stands.
    if (d_ == SqlDialect::kMssql || *limit) return false;
    size_t t = SkipSpace(seq, i + 1);
    if (t < seq.size() && (IsWord(seq[t], "DISTINCT") || IsWord(seq[t], "ALL"))) t = SkipSpace(seq, t + 1);
    if (t >= seq.size() || !IsWord(seq[t], "TOP")) return false;
    const size_t a = SkipSpace(seq, t + 1);
    if (a >= seq.size()) return false;
    const Node* arg = &seq[a];
    // TOP (n): MySQL's LIMIT takes a number or a marker, never an expression.
    if (arg->kind == Tok::kGroup) {
      const Seq inner = Trimmed(arg->kids);
      // A single number or marker in parentheses is unwrapped; any other group stays a group and
      // is written as LIMIT (...).
      if (inner.size() == 1 && (inner[0].kind == Tok::kNumber || inner[0].kind == Tok::kMarker)) arg = &inner[0];
    }
    if (arg->kind != Tok::kNumber && arg->kind != Tok::kMarker && arg->kind != Tok::kGroup) return false;
    const size_t after = SkipSpace(seq, a + 1);
    if (after < seq.size() && (IsWord(seq[after], "PERCENT") || IsWord(seq[after], "WITH"))) return false;
    // "SELECT" and whatever stood between it and TOP, then what follows n.
    for (size_t k = i; k < t; ++k) EmitNode(seq[k]);
    *limit = arg;
    *next = a + 1;
    return true;
  }

  // Only MySQL changes names: a name in [ ] or " " gets backticks, its doubled closing character
  // is undone and any backtick doubled, so [a]]b] becomes `a]b`. A name already in backticks, or
  // shorter than two characters, is written as it stands.
  void EmitName(std::string_view quoted) {
    if (d_ != SqlDialect::kMysql || quoted.size() < 2 || quoted[0] == '`') {
      out_.append(quoted);
      return;
    }
    const char close = quoted[0] == '[' ? ']' : '"';
    out_ += '`';
    const std::string_view body = quoted.substr(1, quoted.size() - 2);
    for (size_t i = 0; i < body.size(); ++i) {
      if (body[i] == close && i + 1 < body.size() && body[i + 1] == close) ++i;  // undo the doubling
      if (body[i] == '`') out_ += '`';
      out_ += body[i];
    }
    out_ += '`';
  }

  // The N of an N'...' literal is dropped for SQLite and MySQL, and MySQL gets each backslash
  // doubled, so 'a\b' is written 'a\\b'.
  void EmitString(std::string_view lit) {
    if (d_ == SqlDialect::kMssql) {
      out_.append(lit);
      return;
    }
    if (lit[0] != '\'') lit.remove_prefix(1);  // N'...': both keep text as Unicode anyway
    if (d_ == SqlDialect::kSqlite) {
      out_.append(lit);
      return;
    }
    // MySQL reads a backslash in a literal as an escape; SQL Server does not.
    for (char c : lit) {
      if (c == '\\') out_ += '\\';
      out_ += c;
    }
  }

  // Returns true only after writing the whole call. Every emitter in kFunctions checks its
  // arguments before writing, so on false nothing has been written or collected and the call is
  // written as it stands.
  bool EmitCall(const Node& name, const Node& group);

 public:
  // The SQL Server functions, one emitter each (EmitCall picks the row of
  // kFunctions). REQUIRES: the argument count of the function's row.
  bool EmitGetDate(const std::vector<Seq>&) {
    // NOW(3) keeps milliseconds on MySQL.
    out_ += d_ == SqlDialect::kSqlite ? "brivel_now()" : "NOW(3)";
    return true;
  }

  bool EmitIsNull(const std::vector<Seq>& args) {
    out_ += "IFNULL(";
    EmitSeq(args[0]);
    out_ += ',';
    EmitSeq(args[1]);
    out_ += ')';
    return true;
  }

  bool EmitDateAdd(const std::vector<Seq>& args) {
    const auto unit = ReadDateUnit(args[0]);
    if (!unit) return false;
    if (d_ == SqlDialect::kSqlite) {
      out_ += "strftime(";
      out_ += kSqliteStamp;
      out_ += ", ";
      EmitSeq(Trimmed(args[2]));
      out_ += ", ((";
      EmitSeq(Trimmed(args[1]));
      out_ += ')';
      out_ += unit->sqlite_scale;
      out_ += ") || ' ";
      out_ += unit->sqlite_unit;
      out_ += "')";
    } else {
      out_ += "DATE_ADD(";
      EmitSeq(Trimmed(args[2]));
      out_ += ", INTERVAL ((";
      EmitSeq(Trimmed(args[1]));
      out_ += ')';
      out_ += unit->mysql_scale;
      out_ += ") ";
      out_ += unit->mysql_unit;
      out_ += ')';
    }
    return true;
  }

  // CONVERT(type, expr, style) with a text type formats a date-time and cuts it to the shorter of
  // the type's length (30 when none is given) and the style's. For example, CONVERT(VARCHAR(10),
  // d, 120) becomes substr(strftime('%Y-%m-%d %H:%M:%S', d), 1, 10) on SQLite. With two arguments
  // it is a plain cast. Three arguments with any other type, or an unknown style, are left as
  // written.
  bool EmitConvert(const std::vector<Seq>& args) {
    const bool sqlite = d_ == SqlDialect::kSqlite;
    const auto type = ReadType(args[0]);
    if (!type) return false;
    if (args.size() == 3 && IsTextType(type->name)) {
      const auto style = ReadDateStyle(args[2]);
      if (!style) return false;
      const int cut = std::min(type->length.value_or(30), style->length);
      out_ += sqlite ? "substr(strftime('" : "LEFT(DATE_FORMAT(";
      if (sqlite) {
        out_ += style->sqlite_format;
        out_ += "', ";
        EmitSeq(Trimmed(args[1]));
        out_ += "), 1, ";
      } else {
        EmitSeq(Trimmed(args[1]));
        out_ += ", '";
        out_ += style->mysql_format;
        out_ += "'), ";
      }
      out_ += std::to_string(cut);
      out_ += ')';
      return true;
    }
    if (args.size() == 2) return EmitCast(Trimmed(args[1]), *type);
    return false;
  }

  // Only a single inner CAST to an integer type, filling the whole expression, takes the rounding
  // path: 12 hours are added and the date part is kept. On SQLite the result is date text without
  // a time. Any other CAST goes to EmitCast.
  bool EmitCastCall(const std::vector<Seq>& args) {
    const auto parts = ReadCast(args[0]);
    if (!parts) return false;
    // CAST(CAST(x AS INT) AS DATETIME): a date-time converted to an integer
    // rounds to the nearest day, so this is the midnight nearest to x.
    const Seq inner = Trimmed(parts->expr);
    size_t after = 0;
    if (IsDateTimeType(parts->type.name) && !inner.empty() && IsWord(inner[0], "CAST")) {
      const Node* g = CallGroup(inner, 0, &after);
      if (g && after == inner.size()) {
        const auto in = ReadCast(g->kids);
        if (in && IsIntType(in->type.name)) {
          if (d_ == SqlDialect::kSqlite) {
            out_ += "strftime('%Y-%m-%d', ";
            EmitSeq(Trimmed(in->expr));
            out_ += ", '+12 hours')";
          } else {
            out_ += "CAST(DATE(DATE_ADD(";
            EmitSeq(Trimmed(in->expr));
            out_ += ", INTERVAL 12 HOUR)) AS DATETIME)";
          }
          return true;
        }
      }
    }
    return EmitCast(Trimmed(parts->expr), parts->type);
  }

  // Only SQLite, per the row's flag: LEFT(s, n) becomes substr(s, 1,n).
  bool EmitLeft(const std::vector<Seq>& args) {
    out_ += "substr(";
    EmitSeq(args[0]);
    out_ += ", 1,";
    EmitSeq(args[1]);
    out_ += ')';
    return true;
  }

 private:
  // Integer types become INTEGER or SIGNED. Text types are cut to their length with substr on
  // SQLite or written as CHAR(n) on MySQL. Date-times become millisecond text through strftime on
  // SQLite or DATETIME(3) on MySQL. Any other type, DECIMAL included, returns false without
  // writing, so the CAST is left as written.
  bool EmitCast(Seq expr, const TypeName& type) {
    const bool sqlite = d_ == SqlDialect::kSqlite;
    if (IsIntType(type.name)) {
      out_ += "CAST(";
      EmitSeq(expr);
      out_ += sqlite ? " AS INTEGER)" : " AS SIGNED)";
      return true;
    }
    if (IsTextType(type.name)) {
      if (sqlite) {
        if (type.length) out_ += "substr(";
        out_ += "CAST(";
        EmitSeq(expr);
        out_ += " AS TEXT)";
        if (type.length) out_ += ", 1, " + std::to_string(*type.length) + ")";
      } else {
        out_ += "CAST(";
        EmitSeq(expr);
        out_ += " AS CHAR";
        if (type.length) out_ += "(" + std::to_string(*type.length) + ")";
        out_ += ')';
      }
      return true;
    }
    if (IsDateTimeType(type.name)) {
      if (sqlite) {
        out_ += "strftime(";
        out_ += kSqliteStamp;
        out_ += ", ";
        EmitSeq(expr);
        out_ += ')';
      } else {
        out_ += "CAST(";
        EmitSeq(expr);
        out_ += " AS DATETIME(3))";
      }
      return true;
    }
    return false;
  }

  SqlDialect d_;
  std::string out_;
  // Marker ids in the order their ? appears in out_.
  std::vector<uint16_t> params_;
};

// A SQL Server function the other dialects spell differently: its name, the
// argument counts it is rewritten for, whether only SQLite needs it, and its
// emitter. A call that fits no row is written as it stands.
struct FunctionRow {
  std::string_view name;
  // min_args and max_args bound the argument count inclusively; a call outside the range is not
  // rewritten.
  size_t min_args;
  size_t max_args;
  bool sqlite_only;
  bool (Emitter::*emit)(const std::vector<Seq>& args);
};

// Scanned in order and the first row that fits is used; each name appears once, so the order does
// not decide anything today.
constexpr FunctionRow kFunctions[] = {
    {"GETDATE", 0, 0, false, &Emitter::EmitGetDate}, {"ISNULL", 2, 2, false, &Emitter::EmitIsNull},
    {"DATEADD", 3, 3, false, &Emitter::EmitDateAdd}, {"CONVERT", 2, 3, false, &Emitter::EmitConvert},
    {"CAST", 1, 1, false, &Emitter::EmitCastCall},   {"LEFT", 2, 2, true, &Emitter::EmitLeft},
};

bool Emitter::EmitCall(const Node& name, const Node& group) {
  // SQL Server needs no rewrite, so its calls are always written as they stand.
  if (d_ == SqlDialect::kMssql) return false;
  const std::vector<Seq> args = SplitArgs(group.kids);
  for (const FunctionRow& row : kFunctions) {
    if (!IsWord(name, row.name) || args.size() < row.min_args || args.size() > row.max_args) continue;
    if (row.sqlite_only && d_ != SqlDialect::kSqlite) continue;
    return (this->*row.emit)(args);
  }
  return false;
}

}  // namespace

// The markers are returned in the order of the ?s in the emitted text, which can differ from their
// order in the source statement.
Emitted EmitStatement(Seq seq, SqlDialect dialect) {
  Emitter e(dialect);
  e.EmitSeq(seq);
  return Emitted{e.TakeText(), e.TakeParams()};
}

}  // namespace brivel::db::sql
