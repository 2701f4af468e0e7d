// Creation of the embedded SQLite database from the schema scripts.
//
// CreateSqliteDatabase builds a new database file from <schema_dir>/sqlite.sql
// and, when asked, the demo canteen of <schema_dir>/demo.sql. The file is
// built under a temporary name beside the target and moved into place only
// when complete, so a crash or a failing script never leaves a half-built
// database behind, and an existing database is never overwritten, not even by
// a second initdb racing this one.
//
// Thread safety: independent calls on different files may run at once.
#pragma once

#include <filesystem>
#include <string>

namespace brivel::db {

// Creates `db_file` (and missing parent folders). False with `err` when the
// file already exists, a script is missing or fails, or the file cannot be
// written; nothing is left behind then.
bool CreateSqliteDatabase(const std::filesystem::path& db_file, const std::filesystem::path& schema_dir, bool with_demo,
                          std::string& err);

}  // namespace brivel::db
