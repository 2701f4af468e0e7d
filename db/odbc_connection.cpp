/*
 * Implements the Connection interface over ODBC's wide-character API for FreeTDS and MariaDB
 * drivers. Open connects with a driver connection string. Run takes a prepared statement handle
 * from an LRU cache keyed by statement text, binds each input from a ParamBuf that lives until
 * execution, executes, records the changed-row count and drains every result set into a RowSink.
 * CallProcedure reads a procedure's parameter list from the catalog once per name, then binds
 * inputs and text output buffers in that order. Failures become DbError through Diagnose and Fail,
 * whose flags say whether the link is lost and whether the statement may have run.
 */
#include "db/odbc_connection.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "base/text.h"
#include "db/lru_cache.h"

namespace brivel::db {
namespace {

// Wide buffers are reinterpreted as char16_t throughout, which holds only with a 2-byte SQLWCHAR.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "unixODBC uses 2-byte SQLWCHAR");

// SQL Server's time(n) and datetimeoffset, which FreeTDS reports with its own codes.
constexpr SQLSMALLINT kSsTime2 = -154;
constexpr SQLSMALLINT kSsTimestampOffset = -155;
// Longest text an output parameter can bring back (bytes).
constexpr size_t kOutParamBytes = 4000;
// Longest nvarchar/varbinary a parameter can be declared as before it must go as a long type.
constexpr size_t kMaxShortText = 4000;
constexpr size_t kMaxShortBinary = 8000;

std::u16string ToWide(std::string_view utf8) { return Utf8ToUtf16(utf8); }

// Converts UTF-16 code units to UTF-8, where n counts units, not bytes. A high surrogate followed
// by a low one forms one code point: 0xD83D then 0xDE00 gives 0x1F600, written as 4 bytes. Any
// unpaired surrogate becomes U+FFFD.
std::string ToUtf8(const char16_t* w, size_t n) {
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    uint32_t cp = w[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < n && w[i + 1] >= 0xDC00 && w[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (w[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// Views the string's buffer as SQLWCHAR*, valid only while the string is not changed.
SQLWCHAR* W(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(s.data()); }

bool Ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// Creates one ODBC 3 environment on first use; static initialisation runs once even under
// concurrent first calls. A failed allocation yields SQL_NULL_HENV, which Open checks.
SQLHENV Environment() {
  static SQLHENV env = [] {
    SQLHENV e = SQL_NULL_HENV;
    if (Ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &e))) {
      SQLSetEnvAttr(e, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    }
    return e;  // never freed: connections may close during exit
  }();
  return env;
}

// message is the first diagnostic's text. lost means the link is gone and the connection must not
// be reused. not_sent means the statement surely did not reach the server; Fail turns it into
// maybe_executed = false.
struct Diagnosis {
  std::string message;
  bool lost = false;
  bool not_sent = false;
};

// Walks the diagnostic records until SQLGetDiagRecW stops succeeding. The first record's text
// becomes the message, falling back to its SQLSTATE. A SQLSTATE of class 08, or one of the listed
// native codes, marks the link lost. The text is cut to 1023 units because len reports the full
// length even when the buffer truncated it.
Diagnosis Diagnose(SQLSMALLINT type, SQLHANDLE h, SQLRETURN rc) {
  Diagnosis d;
  if (rc == SQL_INVALID_HANDLE) {
    d.message = "invalid ODBC handle";
    d.lost = true;
    return d;
  }
  for (SQLSMALLINT i = 1;; ++i) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLWCHAR text[1024];
    SQLSMALLINT len = 0;
    if (!Ok(SQLGetDiagRecW(type, h, i, state, &native, text, 1024, &len))) break;
    const std::string st = ToUtf8(reinterpret_cast<const char16_t*>(state), 5);
    if (d.message.empty()) {
      d.message = ToUtf8(reinterpret_cast<const char16_t*>(text), std::min<size_t>(len, 1023));
      if (d.message.empty()) d.message = "SQLSTATE " + st;
    }
    if (st.rfind("08", 0) == 0 || native == 2006 || native == 2013 || native == 2055) d.lost = true;
    if (native == 2006) d.not_sent = true;
  }
  if (d.message.empty()) d.message = "ODBC call failed (" + std::to_string(rc) + ")";
  return d;
}

// An ODBC connection-string value, braced when it holds a separator.
std::string QuoteValue(std::string_view v) {
  // Example: a value a;b} becomes {a;b}}}. The value is braced and each closing brace doubled.
  // Values with leading or trailing blanks are braced too, so they keep those blanks.
  if (v.find_first_of(";{}=") == std::string_view::npos && TrimView(v).size() == v.size()) return std::string(v);
  std::string out = "{";
  for (char c : v) {
    out += c;
    if (c == '}') out += '}';
  }
  out += '}';
  return out;
}

// What a parameter's value is bound from; kept alive until the statement ran.
struct ParamBuf {
  SQLLEN ind = 0;
  int64_t i = 0;
  double d = 0;
  unsigned char bit = 0;
  SQL_TIMESTAMP_STRUCT ts{};
  // w holds text converted to UTF-16, and s holds decimal text or blob bytes. The driver reads
  // these buffers at execute time, so they must not be reallocated after binding.
  std::u16string w;
  std::string s;
};

// Binds v as input parameter n from the matching field of b. Every bound pointer points into b, so
// b must outlive SQLExecute. A null value binds only an indicator of SQL_NULL_DATA with no buffer.
SQLRETURN BindInput(SQLHSTMT h, SQLUSMALLINT n, const Value& v, ParamBuf& b) {
  switch (v.type()) {
    case FieldType::kNull:
      b.ind = SQL_NULL_DATA;
      return SQLBindParameter(h, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 0, nullptr, 0, &b.ind);
    case FieldType::kInteger:
      b.i = std::get<int64_t>(v.variant());
      return SQLBindParameter(h, n, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &b.i, 0, nullptr);
    case FieldType::kFloat:
      b.d = std::get<double>(v.variant());
      return SQLBindParameter(h, n, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &b.d, 0, nullptr);
    case FieldType::kDecimal:
      // A decimal goes as its text, declared with precision 19 and scale 4, and the driver
      // converts it.
      b.s = std::get<Currency>(v.variant()).FormatShort();
      b.ind = static_cast<SQLLEN>(b.s.size());
      return SQLBindParameter(h, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DECIMAL, 19, 4, b.s.data(), b.ind, &b.ind);
    case FieldType::kText: {
      b.w = ToWide(std::get<std::string>(v.variant()));
      // The indicator is a byte count, twice the number of UTF-16 units. The column size is in
      // characters and at least 1, since an empty string cannot declare size 0. Beyond 4000 units
      // the parameter is declared as a long type.
      b.ind = static_cast<SQLLEN>(b.w.size() * sizeof(char16_t));
      const SQLULEN chars = std::max<SQLULEN>(1, b.w.size());
      return SQLBindParameter(h, n, SQL_PARAM_INPUT, SQL_C_WCHAR,
                              b.w.size() > kMaxShortText ? SQL_WLONGVARCHAR : SQL_WVARCHAR, chars, 0, W(b.w), b.ind,
                              &b.ind);
    }
    case FieldType::kDateTime: {
      const DateParts p = std::get<DateTime>(v.variant()).Decode();
      b.ts.year = static_cast<SQLSMALLINT>(p.year);
      b.ts.month = static_cast<SQLUSMALLINT>(p.month);
      b.ts.day = static_cast<SQLUSMALLINT>(p.day);
      b.ts.hour = static_cast<SQLUSMALLINT>(p.hour);
      b.ts.minute = static_cast<SQLUSMALLINT>(p.minute);
      b.ts.second = static_cast<SQLUSMALLINT>(p.second);
      // The timestamp fraction is in nanoseconds, so 125 ms becomes 125,000,000.
      b.ts.fraction = static_cast<SQLUINTEGER>(p.millisecond) * 1000000u;
      return SQLBindParameter(h, n, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3, &b.ts, 0,
                              nullptr);
    }
    case FieldType::kBoolean:
      b.bit = std::get<bool>(v.variant()) ? 1 : 0;
      return SQLBindParameter(h, n, SQL_PARAM_INPUT, SQL_C_BIT, SQL_BIT, 1, 0, &b.bit, 0, nullptr);
    case FieldType::kBlob: {
      b.s = std::get<Blob>(v.variant()).bytes;
      b.ind = static_cast<SQLLEN>(b.s.size());
      return SQLBindParameter(h, n, SQL_PARAM_INPUT, SQL_C_BINARY,
                              b.s.size() > kMaxShortBinary ? SQL_LONGVARBINARY : SQL_VARBINARY,
                              std::max<SQLULEN>(1, b.s.size()), 0, b.s.data(), b.ind, &b.ind);
    }
  }
  // Reached only for a type outside the switch; callers treat the non-success code as a failed
  // bind.
  return SQL_ERROR;
}

// How one result column is fetched.
enum class Fetch { kText, kInteger, kBit, kDouble, kDecimal, kTimestamp, kTime, kBinary };

// Pairs the C type a column is fetched as with the FieldType reported to the sink.
struct ColumnPlan {
  Fetch fetch = Fetch::kText;
  FieldType type = FieldType::kText;
};

// Maps an ODBC column type to a fetch plan. DECIMAL(10,0) fits 18 digits and reads as an integer.
// DECIMAL(19,0) has too many digits and falls to the decimal plan. DECIMAL(12,2) reads as a
// decimal and DECIMAL(12,6) as a float. Every type not listed, character types included, reads as
// text.
ColumnPlan PlanColumn(SQLSMALLINT sql_type, SQLULEN size, SQLSMALLINT digits) {
  switch (sql_type) {
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
      return {Fetch::kInteger, FieldType::kInteger};
    case SQL_BIT:
      return {Fetch::kBit, FieldType::kBoolean};
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return {Fetch::kDouble, FieldType::kFloat};
    case SQL_DECIMAL:
    case SQL_NUMERIC:
      if (digits == 0 && size <= 18) return {Fetch::kInteger, FieldType::kInteger};
      // Four decimals fit the fixed-point amount exactly; more go as a real.
      if (digits <= 4) return {Fetch::kDecimal, FieldType::kDecimal};
      return {Fetch::kDouble, FieldType::kFloat};
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIMESTAMP:
    case SQL_DATETIME:
    case kSsTimestampOffset:
      return {Fetch::kTimestamp, FieldType::kDateTime};
    case SQL_TYPE_TIME:
    case kSsTime2:
      return {Fetch::kTime, FieldType::kDateTime};
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return {Fetch::kBinary, FieldType::kBlob};
    default:
      return {Fetch::kText, FieldType::kText};
  }
}

// One procedure parameter as the catalog reports it: direction, SQL type, column size and decimal
// digits, all used as-is when binding.
struct ProcParam {
  std::string name;  // normalised
  SQLSMALLINT kind = SQL_PARAM_INPUT;
  SQLSMALLINT sql_type = SQL_WVARCHAR;
  SQLULEN size = 0;
  SQLSMALLINT digits = 0;
};

std::string StripVersion(std::string name) {
  // SQL Server's catalog names a procedure "name;1".
  if (auto semi = name.find(';'); semi != std::string::npos) name.resize(semi);
  return name;
}

// Allows only ASCII letters, digits and _ . $ #, because the name is placed into the CALL text as
// written.
bool ValidProcedureName(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '_' || c == '.' || c == '$' || c == '#';
  });
}

// Owns one ODBC connection handle, a cache of prepared statement handles and the per-name
// procedure parameter lists. Each cached statement is freed when it is evicted or cleared. Close
// empties both caches before freeing dbc_, so no statement handle outlives its connection.
class OdbcConnection final : public Connection {
 public:
  explicit OdbcConnection(OdbcSettings s)
      : settings_(std::move(s)),
        stmts_(settings_.statement_cache, [](SQLHSTMT& h) { SQLFreeHandle(SQL_HANDLE_STMT, h); }) {}

  ~OdbcConnection() override { Close(); }

  SqlDialect dialect() const override { return settings_.dialect; }
  // Only MySQL connections carry table spellings, loaded by Open; other dialects get nullptr.
  const NameSpellings* TableSpellings() const override {
    return settings_.dialect == SqlDialect::kMysql ? &tables_ : nullptr;
  }

  // Reopening first closes any current handle, dropping cached statements and procedure lists. A
  // failed connect is reported as neither lost nor sent, so the caller knows nothing ran.
  bool Open(DbError& err) override {
    Close();
    SQLHENV env = Environment();
    if (env == SQL_NULL_HENV) return Fail(err, {"cannot create the ODBC environment", false, true});
    if (!Ok(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc_))) {
      dbc_ = SQL_NULL_HDBC;
      return Fail(err, {"cannot allocate an ODBC connection", false, true});
    }
    // The login timeout must be set before SQLDriverConnectW to take effect.
    SQLSetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(settings_.login_timeout_s)), 0);
    // Requests other than queries (catalog reads, commits) wait no longer.
    SQLSetConnectAttr(dbc_, SQL_ATTR_CONNECTION_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(settings_.query_timeout_s)), 0);
    std::u16string cs = ToWide(settings_.connection_string);
    const SQLRETURN rc = SQLDriverConnectW(dbc_, nullptr, W(cs), static_cast<SQLSMALLINT>(cs.size()), nullptr, 0,
                                           nullptr, SQL_DRIVER_NOPROMPT);
    if (!Ok(rc)) {
      Diagnosis d = Diagnose(SQL_HANDLE_DBC, dbc_, rc);
      d.lost = false;
      d.not_sent = true;
      SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
      dbc_ = SQL_NULL_HDBC;
      return Fail(err, d);
    }
    connected_ = true;
    if (settings_.dialect == SqlDialect::kMysql) LoadTableSpellings();
    return true;
  }

  // st.params gives, for each ? marker in order, the index of the value in params to bind there,
  // so one value may feed several markers. Failures before SQLExecute carry not_sent. A handle
  // that failed without a lost link is reset and stays cached.
  bool Run(const TranslatedStatement& st, const Params& params, RowSink* rows, DbError& err) override {
    if (!connected_) return Fail(err, {"connection not open", true, true});
    SQLHSTMT h = SQL_NULL_HSTMT;
    if (!Prepared(st.text, &h, err)) return false;
    std::vector<ParamBuf> bufs(st.params.size());  // sized once: bound addresses must not move
    for (size_t i = 0; i < st.params.size(); ++i) {
      if (st.params[i] >= params.size()) return Abandon(h, err, {"statement parameter out of range", false, true});
      const SQLRETURN rc = BindInput(h, static_cast<SQLUSMALLINT>(i + 1), params[st.params[i]], bufs[i]);
      if (!Ok(rc)) return Abandon(h, err, Diagnose(SQL_HANDLE_STMT, h, rc), true);
    }
    // Cleared first so a failed execute reports 0 changed rows.
    changed_ = 0;
    const SQLRETURN rc = SQLExecute(h);
    if (!Ok(rc) && rc != SQL_NO_DATA) return Abandon(h, err, Diagnose(SQL_HANDLE_STMT, h, rc));
    // A statement that returns rows changed none (some drivers count the rows
    // read); the count is taken before any result set is drained.
    SQLLEN count = 0;
    SQLSMALLINT columns = 0;
    const bool reads = Ok(SQLNumResultCols(h, &columns)) && columns > 0;
    // An UPDATE touching 3 rows has no result columns and stores 3. A SELECT stores 0 whatever
    // SQLRowCount says. SQL_NO_DATA, returned for example by an UPDATE matching nothing, stores 0.
    // A negative count from the driver is clamped to 0.
    changed_ = !reads && rc != SQL_NO_DATA && Ok(SQLRowCount(h, &count)) ? std::max<int64_t>(0, count) : 0;
    // A failure while draining comes after execution, so not_sent is false and maybe_executed
    // stays set.
    if (!DrainResults(h, rows, err)) return Abandon(h, err, Diagnosis{err.message, err.connection_lost, false});
    // Closing the cursor and dropping the bindings lets the cached handle run again; bufs is
    // destroyed right after.
    Reset(h);
    return true;
  }

  int64_t ChangedRows() const override { return changed_; }

  // Autocommit is switched off for the transaction's span only, so a lone
  // statement never waits in an open transaction.
  bool Begin(DbError& err) override {
    if (!connected_) return Fail(err, {"connection not open", true, true});
    const SQLRETURN rc =
        SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    if (Ok(rc)) return true;
    Diagnosis d = Diagnose(SQL_HANDLE_DBC, dbc_, rc);
    d.not_sent = true;
    // Only a lost link takes the connection out of use; other failures leave it connected.
    if (d.lost) connected_ = false;
    return Fail(err, d);
  }
  // These resolve to the DbError& overload of EndTransaction; the bare Rollback() below uses the
  // pointer overload.
  bool Commit(DbError& err) override { return EndTransaction(SQL_COMMIT, err); }
  bool Rollback(DbError& err) override { return EndTransaction(SQL_ROLLBACK, err); }

  // "{CALL name(?,?,...)}" with one marker per parameter.
  static std::string CallText(std::string_view name, size_t params) {
    // Example: name dbo.p with 3 parameters gives {CALL dbo.p(?,?,?)}; with none it gives {CALL
    // dbo.p} without parentheses.
    std::string call = "{CALL " + std::string(name);
    if (params > 0) {
      call += '(';
      for (size_t i = 0; i < params; ++i) call += i ? ",?" : "?";
      call += ')';
    }
    return call + '}';
  }

  // Runs a stored procedure, matching inputs to catalog parameters by normalised name; parameters
  // with no matching input go as null. With want_ret, ret receives the last output parameter's
  // text and is left untouched when that value is null. Any failure after the parameter list was
  // cached drops the list, so the next call reads the catalog again.
  bool CallProcedure(std::string_view name, const std::vector<NamedParam>& inputs, bool want_ret, std::string& ret,
                     DbError& err) override {
    if (!connected_) return Fail(err, {"connection not open", true, true});
    if (!ValidProcedureName(name)) return Fail(err, {"invalid procedure name: " + std::string(name), false, true});
    // Keys are lower-cased so names that differ only in case share one parameter list.
    const std::string key = ToLowerAscii(name);
    auto it = procs_.find(key);
    if (it == procs_.end()) {
      std::vector<ProcParam> list;
      if (!ReadProcedureParams(name, list, err)) return false;
      it = procs_.emplace(key, std::move(list)).first;
    }
    const std::vector<ProcParam>& list = it->second;

    SQLHSTMT h = SQL_NULL_HSTMT;
    // The catalog's parameter count sets the number of markers.
    if (!Prepared(CallText(name, list.size()), &h, err)) {
      procs_.erase(key);
      return false;
    }
    std::vector<ParamBuf> bufs(list.size());
    // Outputs come back as narrow text in the connection's character set
    // (UTF-8 by the connection string): the MariaDB driver writes narrow
    // bytes into wide output buffers.
    std::vector<std::string> outs(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
      const ProcParam& p = list[i];
      const Value* in = nullptr;
      for (const NamedParam& np : inputs) {
        if (NormalizeParamName(np.name) == p.name) in = &np.value;  // the last of a name counts
      }
      const auto n = static_cast<SQLUSMALLINT>(i + 1);
      SQLRETURN rc;
      if (p.kind == SQL_PARAM_OUTPUT || p.kind == SQL_PARAM_INPUT_OUTPUT) {
        // The buffer is kOutParamBytes + 1 zero bytes, but only kOutParamBytes are offered to the
        // driver, so the text always ends in a zero.
        outs[i].assign(kOutParamBytes + 1, '\0');
        ParamBuf& b = bufs[i];
        b.ind = SQL_NULL_DATA;
        // An in/out parameter starts with its input as text, cut to 4000 bytes. Without an input,
        // or with a null one, it starts as null.
        if (p.kind == SQL_PARAM_INPUT_OUTPUT && in && !in->IsNull()) {
          const std::string v = in->AsString().substr(0, kOutParamBytes);
          std::copy(v.begin(), v.end(), outs[i].begin());
          b.ind = static_cast<SQLLEN>(v.size());
        }
        // A parameter that the catalog gave no size is declared 4000 long.
        const SQLULEN size = p.size ? p.size : kOutParamBytes;
        rc = SQLBindParameter(h, n, static_cast<SQLSMALLINT>(p.kind), SQL_C_CHAR, p.sql_type, size, p.digits,
                              outs[i].data(), static_cast<SQLLEN>(kOutParamBytes), &b.ind);
      } else {
        // Input parameters that nobody supplied are bound as null.
        static const Value kNull;
        rc = BindInput(h, n, in ? *in : kNull, bufs[i]);
      }
      if (!Ok(rc)) {
        procs_.erase(key);
        return Abandon(h, err, Diagnose(SQL_HANDLE_STMT, h, rc), true);
      }
    }
    const SQLRETURN rc = SQLExecute(h);
    if (!Ok(rc) && rc != SQL_NO_DATA) {
      procs_.erase(key);
      return Abandon(h, err, Diagnose(SQL_HANDLE_STMT, h, rc));
    }
    // Output parameters are filled once every result has been read.
    if (!DrainResults(h, nullptr, err)) {
      procs_.erase(key);
      return Abandon(h, err, Diagnosis{err.message, err.connection_lost, false});
    }
    if (want_ret) {
      // Scans from the end for the last output parameter and reads only that one. Its byte count
      // is capped at 4000, and is taken as 4000 when the driver reports no total. The text also
      // stops at the first embedded zero.
      for (size_t i = list.size(); i-- > 0;) {
        if (list[i].kind != SQL_PARAM_OUTPUT && list[i].kind != SQL_PARAM_INPUT_OUTPUT) continue;
        const SQLLEN ind = bufs[i].ind;
        if (ind != SQL_NULL_DATA) {
          size_t bytes = ind == SQL_NO_TOTAL ? kOutParamBytes : static_cast<size_t>(ind);
          bytes = std::min(bytes, kOutParamBytes);
          ret = outs[i].substr(0, std::min(bytes, outs[i].find('\0')));
        }
        break;
      }
    }
    Reset(h);
    return true;
  }

  // Rolls back without reporting an error; on failure the pointer overload closes the connection.
  bool Rollback() override { return EndTransaction(SQL_ROLLBACK, nullptr); }

  // Table names are case-sensitive on a MySQL server with
  // lower_case_table_names=0 (the Linux default); the statements spell some
  // tables in several cases, so they are respelled to the server's names.
  void LoadTableSpellings() {
    tables_.clear();
    DataSet ds;
    DataSetSink sink(ds);
    DbError err;
    TranslatedStatement st;
    st.text = "SELECT table_name FROM information_schema.tables WHERE table_schema = DATABASE()";
    st.read_only = true;
    if (!Run(st, {}, &sink, err)) return;  // without the list, names go out as written
    for (size_t r = 0; r < ds.RecordCount(); ++r) {
      const std::string name = ds.Get(r, 0).AsString();
      std::string key = name;
      // Keys lower-case only ASCII letters, and the value keeps the server's own spelling.
      for (char& c : key) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      }
      tables_.emplace(std::move(key), name);
    }
  }

 private:
  NameSpellings tables_;
  int64_t changed_ = 0;

  // Reports a failure of either step. Only a lost link, or a failed return to autocommit, marks
  // the connection not connected; its handles stay allocated until Close.
  bool EndTransaction(SQLSMALLINT how, DbError& err) {
    if (!connected_) return Fail(err, {"connection not open", true, false});
    const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_, how);
    Diagnosis d;
    if (!Ok(rc)) d = Diagnose(SQL_HANDLE_DBC, dbc_, rc);
    const SQLRETURN back =
        SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    if (Ok(rc) && !Ok(back)) d = Diagnose(SQL_HANDLE_DBC, dbc_, back);
    if (Ok(rc) && Ok(back)) return true;
    // A connection whose transaction state is in doubt is not handed out again.
    if (d.lost || !Ok(back)) connected_ = false;
    // A failed return to autocommit counts as lost, so the caller discards the connection.
    d.lost = d.lost || !Ok(back);
    return Fail(err, d);
  }

  // Copies a diagnosis into err and returns false, so callers can return Fail(...) directly.
  // maybe_executed is the inverse of not_sent.
  static bool Fail(DbError& err, const Diagnosis& d) {
    err.message = d.message;
    err.connection_lost = d.lost;
    err.maybe_executed = !d.not_sent;
    return false;
  }

  // Ends a failed use of a cached statement. A lost link takes every handle
  // with it; anything else leaves the statement prepared for the next call.
  bool Abandon(SQLHSTMT h, DbError& err, Diagnosis d, bool before_execute = false) {
    // Failures during binding happen before execution, so the statement surely did not run.
    if (before_execute) d.not_sent = true;
    if (d.lost) {
      connected_ = false;
    } else {
      Reset(h);
    }
    return Fail(err, d);
  }

  // Ends the transaction and goes back to autocommit. A connection that
  // cannot do both is closed: it must not carry an open transaction into
  // the next borrower's calls.
  bool EndTransaction(SQLSMALLINT how, DbError* err) {
    if (!connected_) {
      if (err) Fail(*err, {"connection not open", true, false});
      return false;
    }
    SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_, how);
    Diagnosis d;
    const bool ended = Ok(rc);
    if (!ended) d = Diagnose(SQL_HANDLE_DBC, dbc_, rc);
    rc = SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    if (!ended || !Ok(rc)) {
      if (ended) d = Diagnose(SQL_HANDLE_DBC, dbc_, rc);
      // Close frees every cached handle and the connection, so later calls fail with "connection
      // not open" until Open succeeds.
      Close();
      d.lost = true;
      if (err) Fail(*err, d);
      return false;
    }
    return true;
  }

  // With a timeout of 0 or less no attribute is set and the driver keeps its own setting.
  void SetQueryTimeout(SQLHSTMT h) const {
    if (settings_.query_timeout_s > 0) {
      SQLSetStmtAttr(h, SQL_ATTR_QUERY_TIMEOUT,
                     reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(settings_.query_timeout_s)), 0);
    }
  }

  // SQL_CLOSE discards any pending results, and SQL_RESET_PARAMS drops bindings that point into
  // buffers about to be freed.
  static void Reset(SQLHSTMT h) {
    SQLFreeStmt(h, SQL_CLOSE);
    SQLFreeStmt(h, SQL_RESET_PARAMS);
  }

  // Statements are freed before the connection handle they belong to, and SQLDisconnect is called
  // only for a live link.
  void Close() {
    stmts_.Clear();
    procs_.clear();
    if (dbc_ != SQL_NULL_HDBC) {
      if (connected_) SQLDisconnect(dbc_);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    }
    dbc_ = SQL_NULL_HDBC;
    connected_ = false;
  }

  // Returns the cached handle for the exact text, moving it to the front of the cache. Otherwise
  // it allocates a handle, sets its timeout, prepares it and caches it. A full cache frees its
  // least recently used handle first.
  bool Prepared(const std::string& text, SQLHSTMT* out, DbError& err) {
    if (SQLHSTMT* cached = stmts_.Find(text)) {
      *out = *cached;
      return true;
    }
    SQLHSTMT h = SQL_NULL_HSTMT;
    SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &h);
    if (!Ok(rc)) {
      Diagnosis d = Diagnose(SQL_HANDLE_DBC, dbc_, rc);
      d.not_sent = true;
      if (d.lost) connected_ = false;
      return Fail(err, d);
    }
    SetQueryTimeout(h);
    std::u16string w = ToWide(text);
    rc = SQLPrepareW(h, W(w), static_cast<SQLINTEGER>(w.size()));
    if (!Ok(rc)) {
      Diagnosis d = Diagnose(SQL_HANDLE_STMT, h, rc);
      d.not_sent = true;  // a statement that did not prepare did not run
      SQLFreeHandle(SQL_HANDLE_STMT, h);
      if (d.lost) connected_ = false;
      return Fail(err, d);
    }
    stmts_.Insert(text, h);
    *out = h;
    return true;
  }

  // Reads every result of the executed statement; rows of each result set go
  // to `rows` (each set replaces the one before), or are skipped without it.
  bool DrainResults(SQLHSTMT h, RowSink* rows, DbError& err) {
    for (;;) {
      SQLSMALLINT n = 0;
      SQLRETURN rc = SQLNumResultCols(h, &n);
      if (!Ok(rc)) return Fail(err, Diagnose(SQL_HANDLE_STMT, h, rc));
      // Without a sink, SQLMoreResults alone discards each set's rows.
      if (n > 0 && rows && !FetchAll(h, n, *rows, err)) return false;
      rc = SQLMoreResults(h);
      if (rc == SQL_NO_DATA) return true;
      if (!Ok(rc)) return Fail(err, Diagnose(SQL_HANDLE_STMT, h, rc));
    }
  }

  // Describes every column and reports them through Columns, then fetches until the sink wants no
  // more or the rows run out. Rows the sink does not want are fetched, but their cells are never
  // read.
  bool FetchAll(SQLHSTMT h, SQLSMALLINT n, RowSink& rows, DbError& err) {
    std::vector<Column> cols(static_cast<size_t>(n));
    std::vector<ColumnPlan> plans(static_cast<size_t>(n));
    for (SQLSMALLINT i = 0; i < n; ++i) {
      SQLWCHAR name[256];
      SQLSMALLINT len = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      const SQLRETURN rc =
          SQLDescribeColW(h, static_cast<SQLUSMALLINT>(i + 1), name, 256, &len, &type, &size, &digits, &nullable);
      if (!Ok(rc)) return Fail(err, Diagnose(SQL_HANDLE_STMT, h, rc));
      // The name is cut to 255 units because len is the full length even when the 256-unit buffer
      // truncated it.
      cols[static_cast<size_t>(i)].name = ToUtf8(reinterpret_cast<const char16_t*>(name), std::min<size_t>(len, 255));
      plans[static_cast<size_t>(i)] = PlanColumn(type, size, digits);
      cols[static_cast<size_t>(i)].type = plans[static_cast<size_t>(i)].type;
    }
    rows.Columns(std::move(cols));
    std::vector<Value> row;
    for (;;) {
      if (!rows.WantsMore()) return true;  // SQLMoreResults drops the rest
      const SQLRETURN rc = SQLFetch(h);
      if (rc == SQL_NO_DATA) return true;
      if (!Ok(rc)) return Fail(err, Diagnose(SQL_HANDLE_STMT, h, rc));
      if (!rows.WantsRow()) {
        rows.SkipRow();
        continue;
      }
      // Every cell starts as null, and ReadCell leaves it null on SQL_NULL_DATA.
      row.assign(static_cast<size_t>(n), Value());
      for (SQLSMALLINT i = 0; i < n; ++i) {
        if (!ReadCell(h, static_cast<SQLUSMALLINT>(i + 1), plans[static_cast<size_t>(i)].fetch,
                      row[static_cast<size_t>(i)], err))
          return false;
      }
      rows.AddRow(row);
    }
  }

  // Reads column c of the current row with SQLGetData, so columns are read in ascending order. A
  // null value leaves out untouched.
  bool ReadCell(SQLHSTMT h, SQLUSMALLINT c, Fetch fetch, Value& out, DbError& err) {
    SQLLEN ind = 0;
    SQLRETURN rc = SQL_SUCCESS;
    switch (fetch) {
      case Fetch::kInteger: {
        int64_t v = 0;
        rc = SQLGetData(h, c, SQL_C_SBIGINT, &v, 0, &ind);
        if (Ok(rc) && ind != SQL_NULL_DATA) out = Value(v);
        break;
      }
      case Fetch::kBit: {
        unsigned char v = 0;
        rc = SQLGetData(h, c, SQL_C_BIT, &v, 0, &ind);
        if (Ok(rc) && ind != SQL_NULL_DATA) out = Value(v != 0);
        break;
      }
      case Fetch::kDouble: {
        double v = 0;
        rc = SQLGetData(h, c, SQL_C_DOUBLE, &v, 0, &ind);
        if (Ok(rc) && ind != SQL_NULL_DATA) out = Value(v);
        break;
      }
      case Fetch::kDecimal: {
        char text[80] = {};
        // Reads the value as text of up to 79 characters. Text that ParseDecimalText rejects is
        // converted to a float instead.
        rc = SQLGetData(h, c, SQL_C_CHAR, text, sizeof text, &ind);
        if (Ok(rc) && ind != SQL_NULL_DATA) {
          if (auto cur = ParseDecimalText(text)) {
            out = Value(*cur);
          } else {
            out = Value(Value(std::string(text)).AsFloat());  // beyond the fixed-point range
          }
        }
        break;
      }
      case Fetch::kTimestamp: {
        SQL_TIMESTAMP_STRUCT ts{};
        rc = SQLGetData(h, c, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &ind);
        if (Ok(rc) && ind != SQL_NULL_DATA) {
          // A zero date ("0000-00-00") has no moment: it reads as null.
          if (auto d = DateTime::TryEncode(ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second,
                                           static_cast<int>(ts.fraction / 1000000u)))
            out = Value(*d);
        }
        break;
      }
      case Fetch::kTime: {
        SQL_TIME_STRUCT t{};
        rc = SQLGetData(h, c, SQL_C_TYPE_TIME, &t, sizeof t, &ind);
        if (Ok(rc) && ind != SQL_NULL_DATA) {
          // A time of day becomes a date-time on day 0. Example: 08:30:15 gives (8*60+30)*60+15 =
          // 30,615 s, which is 30,615,000 ms.
          out = Value(DateTime::FromMs(((t.hour * 60 + t.minute) * 60 + t.second) * int64_t{1000}));
        }
        break;
      }
      case Fetch::kText:
      case Fetch::kBinary:
        return ReadLong(h, c, fetch == Fetch::kText, out, err);
    }
    if (!Ok(rc)) return Fail(err, Diagnose(SQL_HANDLE_STMT, h, rc));
    return true;
  }

  // Text and binary values of any length, in pieces.
  bool ReadLong(SQLHSTMT h, SQLUSMALLINT c, bool text, Value& out, DbError& err) {
    constexpr size_t kChunk = 4096;
    alignas(char16_t) char buf[kChunk];
    std::string bytes;
    const SQLSMALLINT ctype = text ? SQL_C_WCHAR : SQL_C_BINARY;
    const size_t terminator = text ? sizeof(char16_t) : 0;
    for (;;) {
      SQLLEN ind = 0;
      // Each call returns the next piece. SQL_SUCCESS_WITH_INFO means the buffer was filled and
      // more data remains.
      const SQLRETURN rc = SQLGetData(h, c, ctype, buf, kChunk, &ind);
      if (rc == SQL_NO_DATA) break;
      if (!Ok(rc)) return Fail(err, Diagnose(SQL_HANDLE_STMT, h, rc));
      if (ind == SQL_NULL_DATA) return true;  // stays null
      // For wide text the driver keeps 2 bytes for a terminator, so a full piece holds 4094 bytes.
      // When known, ind is the number of bytes left before this piece, so a shorter remainder
      // takes just that. Example: 10000 bytes of UTF-16 arrive as 4094 + 4094 + 1812. Binary
      // pieces use all 4096 bytes.
      size_t got = kChunk - terminator;
      if (ind != SQL_NO_TOTAL && static_cast<size_t>(ind) < got) got = static_cast<size_t>(ind);
      // Rounding down to whole UTF-16 units keeps a half character out of the text.
      if (text) got -= got % sizeof(char16_t);
      bytes.append(buf, got);
      if (rc == SQL_SUCCESS) break;  // SUCCESS_WITH_INFO: more to come
    }
    if (text) {
      out = Value(ToUtf8(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / sizeof(char16_t)));
    } else {
      out = Value(Blob{std::move(bytes)});
    }
    return true;
  }

  // Reads the procedure's parameters through SQLProcedureColumnsW on a handle of its own, then
  // orders them by ordinal position. A name with a dot is split at the last dot into schema and
  // procedure; without a dot the schema is left open.
  bool ReadProcedureParams(std::string_view name, std::vector<ProcParam>& list, DbError& err) {
    SQLHSTMT h = SQL_NULL_HSTMT;
    SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &h);
    if (!Ok(rc)) {
      Diagnosis d = Diagnose(SQL_HANDLE_DBC, dbc_, rc);
      d.not_sent = true;
      if (d.lost) connected_ = false;
      return Fail(err, d);
    }
    SetQueryTimeout(h);
    std::string schema, proc(name);
    if (auto dot = proc.rfind('.'); dot != std::string::npos) {
      schema = proc.substr(0, dot);
      proc = proc.substr(dot + 1);
    }
    std::u16string wschema = ToWide(schema), wproc = ToWide(proc);
    rc = SQLProcedureColumnsW(h, nullptr, 0, schema.empty() ? nullptr : W(wschema),
                              static_cast<SQLSMALLINT>(wschema.size()), W(wproc),
                              static_cast<SQLSMALLINT>(wproc.size()), nullptr, 0);
    struct Row {
      int ordinal;
      ProcParam p;
    };
    std::vector<Row> found;
    bool ok = Ok(rc);
    while (ok) {
      rc = SQLFetch(h);
      if (rc == SQL_NO_DATA) break;
      if (!(ok = Ok(rc))) break;
      SQLWCHAR pname[256] = {}, cname[256] = {};
      SQLLEN ind = 0;
      SQLSMALLINT kind = 0, type = 0, digits = 0;
      SQLINTEGER size = 0, ordinal = 0;
      // Columns 3 and 4 of the SQLProcedureColumns result are the procedure name and the parameter
      // name. ind counts bytes, hence the halving to UTF-16 units.
      SQLGetData(h, 3, SQL_C_WCHAR, pname, sizeof pname, &ind);
      const std::string owner = ToUtf8(reinterpret_cast<const char16_t*>(pname),
                                       ind > 0 ? std::min<size_t>(static_cast<size_t>(ind) / 2, 255) : 0);
      // The name is a search pattern ("_" matches any character): keep only this procedure's rows.
      if (!EqualsIgnoreCase(StripVersion(owner), proc)) continue;
      SQLGetData(h, 4, SQL_C_WCHAR, cname, sizeof cname, &ind);
      const std::string col = ToUtf8(reinterpret_cast<const char16_t*>(cname),
                                     ind > 0 ? std::min<size_t>(static_cast<size_t>(ind) / 2, 255) : 0);
      // Columns 5, 6, 8, 10 and 18 are the direction, SQL type, size, decimal digits and ordinal
      // position. A missing size or digits count reads as 0, and a missing ordinal as the next
      // position in fetch order.
      SQLGetData(h, 5, SQL_C_SSHORT, &kind, 0, &ind);
      SQLGetData(h, 6, SQL_C_SSHORT, &type, 0, &ind);
      if (!Ok(SQLGetData(h, 8, SQL_C_SLONG, &size, 0, &ind)) || ind == SQL_NULL_DATA) size = 0;
      if (!Ok(SQLGetData(h, 10, SQL_C_SSHORT, &digits, 0, &ind)) || ind == SQL_NULL_DATA) digits = 0;
      if (!Ok(SQLGetData(h, 18, SQL_C_SLONG, &ordinal, 0, &ind)) || ind == SQL_NULL_DATA) {
        ordinal = static_cast<SQLINTEGER>(found.size() + 1);
      }
      // The function result and result-set columns are not call parameters.
      if (kind == SQL_RETURN_VALUE || kind == SQL_RESULT_COL) continue;
      // A parameter of unknown direction is bound as an input.
      if (kind == SQL_PARAM_TYPE_UNKNOWN) kind = SQL_PARAM_INPUT;
      found.push_back(
          {ordinal, ProcParam{NormalizeParamName(col), kind, type, static_cast<SQLULEN>(std::max(size, 0)), digits}});
    }
    if (!ok) {
      Diagnosis d = Diagnose(SQL_HANDLE_STMT, h, rc);
      d.not_sent = true;
      SQLFreeHandle(SQL_HANDLE_STMT, h);
      if (d.lost) connected_ = false;
      return Fail(err, d);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, h);
    // stable_sort keeps catalog order for parameters with equal ordinals.
    std::stable_sort(found.begin(), found.end(), [](const Row& a, const Row& b) { return a.ordinal < b.ordinal; });
    for (Row& r : found) list.push_back(std::move(r.p));
    return true;
  }

  OdbcSettings settings_;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  bool connected_ = false;
  LruCache<SQLHSTMT> stmts_;
  std::unordered_map<std::string, std::vector<ProcParam>> procs_;  // lower-case name -> call parameters
};

}  // namespace

// Nothing connects here; Run and CallProcedure fail until Open succeeds.
std::unique_ptr<Connection> MakeOdbcConnection(OdbcSettings settings) {
  return std::make_unique<OdbcConnection>(std::move(settings));
}

// Rounds milliseconds up to whole seconds, so 1500 gives 2 and 1 gives 1; 0 or less means no
// timeout.
int OdbcTimeoutSeconds(int ms) { return ms <= 0 ? 0 : (ms + 999) / 1000; }

std::string OdbcConnectionString(const TDBConfig& c, SqlDialect dialect) {
  std::string host = Trim(c.Server);
  int port = c.Port;
  bool instance = false;
  if (auto comma = host.find(','); comma != std::string::npos) {
    const std::string p = Trim(std::string_view(host).substr(comma + 1));
    host = Trim(std::string_view(host).substr(0, comma));
    if (!p.empty() && p.size() <= 5 &&
        std::all_of(p.begin(), p.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
      port = std::stoi(p);
    }
  }
  if (auto slash = host.find('\\'); slash != std::string::npos) {
    const std::string base = host.substr(0, slash);
    if (base.empty() || EqualsIgnoreCase(base, "(local)") || base == ".") host = "127.0.0.1" + host.substr(slash);
    instance = true;  // the instance's own port is looked up by the driver
  } else if (host.empty() || EqualsIgnoreCase(host, "(local)") || host == ".") {
    host = "127.0.0.1";
  }
  std::string s = dialect == SqlDialect::kMssql ? "DRIVER={FreeTDS}" : "DRIVER={MariaDB Unicode}";
  s += ";SERVER=" + QuoteValue(host);
  if (!instance) s += ";PORT=" + std::to_string(port);
  s += ";DATABASE=" + QuoteValue(c.Database);
  s += ";UID=" + QuoteValue(c.User_Name);
  s += ";PWD=" + QuoteValue(c.Password);
  // The MSSQL string fixes the TDS protocol level and UTF-8 client text. The MySQL string sets
  // utf8mb4 and, when they are configured, its connect and read/write timeouts in seconds.
  s += dialect == SqlDialect::kMssql ? ";TDS_Version=7.3;ClientCharset=UTF-8" : ";CHARSET=utf8mb4";
  if (dialect == SqlDialect::kMysql) {
    const int connect_s = OdbcTimeoutSeconds(c.ConnTimeOut);
    const int io_s = OdbcTimeoutSeconds(c.ExecTimeOut);
    if (connect_s > 0) s += ";CONN_TIMEOUT=" + std::to_string(connect_s);
    if (io_s > 0) s += ";READ_TIMEOUT=" + std::to_string(io_s) + ";WRITE_TIMEOUT=" + std::to_string(io_s);
  }
  return s;
}

}  // namespace brivel::db
