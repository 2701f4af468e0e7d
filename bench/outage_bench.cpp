// outage_bench: what a database outage costs in connect attempts and log bytes.
//
// Callers hammer the pool in a tight loop (the worst case: every request of a
// busy canteen reaches the database) while the database is away, for a few
// seconds per case:
//   mariadb-down     MySQL through ODBC to a port where nothing listens
//   sqlite-missing   an SQLite file that does not exist
//   sqlite-readonly  an SQLite file the service may read but not write
// and reports calls/s, physical connect attempts/s and bytes/s written to the
// log folder. Usage: outage_bench [seconds=3] [threads=8]
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "db/connection.h"
#include "db/pool.h"

namespace {

using namespace brivel;
namespace fs = std::filesystem;

std::atomic<int64_t> g_opens{0};

// Counts every physical connect the pool asks for.
class CountingConnection final : public db::Connection {
 public:
  explicit CountingConnection(std::unique_ptr<db::Connection> inner) : inner_(std::move(inner)) {}
  db::SqlDialect dialect() const override { return inner_->dialect(); }
  const db::NameSpellings* TableSpellings() const override { return inner_->TableSpellings(); }
  bool Open(db::DbError& err) override {
    g_opens.fetch_add(1, std::memory_order_relaxed);
    return inner_->Open(err);
  }
  bool Run(const db::TranslatedStatement& st, const db::Params& params, db::RowSink* rows, db::DbError& err) override {
    return inner_->Run(st, params, rows, err);
  }
  bool CallProcedure(std::string_view name, const std::vector<db::NamedParam>& inputs, bool want_ret, std::string& ret,
                     db::DbError& err) override {
    return inner_->CallProcedure(name, inputs, want_ret, ret, err);
  }
  int64_t ChangedRows() const override { return inner_->ChangedRows(); }
  bool Begin(db::DbError& err) override { return inner_->Begin(err); }
  bool Commit(db::DbError& err) override { return inner_->Commit(err); }
  bool Rollback(db::DbError& err) override { return inner_->Rollback(err); }

 private:
  std::unique_ptr<db::Connection> inner_;
};

uint16_t ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

uint64_t FolderBytes(const fs::path& dir) {
  uint64_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) n += e.is_regular_file(ec) ? e.file_size(ec) : 0;
  return n;
}

void RunCase(const char* name, const db::TDBConfig& config, const fs::path& home, bool write, int seconds,
             int threads) {
  fs::remove_all(home / "log");
  InitLogs(home);
  const db::ConnectionFactory inner = db::MakeConnectionFactory(config, home);
  db::TSQLConnPool pool(config, [inner] { return std::make_unique<CountingConnection>(inner()); });
  // Warm-up: the pool opens what it can before the outage is measured.
  pool.SQLQuery("select 1", {}, false, 0, 0);
  g_opens = 0;
  const uint64_t bytes_before = FolderBytes(home / "log");
  const uint64_t dropped_before = LogLinesDropped();
  std::atomic<bool> stop{false};
  std::atomic<int64_t> calls{0};
  std::vector<std::thread> workers;
  const auto start = std::chrono::steady_clock::now();
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      while (!stop.load(std::memory_order_relaxed)) {
        if (write) {
          pool.SQLExec("insert into T_OUTAGE (v) values (?)", {db::Value(int64_t{1})}, false);
        } else {
          pool.SQLQuery("select 1", {}, false, 0, 0);
        }
        calls.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  for (auto& w : workers) w.join();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  FlushLogs();
  const uint64_t bytes = FolderBytes(home / "log") - bytes_before;
  const uint64_t dropped = LogLinesDropped() - dropped_before;
  ShutdownLogs();
  std::printf("%-16s calls/s %10.0f   connects/s %9.1f   log bytes/s %11.0f   log lines dropped/s %9.0f\n", name,
              calls.load() / secs, g_opens.load() / secs, bytes / secs, dropped / secs);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 3;
  const int threads = argc > 2 ? std::atoi(argv[2]) : 8;
  char tmpl[] = "/tmp/outage_bench.XXXXXX";
  const fs::path home = ::mkdtemp(tmpl);

  db::TDBConfig maria;
  maria.DriverID = "MySQL";
  maria.Server = "127.0.0.1";
  maria.Port = ClosedPort();
  maria.Database = "brivel";
  maria.User_Name = "brivel";
  RunCase("mariadb-down", maria, home, false, seconds, threads);

  db::TDBConfig missing;
  missing.DriverID = "SQLite";
  missing.Database = "missing.db";
  RunCase("sqlite-missing", missing, home, false, seconds, threads);

  db::TDBConfig readonly;
  readonly.DriverID = "SQLite";
  readonly.Database = "readonly.db";
  {
    // Running as root, file modes do not stop a write; a trigger that refuses
    // every insert fails each write the way a read-only file does.
    sqlite3* h = nullptr;
    sqlite3_open((home / "readonly.db").c_str(), &h);
    sqlite3_exec(h,
                 "create table T_OUTAGE (v integer);"
                 "create trigger T_OUTAGE_RO before insert on T_OUTAGE "
                 "begin select raise(abort, 'attempt to write a readonly database'); end;",
                 nullptr, nullptr, nullptr);
    sqlite3_close(h);
  }
  RunCase("sqlite-readonly", readonly, home, true, seconds, threads);
  fs::remove_all(home);
  return 0;
}
