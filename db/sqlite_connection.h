// SQLite backend: one connection to the embedded database file.
//
// Opens the file in WAL mode (readers never wait for the writer) with
// synchronous=NORMAL (commits do not wait for the disk; after a power loss the
// last commits may be missing, the file is never corrupt) and a busy timeout,
// so connections of the same pool wait for each other's write transactions
// instead of failing. Prepared statements are kept per
// connection (the most recently used kStatementCache of them). Stored
// procedures are the C++ functions of sqlite_procedures.h, each run inside
// one BEGIN IMMEDIATE transaction.
//
// Column types come from the declared type of each result column (DATETIME,
// MONEY, BIT, ...), so values read back typed as on the server backends:
// date-time text becomes DateTime, MONEY/DECIMAL becomes Currency, BIT a
// boolean. Expressions without a declared type keep SQLite's own type.
//
// Date-times are stored as text: "yyyy-mm-dd hh:nn:ss.zzz", or "yyyy-mm-dd"
// for a value at midnight (what a DATE column holds), so that comparing the
// texts orders dates and date-times as the server backends do.
//
// The connection provides the SQL function brivel_now(), the service clock's
// local time as "yyyy-mm-dd hh:nn:ss.zzz" (what GETDATE() becomes).
//
// One thread at a time (the borrowing pool slot).
#pragma once

#include <filesystem>
#include <memory>

#include "db/connection.h"

namespace brivel::db {

struct SqliteSettings {
  std::filesystem::path file;
  int busy_timeout_ms = 10000;
  // A missing file is an error unless this is set: an empty database in its
  // place would only turn every statement into "no such table".
  bool create_if_missing = false;
  // Added to the error of a missing file: what to do about it.
  std::string missing_hint;
  size_t statement_cache = 64;
};

std::unique_ptr<Connection> MakeSqliteConnection(SqliteSettings settings);

// Declared column type ("NVARCHAR(50)", "DATETIME", "MONEY") to a field type;
// kNull when the declaration says nothing (the value's own type counts).
FieldType SqliteDeclaredType(const char* declared);

}  // namespace brivel::db
