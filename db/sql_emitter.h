// The SQL emitter of the dialect translator (db/dialect.h): writes a
// tokenized statement (db/sql_tokens.h) in another dialect. The SQL Server
// functions it rewrites are one table in sql_emitter.cpp, a row per function.
//
// Pure functions; safe on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/dialect.h"
#include "db/sql_tokens.h"

namespace brivel::db::sql {

struct Emitted {
  std::string text;
  std::vector<uint16_t> params;  // for each "?" of `text` in order: the caller's parameter
};

// One statement written for `dialect` (kMssql: as it stands).
Emitted EmitStatement(Seq seq, SqlDialect dialect);

}  // namespace brivel::db::sql
