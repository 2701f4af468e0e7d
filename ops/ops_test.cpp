/*
 * Exercises the ops pieces from outside: admin settings read from INI text, the notify protocol
 * against a local datagram socket, the admin host's readiness and status answers, and the metrics
 * text. NotifySocket stands in for the service manager by binding a socket at a temp path and
 * pointing NOTIFY_SOCKET at it, so every SdNotify call made while it lives lands there.
 * AdminHostTest installs one process-wide SQLite pool over an empty temp file for the whole suite,
 * because the status and metrics code read the global pool, and drops it after the last test.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "base/log.h"
#include "db/pool.h"
#include "ops/admin_host.h"
#include "ops/admin_settings.h"
#include "ops/sd_notify.h"
#include "ops/status_view.h"
#include "ops/version.h"

namespace brivel::ops {
namespace {

TEST(AdminSettingsTest, BadValuesGiveTheDefaultAndAFinding) {
  struct {
    const char* ini;
    uint16_t port;
    const char* bind;
    size_t findings;
  } cases[] = {
      {"", 42080, "127.0.0.1", 0},
      {"[ADMIN]\niAdminPort=0\n", 0, "127.0.0.1", 0},
      {"[ADMIN]\niAdminPort=9100\nsAdminBind=::1\n", 9100, "::1", 0},
      {"[ADMIN]\niAdminPort=70000\n", 42080, "127.0.0.1", 1},
      {"[ADMIN]\niAdminPort=-1\n", 42080, "127.0.0.1", 1},
      {"[ADMIN]\niAdminPort=port\nsAdminBind=localhost\n", 42080, "127.0.0.1", 2},
      {"[ADMIN]\nsAdminBind=0.0.0.0\nsAdminToken=t\n", 42080, "0.0.0.0", 0},
  };
  for (const auto& c : cases) {
    std::vector<std::string> findings;
    const AdminSettings s = ReadAdminSettings(IniFile::FromText(c.ini), findings);
    EXPECT_EQ(s.port, c.port) << c.ini;
    EXPECT_EQ(s.bind, c.bind) << c.ini;
    EXPECT_EQ(findings.size(), c.findings) << c.ini;
  }
  std::vector<std::string> findings;
  ReadAdminSettings(IniFile::FromText("[ADMIN]\niAdminPort=70000\n"), findings);
  // The exact wording is pinned, so operators see the section, key, bad value, allowed range and
  // the default used.
  EXPECT_EQ(findings.at(0), "[ADMIN] iAdminPort=70000 is not a port number (0..65535); using 42080");
  EXPECT_TRUE(IsLoopbackAddress("127.0.0.2"));
  EXPECT_TRUE(IsLoopbackAddress("::1"));
  EXPECT_FALSE(IsLoopbackAddress("0.0.0.0"));
  EXPECT_FALSE(IsLoopbackAddress("nonsense"));
}

// A datagram socket standing in for the service manager.
class NotifySocket {
 public:
  // The pid in the path keeps parallel test processes apart. The unlink clears a socket file left
  // by an earlier run, which would make bind fail.
  NotifySocket() {
    path_ = (std::filesystem::temp_directory_path() / ("brivel_notify_" + std::to_string(getpid()))).string();
    unlink(path_.c_str());
    fd_ = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    timeval tv{5, 0};
    // A five-second receive timeout makes Receive return empty instead of blocking forever when no
    // datagram is sent.
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setenv("NOTIFY_SOCKET", path_.c_str(), 1);
  }
  // The variable is unset before the socket closes, so no later SdNotify in the process targets a
  // dead path.
  ~NotifySocket() {
    unsetenv("NOTIFY_SOCKET");
    close(fd_);
    unlink(path_.c_str());
  }
  std::string Receive() {
    char buf[1024];
    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
    // A timeout or error gives an empty string, which no expectation matches, so the test fails
    // instead of hanging.
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }

 private:
  std::string path_;
  int fd_ = -1;
};

TEST(SdNotifyTest, SendsToTheNamedSocketOnly) {
  // With no NOTIFY_SOCKET the call must do nothing and report false.
  unsetenv("NOTIFY_SOCKET");
  EXPECT_FALSE(SdNotify("READY=1"));
  NotifySocket manager;
  EXPECT_TRUE(SdNotify("READY=1"));
  EXPECT_EQ(manager.Receive(), "READY=1");
}

TEST(SdNotifyTest, WatchdogPeriodIsForThisProcessOnly) {
  // With WATCHDOG_PID unset, any process may use the period: 30000000 µs is 30 s.
  setenv("WATCHDOG_USEC", "30000000", 1);
  unsetenv("WATCHDOG_PID");
  EXPECT_EQ(SdWatchdogPeriod(), std::chrono::microseconds(30000000));
  // A pid that is not ours means the period is meant for another process.
  setenv("WATCHDOG_PID", std::to_string(getpid() + 1).c_str(), 1);
  EXPECT_FALSE(SdWatchdogPeriod());
  setenv("WATCHDOG_PID", std::to_string(getpid()).c_str(), 1);
  EXPECT_TRUE(SdWatchdogPeriod());
  // A period that is not a whole number is treated as no watchdog.
  setenv("WATCHDOG_USEC", "x", 1);
  EXPECT_FALSE(SdWatchdogPeriod());
  // Both variables are removed so later tests see no watchdog.
  unsetenv("WATCHDOG_USEC");
  unsetenv("WATCHDOG_PID");
}

class AdminHostTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // An empty file is an empty SQLite database.
    file_ = std::filesystem::temp_directory_path() / ("brivel_ops_test_" + std::to_string(getpid()) + ".db");
    // Opening and flushing an ofstream leaves a zero-length file, which SQLite accepts as an empty
    // database.
    std::ofstream(file_).flush();
    db::TDBConfig config;
    config.DriverID = "SQLite";
    config.Database = file_.string();
    db::SetGSQLConnPool(std::make_unique<db::TSQLConnPool>(config, file_.parent_path()));
  }
  static void TearDownTestSuite() {
    // The pool is released before its file is removed.
    db::SetGSQLConnPool(nullptr);
    std::filesystem::remove(file_);
  }
  static inline std::filesystem::path file_;
};

TEST_F(AdminHostTest, ReadinessFollowsTheServicePhases) {
  NotifySocket manager;
  AdminHost host(AdminSettings{0, "127.0.0.1", ""}, "BrivelService");
  HttpResponse rs;
  // Before OnStarted the host is alive (200 on Livez) but not ready (503, "starting").
  host.Readyz(rs);
  EXPECT_EQ(rs.status, 503);
  EXPECT_EQ(rs.body, "starting\n");
  host.Livez(rs);
  EXPECT_EQ(rs.status, 200);
  host.OnStarted();
  const std::string ready = manager.Receive();
  // The rfind(…, 0) == 0 idiom is a prefix test: READY=1 must come first and share one datagram
  // with a STATUS line.
  EXPECT_EQ(ready.rfind("READY=1\nSTATUS=", 0), 0u) << ready;
  host.Readyz(rs);
  EXPECT_EQ(rs.status, 200);
  EXPECT_EQ(rs.body, "ready\n");
  // Stopping is announced to the manager and turns readiness back to 503 before EndStopping.
  host.BeginStopping();
  EXPECT_EQ(manager.Receive(), "STOPPING=1");
  host.Readyz(rs);
  EXPECT_EQ(rs.status, 503);
  EXPECT_EQ(rs.body, "stopping\n");
  host.EndStopping();
}

TEST_F(AdminHostTest, AnUnwritableLogFolderMakesTheServiceNotReadyAndSaysWhy) {
  const std::filesystem::path blocker =
      std::filesystem::temp_directory_path() / ("brivel_ops_log_" + std::to_string(getpid()));
  // A regular file where the log folder should be makes every write under it fail with "Not a
  // directory".
  std::ofstream(blocker) << "a file where the log folder should be";
  AdminHost host(AdminSettings{0, "127.0.0.1", ""}, "BrivelService");
  host.OnStarted();
  HttpResponse rs;
  {
    THSLog log(blocker / "SYS.log");
    log.AddLog(llMessage, "lost");
    log.Flush();
    // The readiness body carries the failing log's path and the system's error text, so an
    // operator sees which folder is at fault.
    host.Readyz(rs);
    EXPECT_EQ(rs.status, 503);
    EXPECT_EQ(rs.body, "log folder not writable: " + (blocker / "SYS.log").string() + ": Not a directory\n");
    host.Status(rs);
    EXPECT_NE(rs.body.find("log folder not writable"), std::string::npos) << rs.body;
  }
  // Once the failing log is destroyed at the end of the block, its failure no longer holds
  // readiness down.
  std::filesystem::remove(blocker);
  host.Readyz(rs);  // the log that could not write is gone
  EXPECT_EQ(rs.status, 200);
  EXPECT_EQ(rs.body, "ready\n");
}

TEST_F(AdminHostTest, StatusWithoutRunContextIsValidJson) {
  // Without a run context, Status must still give parseable JSON with the "starting" phase, no
  // terminals and an empty groups array.
  AdminHost host(AdminSettings{0, "127.0.0.1", ""}, "BrivelService");
  HttpResponse rs;
  host.Status(rs);
  const auto v = boost::json::parse(rs.body).as_object();
  EXPECT_EQ(v.at("service").at("phase"), "starting");
  EXPECT_EQ(v.at("ready").at("reason"), "starting");
  EXPECT_EQ(v.at("terminals").at("registered"), 0);
  EXPECT_TRUE(v.at("groups").as_array().empty());
}

TEST_F(AdminHostTest, EveryMetricSampleHasHelpAndType) {
  // A null context is the case the exposition must still cover in full.
  const std::string text = ServiceMetricsText(nullptr);
  std::set<std::string> help, type;
  std::istringstream in(text);
  int samples = 0;
  for (std::string line; std::getline(in, line);) {
    ASSERT_FALSE(line.empty());
    if (line.rfind("# HELP ", 0) == 0) {
      // Takes the metric name between the "# HELP " or "# TYPE " prefix and the next space.
      help.insert(line.substr(7, line.find(' ', 7) - 7));
    } else if (line.rfind("# TYPE ", 0) == 0) {
      type.insert(line.substr(7, line.find(' ', 7) - 7));
    } else {
      // A sample's name ends at its first '{' (labels) or space (value).
      std::string name = line.substr(0, line.find_first_of("{ "));
      for (const char* suffix : {"_bucket", "_sum", "_count"}) {
        const std::string s = suffix;
        // Histogram series end in _bucket, _sum or _count. The suffix is stripped only when the
        // base name has a TYPE, so brivel_http_request_duration_seconds_bucket is checked as
        // brivel_http_request_duration_seconds.
        if (name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0 &&
            type.count(name.substr(0, name.size() - s.size()))) {
          name = name.substr(0, name.size() - s.size());
        }
      }
      // HELP and TYPE must come before the first sample of a family, since the sets only hold
      // names already read.
      EXPECT_TRUE(help.count(name) && type.count(name)) << line;
      ++samples;
    }
  }
  EXPECT_GT(samples, 10);
  EXPECT_NE(text.find("brivel_build_info{version=\"" + VersionText() + "\"} 1\n"), std::string::npos);
}

}  // namespace
}  // namespace brivel::ops
