/*
 * Builds a SQLite database from schema scripts without ever leaving a partial file under the
 * target name. The scripts are read and joined, then run in one transaction on a fresh temporary
 * file in the target's folder. The finished file takes the target name only if nothing holds that
 * name yet. On success the folder is flushed with fsync so the new entry reaches disk. On failure
 * err is set and the temporary file and its journal are removed.
 */
#include "db/initdb.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

namespace brivel::db {
namespace {

namespace fs = std::filesystem;

// Reads in binary mode, so the script bytes reach SQLite unchanged.
bool ReadScript(const fs::path& file, std::string& text, std::string& err) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    err = "cannot read " + file.string();
    return false;
  }
  std::ostringstream buf;
  buf << in.rdbuf();
  text = buf.str();
  return true;
}

// Runs the scripts as one transaction on a new file.
bool BuildFile(const fs::path& file, const std::string& scripts, std::string& err) {
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXCLUSIVE;
  if (sqlite3_open_v2(file.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    // A failed open may still leave a handle that carries the message. A null handle means SQLite
    // could not allocate one.
    err = "cannot create " + file.string() + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    return false;
  }
  char* msg = nullptr;
  // sqlite3_exec stops at the first failing statement, so COMMIT is never reached and nothing
  // partial is committed.
  const std::string batch = "BEGIN;\n" + scripts + "\nCOMMIT;";
  const bool ok = sqlite3_exec(db, batch.c_str(), nullptr, nullptr, &msg) == SQLITE_OK;
  if (!ok) err = std::string("schema script failed: ") + (msg ? msg : sqlite3_errmsg(db));
  sqlite3_free(msg);
  // A close failure is reported only after a successful script, so it never hides the script's own
  // message.
  if (sqlite3_close(db) != SQLITE_OK && ok) {
    err = "cannot close " + file.string();
    return false;
  }
  return ok;
}

// Moves `from` to `to` unless `to` exists; the test and the move are one step.
bool MoveNoReplace(const fs::path& from, const fs::path& to, std::string& err) {
  // With RENAME_NOREPLACE, an existing target makes the call fail with EEXIST instead of being
  // replaced.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) {
    err = "database file already exists: " + to.string();
    return false;
  }
  // File systems without RENAME_NOREPLACE: a hard link fails on an existing
  // name just as atomically.
  if (errno == EINVAL || errno == ENOSYS) {
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return true;
    }
    err = errno == EEXIST ? "database file already exists: " + to.string()
                          : "cannot create " + to.string() + ": " + std::strerror(errno);
    return false;
  }
  err = "cannot create " + to.string() + ": " + std::strerror(errno);
  return false;
}

// The folder is flushed only when it can be opened, and the result of fsync is not checked.
void SyncFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

bool CreateSqliteDatabase(const fs::path& db_file, const fs::path& schema_dir, bool with_demo, std::string& err) {
  err.clear();
  std::error_code ec;
  // Gives an early, clear message. The no-replace move still catches a file that appears after
  // this check.
  if (fs::exists(db_file, ec)) {
    err = "database file already exists: " + db_file.string();
    return false;
  }

  std::string scripts;
  if (!ReadScript(schema_dir / "sqlite.sql", scripts, err)) return false;
  if (with_demo) {
    std::string demo;
    if (!ReadScript(schema_dir / "demo.sql", demo, err)) return false;
    scripts += "\n";
    scripts += demo;
  }

  // The path is made absolute so that parent_path names a real folder even for a bare "brivel.db",
  // whose relative parent is empty.
  const fs::path target = fs::absolute(db_file, ec);
  if (ec) {
    err = "cannot resolve " + db_file.string() + ": " + ec.message();
    return false;
  }
  const fs::path folder = target.parent_path();
  fs::create_directories(folder, ec);
  if (ec) {
    err = "cannot create folder " + folder.string() + ": " + ec.message();
    return false;
  }

  // A name of our own beside the target, so the final move stays within one
  // file system and concurrent runs never share a temporary file.
  std::random_device rd;
  const fs::path temp = folder / ("." + target.filename().string() + ".initdb-" + std::to_string(::getpid()) + "-" +
                                  std::to_string(rd()));
  // Removes the temporary file and the "-journal" file beside it, ignoring the error codes.
  const auto discard = [&] {
    fs::remove(temp, ec);
    fs::remove(fs::path(temp.string() + "-journal"), ec);
  };

  // The move is tried only after a successful build, and either failure leads to the same cleanup.
  if (!BuildFile(temp, scripts, err) || !MoveNoReplace(temp, target, err)) {
    discard();
    return false;
  }
  SyncFolder(folder);
  return true;
}

}  // namespace brivel::db
