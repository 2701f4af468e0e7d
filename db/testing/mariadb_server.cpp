/*
 * Supplies each process with one MariaDB server for tests, taken from the BRIVEL_TEST_MARIADB_*
 * environment variables or started through scripts/mariadb-private.sh in a fresh temporary folder.
 * SharedMariaDb settles the choice once and keeps it in a process-wide State, which the other
 * functions read. CreateDatabase and DropDatabase send single admin statements through RunAdmin
 * over an ODBC connection to that server. A server started here is stopped at exit, and
 * OwnMariaDbPid reads its process id from the folder it runs in.
 */
#include "db/testing/mariadb_server.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string_view>

#include "db/connection.h"
#include "db/odbc_connection.h"

namespace brivel::db::testing {
namespace {

struct State {
  MariaDbServer server;
  std::string error;
  std::string started_dir;  // a server this process started and must stop
};

State& TheState() {
  // The State is never deleted, so StopOwnServer can still read it when it runs at exit, whatever
  // order static destructors run in.
  static State* s = new State();
  return *s;
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

void StopOwnServer() {
  const State& s = TheState();
  if (s.started_dir.empty()) return;
  const std::string cmd =
      "bash '" BRIVEL_SOURCE_DIR "/scripts/mariadb-private.sh' stop '" + s.started_dir + "' >/dev/null 2>&1";
  // The folder is removed only after the stop script succeeds.
  if (std::system(cmd.c_str()) != 0) return;
  std::error_code ec;
  std::filesystem::remove_all(s.started_dir, ec);
}

// Runs the start script and reads the assignments it prints.
void StartOwnServer(State& s) {
  // mkdtemp replaces the XXXXXX in place, so tmpl then holds the created folder's path.
  char tmpl[] = "/tmp/brivel-mdb-XXXXXX";
  if (!mkdtemp(tmpl)) {
    s.error = "mkdtemp failed";
    return;
  }
  const std::string cmd = "bash '" BRIVEL_SOURCE_DIR "/scripts/mariadb-private.sh' start '" + std::string(tmpl) + "'";
  FILE* out = popen(cmd.c_str(), "r");
  if (!out) {
    s.error = "cannot run " + cmd;
    return;
  }
  // Set before the output is read, so the server is stopped at exit even when parsing below fails.
  s.started_dir = tmpl;
  std::atexit(StopOwnServer);
  char line[512];
  while (std::fgets(line, sizeof line, out)) {
    std::string_view l(line);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.remove_suffix(1);
    constexpr std::string_view kPrefix = "export BRIVEL_TEST_MARIADB_";
    // Only lines like "export BRIVEL_TEST_MARIADB_PORT=3307" count, giving key PORT and value
    // 3307; the value is kept as printed.
    if (l.substr(0, kPrefix.size()) != kPrefix) continue;
    l.remove_prefix(kPrefix.size());
    const size_t eq = l.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key(l.substr(0, eq));
    const std::string value(l.substr(eq + 1));
    if (key == "PORT") s.server.port = std::atoi(value.c_str());
    if (key == "USER") s.server.user = value;
    if (key == "PASSWORD") s.server.password = value;
  }
  // A failed script, or no port or user, clears the server so that an empty user signals the
  // failure; started_dir stays set, so the stop still runs.
  if (pclose(out) != 0 || s.server.port == 0 || s.server.user.empty()) {
    s.error = "scripts/mariadb-private.sh start failed";
    s.server = MariaDbServer{};
  }
}

}  // namespace

const MariaDbServer& SharedMariaDb(std::string* error) {
  static std::once_flag once;
  std::call_once(once, [] {
    State& s = TheState();
    // A port in the environment wins, and then no server is started.
    if (!Env("BRIVEL_TEST_MARIADB_PORT").empty()) {
      s.server.port = std::atoi(Env("BRIVEL_TEST_MARIADB_PORT").c_str());
      s.server.user = Env("BRIVEL_TEST_MARIADB_USER");
      s.server.password = Env("BRIVEL_TEST_MARIADB_PASSWORD");
    } else {
      StartOwnServer(s);
    }
  });
  // The stored error is copied on every call, not only the first.
  if (error) *error = TheState().error;
  return TheState().server;
}

int OwnMariaDbPid() {
  SharedMariaDb();
  const State& s = TheState();
  if (s.started_dir.empty()) return 0;
  // If the pid file is missing or unreadable, pid stays 0.
  std::ifstream in(std::filesystem::path(s.started_dir) / "pid");
  int pid = 0;
  in >> pid;
  return pid;
}

namespace {

bool RunAdmin(const std::string& statement, std::string* error) {
  const MariaDbServer& m = SharedMariaDb(error);
  // An empty user means there is no server; `error` already holds the reason from SharedMariaDb.
  if (m.user.empty()) return false;
  TDBConfig c;
  c.DriverID = "MySQL";
  c.Server = "127.0.0.1";
  c.Port = m.port;
  c.User_Name = m.user;
  c.Password = m.password;
  auto conn = MakeOdbcConnection({OdbcConnectionString(c, SqlDialect::kMysql), SqlDialect::kMysql});
  DbError err;
  TranslatedStatement st;
  st.text = statement;
  if (conn->Open(err) && conn->Run(st, {}, nullptr, err)) return true;
  if (error) *error = err.message;
  return false;
}

}  // namespace

TDBConfig CreateDatabase(std::string* error) {
  static std::atomic<int> counter{0};
  const MariaDbServer& m = SharedMariaDb(error);
  TDBConfig c;
  c.DriverID = "MySQL";
  c.Server = "127.0.0.1";
  c.Port = m.port;
  c.User_Name = m.user;
  c.Password = m.password;
  // The name is ours (digits and letters), so writing it into the text is safe.
  const std::string name = "brivel_t" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  // On failure, the host, port and credentials are still filled in, but Database stays empty.
  if (RunAdmin("CREATE DATABASE `" + name + "` CHARACTER SET utf8mb4", error)) c.Database = name;
  return c;
}

void DropDatabase(const TDBConfig& config) {
  if (config.Database.empty()) return;
  for (char ch : config.Database) {
    // A name with any character other than letters, digits or underscore is never dropped.
    if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_') return;
  }
  RunAdmin("DROP DATABASE IF EXISTS `" + config.Database + "`", nullptr);
}

}  // namespace brivel::db::testing
