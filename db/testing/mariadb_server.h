// A MariaDB server for tests and benchmarks, and a database of their own on it.
//
// When scripts/test.sh started a private server it is in the environment
// (BRIVEL_TEST_MARIADB_PORT, _USER, _PASSWORD); otherwise the first use starts
// one with scripts/mariadb-private.sh in a temporary folder and stops it when
// the process exits. Either way the server listens on 127.0.0.1 only.
//
// Each test program works in databases it creates (CreateDatabase) and drops
// (DropDatabase), so programs running in parallel never see each other's
// tables. Thread-safe.
#pragma once

#include <string>

#include "db/pool.h"

namespace brivel::db::testing {

struct MariaDbServer {
  int port = 0;
  std::string user;
  std::string password;
};

// The server, started on first use. Empty `user` when none can be had; the
// reason is in `error`.
const MariaDbServer& SharedMariaDb(std::string* error = nullptr);

// The process id of a server this process started itself (0 when it uses
// the one of the test command): a test may stop and continue it (SIGSTOP,
// SIGCONT) without disturbing other test programs.
int OwnMariaDbPid();

// Creates a fresh, empty database with a name unique to this process and
// returns the pool configuration ("MySQL") that reaches it. Empty name in the
// result's Database on failure (with `error`).
TDBConfig CreateDatabase(std::string* error = nullptr);
// Drops a database made by CreateDatabase.
void DropDatabase(const TDBConfig& config);

}  // namespace brivel::db::testing
