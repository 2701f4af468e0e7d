// ODBC backend: one connection to MySQL/MariaDB (driver "MariaDB Unicode")
// or SQL Server (driver "FreeTDS") through unixODBC.
//
// Text travels as UTF-16 (the W entry points), so the connection character
// set never decides which characters survive; only output parameters of
// procedures come back as UTF-8 (the connection string asks for it), because
// the MariaDB driver writes narrow text into wide output buffers. Statements are prepared once per
// connection and kept (the most recently used statement_cache of them).
// Stored procedures are called with the ODBC call escape: their parameter
// list comes from the catalog (SQLProcedureColumns) on first use and is kept
// per connection; a failed call forgets it, so a changed procedure is read
// again on the next call.
//
// A failure is reported lost when the driver says the link is gone (SQLSTATE
// class 08, MariaDB errors 2006/2013/2055); MariaDB's 2006 ("server has gone
// away") is raised before the statement is sent, so only it counts as
// certainly not executed.
//
// One thread at a time (the borrowing pool slot).
#pragma once

#include <memory>
#include <string>

#include "db/connection.h"
#include "db/pool.h"

namespace brivel::db {

struct OdbcSettings {
  std::string connection_string;
  SqlDialect dialect = SqlDialect::kMysql;  // kMysql or kMssql
  int login_timeout_s = 5;                  // login and connect ([DB1] iConnTimeOut)
  int query_timeout_s = 10;                 // each statement ([DB1] iExecTimeOut); 0: none
  size_t statement_cache = 64;
};

std::unique_ptr<Connection> MakeOdbcConnection(OdbcSettings settings);

// The driver connection string for a pool configuration (no DSN needed):
// "MySQL" uses {MariaDB Unicode}, "MSSQL" {FreeTDS}. "(local)" and "." mean
// this machine; an SQL Server style "host,port" overrides the port. For
// MariaDB the connect, read and write time-outs of the socket are set from
// iConnTimeOut and iExecTimeOut (whole seconds, rounded up), so a server that
// stops answering costs a failed call, not a hung thread.
std::string OdbcConnectionString(const TDBConfig& config, SqlDialect dialect);
// A time-out in ms as ODBC takes it: whole seconds, rounded up; 0 for none.
int OdbcTimeoutSeconds(int ms);

}  // namespace brivel::db
