#include "db/dialect.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <span>

#include "base/text.h"

namespace brivel::db {
namespace {

enum class Tok { kSpace, kWord, kName, kString, kNumber, kMarker, kPunct, kGroup };

// A token, or a parenthesised group of nodes (kGroup, parentheses not kept).
struct Node {
  Tok kind = Tok::kPunct;
  std::string_view text;
  uint16_t marker = 0;
  std::vector<Node> kids;
};

using Seq = std::span<const Node>;

bool IsWordByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '@' ||
         c == '#' || c == '$' || c >= 0x80;
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads one level of nodes up to a ")" (consumed) or the end. False when the
// parentheses do not balance.
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  bool ParseAll(std::vector<Node>& out) { return ParseLevel(out, /*nested=*/false); }
  size_t markers() const { return markers_; }

 private:
  bool ParseLevel(std::vector<Node>& out, bool nested) {
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (c == ')') {
        ++pos_;
        return nested;
      }
      if (c == '(') {
        ++pos_;
        Node g;
        g.kind = Tok::kGroup;
        if (!ParseLevel(g.kids, true)) return false;
        out.push_back(std::move(g));
        continue;
      }
      out.push_back(Next());
    }
    return !nested;
  }

  Node Next() {
    const size_t start = pos_;
    const char c = s_[pos_];
    Node n;
    auto take = [&](Tok kind) {
      n.kind = kind;
      n.text = s_.substr(start, pos_ - start);
      return n;
    };
    const auto next_is = [&](size_t at, char want) { return at < s_.size() && s_[at] == want; };
    if (static_cast<unsigned char>(c) <= ' ') {
      while (pos_ < s_.size() && static_cast<unsigned char>(s_[pos_]) <= ' ') ++pos_;
      return take(Tok::kSpace);
    }
    if (c == '-' && next_is(pos_ + 1, '-')) {
      while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
      return take(Tok::kSpace);
    }
    if (c == '/' && next_is(pos_ + 1, '*')) {
      const size_t end = s_.find("*/", pos_ + 2);
      pos_ = end == std::string_view::npos ? s_.size() : end + 2;
      return take(Tok::kSpace);
    }
    if (c == '\'' || ((c == 'N' || c == 'n') && next_is(pos_ + 1, '\''))) {
      pos_ += c == '\'' ? 1 : 2;
      SkipQuoted('\'');
      return take(Tok::kString);
    }
    if (c == '[') {
      ++pos_;
      SkipQuoted(']');
      return take(Tok::kName);
    }
    if (c == '"' || c == '`') {
      ++pos_;
      SkipQuoted(c);
      return take(Tok::kName);
    }
    if (c == '?') {
      ++pos_;
      n.marker = static_cast<uint16_t>(markers_++);
      return take(Tok::kMarker);
    }
    if (IsDigit(c) || (c == '.' && pos_ + 1 < s_.size() && IsDigit(s_[pos_ + 1]))) {
      while (pos_ < s_.size() && (IsDigit(s_[pos_]) || s_[pos_] == '.')) ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
        size_t p = pos_ + 1;
        if (p < s_.size() && (s_[p] == '+' || s_[p] == '-')) ++p;
        if (p < s_.size() && IsDigit(s_[p])) {
          pos_ = p;
          while (pos_ < s_.size() && IsDigit(s_[pos_])) ++pos_;
        }
      }
      return take(Tok::kNumber);
    }
    if (IsWordByte(static_cast<unsigned char>(c))) {
      while (pos_ < s_.size() && IsWordByte(static_cast<unsigned char>(s_[pos_]))) ++pos_;
      return take(Tok::kWord);
    }
    ++pos_;
    return take(Tok::kPunct);
  }

  // Moves past the closing quote; a doubled quote is part of the text.
  void SkipQuoted(char close) {
    while (pos_ < s_.size()) {
      if (s_[pos_] == close) {
        if (pos_ + 1 < s_.size() && s_[pos_ + 1] == close) {
          pos_ += 2;
          continue;
        }
        ++pos_;
        return;
      }
      ++pos_;
    }
  }

  std::string_view s_;
  size_t pos_ = 0;
  size_t markers_ = 0;
};

bool IsWord(const Node& n, std::string_view w) { return n.kind == Tok::kWord && EqualsIgnoreCase(n.text, w); }
bool IsPunct(const Node& n, char c) { return n.kind == Tok::kPunct && n.text.size() == 1 && n.text[0] == c; }

// Index of the next node at or after i that is not blank; seq.size() when none.
size_t SkipSpace(Seq seq, size_t i) {
  while (i < seq.size() && seq[i].kind == Tok::kSpace) ++i;
  return i;
}

Seq Trimmed(Seq seq) {
  size_t b = 0, e = seq.size();
  while (b < e && seq[b].kind == Tok::kSpace) ++b;
  while (e > b && seq[e - 1].kind == Tok::kSpace) --e;
  return seq.subspan(b, e - b);
}

std::vector<Seq> SplitArgs(Seq kids) {
  std::vector<Seq> args;
  size_t start = 0;
  for (size_t i = 0; i < kids.size(); ++i) {
    if (IsPunct(kids[i], ',')) {
      args.push_back(kids.subspan(start, i - start));
      start = i + 1;
    }
  }
  if (!Trimmed(kids).empty() || !args.empty()) args.push_back(kids.subspan(start));
  return args;
}

// "VARCHAR(10)" and friends as written in CAST and CONVERT.
struct TypeName {
  std::string name;  // upper case
  std::optional<int> length;
};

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

// The function call at seq[i] when seq[i] is a word followed by a group.
const Node* CallGroup(Seq seq, size_t i, size_t* after) {
  if (seq[i].kind != Tok::kWord) return nullptr;
  const size_t g = SkipSpace(seq, i + 1);
  if (g >= seq.size() || seq[g].kind != Tok::kGroup) return nullptr;
  *after = g + 1;
  return &seq[g];
}

struct DateUnit {
  std::string_view sqlite_unit;   // SQLite modifier unit
  std::string_view sqlite_scale;  // applied to n first ("" or "* 7", "/ 1000.0")
  std::string_view mysql_unit;
  std::string_view mysql_scale;
};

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

struct DateStyle {
  std::string_view sqlite_format;
  std::string_view mysql_format;
  int length;
};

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

constexpr std::string_view kSqliteStamp = "'%Y-%m-%d %H:%M:%f'";

class Emitter {
 public:
  explicit Emitter(SqlDialect d) : d_(d) {}

  void EmitSeq(Seq seq) {
    const Node* limit = nullptr;
    for (size_t i = 0; i < seq.size(); ++i) {
      const Node& n = seq[i];
      if (n.kind == Tok::kWord) {
        size_t next = i;
        if (IsWord(n, "SELECT") && TakeTop(seq, i, &next, &limit)) {
          i = next - 1;
          continue;
        }
        if (IsWord(n, "TRUNCATE") && d_ == SqlDialect::kSqlite) {
          const size_t t = SkipSpace(seq, i + 1);
          if (t < seq.size() && IsWord(seq[t], "TABLE")) {
            out_ += "DELETE FROM";
            i = t;
            continue;
          }
        }
        if (IsWord(n, "WITH") && d_ != SqlDialect::kMssql) {
          const size_t g = SkipSpace(seq, i + 1);
          if (g < seq.size() && seq[g].kind == Tok::kGroup && IsTableHint(seq[g].kids)) {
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

  bool EmitCall(const Node& name, const Node& group) {
    if (d_ == SqlDialect::kMssql) return false;
    const std::vector<Seq> args = SplitArgs(group.kids);
    const bool sqlite = d_ == SqlDialect::kSqlite;
    if (IsWord(name, "GETDATE") && args.empty()) {
      out_ += sqlite ? "brivel_now()" : "NOW(3)";
      return true;
    }
    if (IsWord(name, "ISNULL") && args.size() == 2) {
      out_ += "IFNULL(";
      EmitSeq(args[0]);
      out_ += ',';
      EmitSeq(args[1]);
      out_ += ')';
      return true;
    }
    if (IsWord(name, "DATEADD") && args.size() == 3) {
      const auto unit = ReadDateUnit(args[0]);
      if (!unit) return false;
      if (sqlite) {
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
    if (IsWord(name, "CONVERT") && (args.size() == 2 || args.size() == 3)) {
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
    if (IsWord(name, "CAST") && args.size() == 1) {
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
            if (sqlite) {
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
    if (IsWord(name, "LEFT") && args.size() == 2 && sqlite) {
      out_ += "substr(";
      EmitSeq(args[0]);
      out_ += ", 1,";
      EmitSeq(args[1]);
      out_ += ')';
      return true;
    }
    return false;
  }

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
  std::vector<uint16_t> params_;
};

bool FirstWordIsSelect(Seq seq) {
  for (const Node& n : seq) {
    if (n.kind == Tok::kSpace) continue;
    if (n.kind == Tok::kGroup) return FirstWordIsSelect(n.kids);
    return IsWord(n, "SELECT");
  }
  return false;
}

bool HasWordAtTop(Seq seq, std::string_view w) {
  return std::any_of(seq.begin(), seq.end(), [&](const Node& n) { return IsWord(n, w); });
}

void CollectMarkers(Seq seq, const char* base, std::vector<size_t>& out) {
  for (const Node& n : seq) {
    if (n.kind == Tok::kMarker) out.push_back(static_cast<size_t>(n.text.data() - base));
    if (n.kind == Tok::kGroup) CollectMarkers(n.kids, base, out);
  }
}

}  // namespace

std::vector<size_t> MarkerOffsets(std::string_view sql) {
  std::vector<size_t> out;
  Parser parser(sql);
  std::vector<Node> nodes;
  parser.ParseAll(nodes);  // an unbalanced text still yields the markers read so far
  CollectMarkers(nodes, sql.data(), out);
  return out;
}

Translation TranslateSql(std::string_view sql, SqlDialect dialect) {
  Translation t;
  Parser parser(sql);
  std::vector<Node> nodes;
  if (!parser.ParseAll(nodes)) {
    // Unreadable: hand it over as written and let the database say why.
    TranslatedStatement st;
    st.text = std::string(sql);
    t.marker_count = parser.markers();
    for (size_t i = 0; i < t.marker_count; ++i) st.params.push_back(static_cast<uint16_t>(i));
    t.statements.push_back(std::move(st));
    return t;
  }
  t.marker_count = parser.markers();
  const Seq all(nodes);
  size_t start = 0;
  int block = 0;  // open BEGIN ... END and CASE ... END: a ";" inside does not end the statement
  for (size_t i = 0; i <= all.size(); ++i) {
    if (i < all.size()) {
      const Node& n = all[i];
      if (n.kind == Tok::kWord) {
        const size_t next = SkipSpace(all, i + 1);
        const Node* after = next < all.size() ? &all[next] : nullptr;
        const auto after_is = [&](std::initializer_list<std::string_view> words) {
          if (!after) return false;
          for (std::string_view w : words) {
            if (IsWord(*after, w)) return true;
          }
          return false;
        };
        if (IsWord(n, "CASE")) {
          ++block;
        } else if (IsWord(n, "BEGIN") && !(after && IsPunct(*after, ';')) &&
                   !after_is({"TRAN", "TRANSACTION", "IMMEDIATE", "DEFERRED", "EXCLUSIVE", "WORK", "DISTRIBUTED"})) {
          ++block;
        } else if (IsWord(n, "END") && block > 0 && !after_is({"IF", "WHILE", "LOOP", "REPEAT"})) {
          --block;
        }
      }
      if (block > 0 || !IsPunct(n, ';')) continue;
    }
    const Seq part = all.subspan(start, i - start);
    start = i + 1;
    if (Trimmed(part).empty()) continue;
    Emitter e(dialect);
    e.EmitSeq(part);
    TranslatedStatement st;
    st.text = e.TakeText();
    st.params = e.TakeParams();
    st.read_only = FirstWordIsSelect(part) && !HasWordAtTop(part, "INTO");
    t.statements.push_back(std::move(st));
  }
  return t;
}

namespace {

bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9') || c == '$'; }

std::string Lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return r;
}

std::string Respell(std::string_view text, const NameSpellings& names) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\'' || c == '"') {
      // A literal runs to its closing quote; a doubled quote or a backslash escape stays inside.
      size_t j = i + 1;
      while (j < text.size()) {
        if (text[j] == '\\' && j + 1 < text.size()) {
          j += 2;
          continue;
        }
        if (text[j] == c) {
          if (j + 1 < text.size() && text[j + 1] == c) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      const size_t end = j < text.size() ? j + 1 : text.size();
      out.append(text.substr(i, end - i));
      i = end;
    } else if (c == '`') {
      const size_t close = text.find('`', i + 1);
      const size_t end = close == std::string_view::npos ? text.size() : close;
      const std::string_view name = text.substr(i + 1, end - i - 1);
      const auto it = names.find(Lower(name));
      out.push_back('`');
      out.append(it != names.end() ? std::string_view(it->second) : name);
      if (close != std::string_view::npos) out.push_back('`');
      i = close == std::string_view::npos ? text.size() : close + 1;
    } else if (IsIdentStart(c) && (i == 0 || (!IsIdentChar(text[i - 1]) && text[i - 1] != '@'))) {
      size_t j = i;
      while (j < text.size() && IsIdentChar(text[j])) ++j;
      const std::string_view word = text.substr(i, j - i);
      const auto it = names.find(Lower(word));
      out.append(it != names.end() ? std::string_view(it->second) : word);
      i = j;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

}  // namespace

void RespellNames(Translation& t, const NameSpellings& names) {
  if (names.empty()) return;
  for (auto& st : t.statements) st.text = Respell(st.text, names);
}

}  // namespace brivel::db
