// The operators' side of the running service: the admin port (/livez,
// /readyz, /metrics, the token), the service manager's notifications,
// --version, `check`, and the dashboard in a real headless browser.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "tests/e2e/service_process.h"
#include "tools/term_client.h"

namespace brivel::e2e {
namespace {

using namespace std::chrono_literals;
namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

constexpr std::array<uint8_t, 6> kTable1 = {0x0C, 0x1A, 0x2B, 0x3C, 0x00, 0x01};  // POS 1 of the demo canteen

// An empty token sends no Authorization header, which is how the 401 cases send unauthenticated
// requests; the verb is passed on as its method string, for example "POST".
HttpAnswer Get(uint16_t port, const std::string& target, const std::string& token = "",
               http::verb verb = http::verb::get) {
  std::vector<std::pair<std::string, std::string>> headers;
  if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
  return HttpExchange(port, std::string(http::to_string(verb)), target, headers);
}

// Polls every 50 ms until the deadline and then tries once more, so a condition that became true
// in the last interval still passes. The predicate may run many times, and any EXPECT inside it
// reports on each run.
template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds deadline = 30s) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(50ms);  // polling interval of a deadline wait, not a synchronisation
  }
  return pred();
}

// A small reader of the exposition format: series text -> value. Fails the
// test when a sample's family has no HELP or TYPE line before it.
std::map<std::string, double> ParseExposition(const std::string& text) {
  std::map<std::string, double> out;
  std::set<std::string> help, type;
  std::map<std::string, std::string> types;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("# HELP ", 0) == 0) {
      // "# HELP " is 7 characters, so the family name runs from index 7 to the next space: "# HELP
      // brivel_x Doc" gives "brivel_x".
      help.insert(line.substr(7, line.find(' ', 7) - 7));
      continue;
    }
    if (line.rfind("# TYPE ", 0) == 0) {
      const size_t sp = line.find(' ', 7);
      type.insert(line.substr(7, sp - 7));
      // Each family's declared kind is remembered for the histogram suffix check and the counter
      // naming rule below.
      types[line.substr(7, sp - 7)] = line.substr(sp + 1);
      continue;
    }
    // The value follows the last space, and everything before it is the series key with labels:
    // "brivel_tcp_connections 1" gives key "brivel_tcp_connections" and value 1.
    const size_t value_at = line.rfind(' ');
    EXPECT_NE(value_at, std::string::npos) << line;
    const std::string series = line.substr(0, value_at);
    std::string family = series.substr(0, series.find('{'));
    // A suffix is stripped only when the base name was declared a histogram. So
    // brivel_http_request_duration_seconds_count{...} maps to
    // brivel_http_request_duration_seconds, while a non-histogram name ending in _count keeps its
    // suffix.
    for (const std::string suffix : {"_bucket", "_sum", "_count"}) {
      if (family.size() > suffix.size() && family.ends_with(suffix) &&
          types[family.substr(0, family.size() - suffix.size())] == "histogram") {
        family.resize(family.size() - suffix.size());
      }
    }
    EXPECT_TRUE(help.count(family)) << "no HELP before " << line;
    EXPECT_TRUE(type.count(family)) << "no TYPE before " << line;
    // Counter families must be named with _total.
    if (types[family] == "counter") {
      EXPECT_TRUE(family.ends_with("_total")) << family;
    }
    // A repeated series key keeps its last value, and std::stod throws on a value that is not a
    // number.
    out[series] = std::stod(line.substr(value_at + 1));
  }
  return out;
}

// A datagram socket standing in for the service manager.
class NotifySocket {
 public:
  NotifySocket() {
    // The path includes the pid, so test processes running at the same time get different sockets.
    // The unlink clears a leftover socket file that would make bind fail.
    path_ = (std::filesystem::temp_directory_path() / ("brivel_e2e_notify_" + std::to_string(getpid()))).string();
    unlink(path_.c_str());
    fd_ = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // The one-second receive timeout makes recv return regularly, so the loop in WaitFor can
    // notice its deadline.
    timeval tv{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~NotifySocket() {
    close(fd_);
    unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  // Waits for a datagram that begins with `prefix`; every datagram seen is kept.
  bool WaitFor(const std::string& prefix, std::chrono::seconds deadline = 30s) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
      char buf[2048];
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) continue;
      seen_.emplace_back(buf, static_cast<size_t>(n));
      if (seen_.back().rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  const std::vector<std::string>& seen() const { return seen_; }

 private:
  std::string path_;
  int fd_ = -1;
  std::vector<std::string> seen_;
};

int RunBinary(const std::string& args, std::string* out) {
  // stderr is merged into the captured output. The result is the exit code, or -1 when popen fails
  // or the child did not exit normally; `out` is cleared first, so one string can be reused across
  // calls.
  FILE* p = popen((std::string(BRIVEL_BINARY) + " " + args + " 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  char buf[4096];
  out->clear();
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out->append(buf, n);
  const int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class AdminE2eTest : public ::testing::Test {
 protected:
  // NOTIFY_SOCKET is set only around Start, so the child inherits it and later children in this
  // process do not. The ASSERT comes after unsetenv, so a failed start still leaves the
  // environment clean.
  static void SetUpTestSuite() {
    notify_ = new NotifySocket();
    setenv("NOTIFY_SOCKET", notify_->path().c_str(), 1);
    svc_ = new ServiceProcess();
    const bool started = svc_->Start();
    unsetenv("NOTIFY_SOCKET");
    ASSERT_TRUE(started) << svc_->error();
  }
  static void TearDownTestSuite() {
    // The service is deleted before the socket it was told to notify.
    delete svc_;
    delete notify_;
  }
  // Any format rule broken in the exposition fails whichever test scraped it.
  static std::map<std::string, double> Scrape() {
    const HttpAnswer a = Get(svc_->admin_port(), "/metrics");
    EXPECT_EQ(a.status, 200);
    return ParseExposition(a.body);
  }
  static ServiceProcess* svc_;
  static NotifySocket* notify_;
};
ServiceProcess* AdminE2eTest::svc_ = nullptr;
NotifySocket* AdminE2eTest::notify_ = nullptr;

TEST_F(AdminE2eTest, HealthAndReadinessAnswer) {
  EXPECT_EQ(Get(svc_->admin_port(), "/livez").body, "ok\n");
  // Readiness may trail the start, so it is polled; liveness above is expected at once.
  ASSERT_TRUE(WaitFor([] { return Get(svc_->admin_port(), "/readyz").status == 200; }));
  EXPECT_EQ(Get(svc_->admin_port(), "/readyz").body, "ready\n");
  EXPECT_EQ(Get(svc_->admin_port(), "/nowhere").status, 404);
  // A known route with the wrong method gives 405, not 404.
  EXPECT_EQ(Get(svc_->admin_port(), "/metrics", "", http::verb::post).status, 405);
  // The terminal port knows nothing of the admin routes.
  EXPECT_EQ(svc_->Post("/metrics", "").status, 404);
}

// READY=1 may have been sent during SetUpTestSuite; the datagram socket holds it until it is read
// here.
TEST_F(AdminE2eTest, ServiceManagerHearsReady) { ASSERT_TRUE(notify_->WaitFor("READY=1")); }

TEST_F(AdminE2eTest, MetricsCountRequestsAndLiveTerminals) {
  // The prefix stops at `code="`, so the lambda sums the onmeter count across every response code.
  const std::string onmeter = "brivel_http_requests_total{route=\"device\",method=\"brivel.device.onmeter\",code=\"";
  auto pricing = [&](const std::map<std::string, double>& m) {
    double n = 0;
    for (const auto& [k, v] : m) {
      if (k.rfind(onmeter, 0) == 0) n += v;
    }
    return n;
  };
  const auto before = Scrape();
  EXPECT_EQ(before.at("brivel_terminals_live"), 0);
  EXPECT_GT(before.at("brivel_terminals_registered"), 1);
  EXPECT_EQ(before.at("brivel_orders_settled_total"), 0);
  // The platform thread runs from start-up; its upstream is unreachable here
  // but four failed heartbeats take 20 s, so it still counts as online.
  EXPECT_EQ(before.count("brivel_platform_online"), 1u);
  // Only the HTTP status is checked; the bogus token still makes the request count.
  ASSERT_EQ(svc_->Post("/device.do", DeviceForm("brivel.device.onmeter", "{\"token\":\"x\"}")).status, 200);
  // An unknown method is counted under method "other" with code 404.
  svc_->Post("/device.do", DeviceForm("brivel.made.up", "{}"));
  const auto after = Scrape();
  EXPECT_EQ(pricing(after), pricing(before) + 1);
  EXPECT_GE(after.at("brivel_http_requests_total{route=\"device\",method=\"other\",code=\"404\"}"), 1);
  // The two posts above each add one duration sample.
  EXPECT_GE(after.at("brivel_http_request_duration_seconds_count{route=\"device\"}"),
            before.at("brivel_http_request_duration_seconds_count{route=\"device\"}") + 2);

  tools::TermClient table;
  ASSERT_TRUE(table.Connect("127.0.0.1", svc_->sock_port(), 5s));
  ASSERT_TRUE(table.Request(0x61, 0, tools::HandshakeRequest(kTable1, 0x81), 0x60, 10s));
  // The answer can reach the terminal before its write is counted.
  ASSERT_TRUE(WaitFor([] { return Scrape().at("brivel_tcp_frames_total{direction=\"out\"}") >= 1; }));
  const auto live = Scrape();
  // One handshaken connection gives exactly one live terminal, since the count was 0 before.
  EXPECT_EQ(live.at("brivel_terminals_live"), 1);
  EXPECT_EQ(live.at("brivel_tcp_connections"), 1);
  EXPECT_GE(live.at("brivel_tcp_frames_total{direction=\"in\"}"), 1);
  EXPECT_GE(live.at("brivel_tcp_frames_total{direction=\"out\"}"), 1);
}

TEST(AdminTokenE2eTest, EverythingButLivezNeedsTheToken) {
  ServiceOptions options;
  options.extra_ini = "[ADMIN]\nsAdminToken=op-secret\n";
  ServiceProcess svc(options);
  ASSERT_TRUE(svc.Start()) << svc.error();
  EXPECT_EQ(Get(svc.admin_port(), "/livez").status, 200);
  // Every path except /livez, including an unknown one, returns 401 both without a token and with
  // a wrong one, so authentication is checked before routing.
  for (const char* path : {"/metrics", "/readyz", "/api/status", "/nowhere"}) {
    EXPECT_EQ(Get(svc.admin_port(), path).status, 401) << path;
    EXPECT_EQ(Get(svc.admin_port(), path, "wrong").status, 401) << path;
  }
  EXPECT_EQ(Get(svc.admin_port(), "/metrics", "op-secret").status, 200);
}

TEST(AdminStartupE2eTest, ReadyOnlyOnceTheDatabaseIsThere) {
  ServiceOptions options;
  // No database exists and Start does not wait for the start line, so the service is still
  // starting when it returns.
  options.create_db = false;
  options.wait_started = false;
  NotifySocket manager;
  setenv("NOTIFY_SOCKET", manager.path().c_str(), 1);
  ServiceProcess svc(options);
  ASSERT_TRUE(svc.Start()) << svc.error();
  unsetenv("NOTIFY_SOCKET");
  // The listener comes up before the run context: it says why it is not ready.
  ASSERT_TRUE(WaitFor([&] { return Get(svc.admin_port(), "/readyz").status == 503; }));
  EXPECT_EQ(Get(svc.admin_port(), "/readyz").body, "starting\n");
  EXPECT_EQ(Get(svc.admin_port(), "/livez").status, 200);
  // Waiting for the factory error makes sure the service has tried and failed to open the database
  // before the database is created.
  ASSERT_TRUE(svc.WaitForLog("SYS.log", "GAppFactory.Factory Err"));
  ASSERT_TRUE(svc.CreateDatabase()) << svc.error();
  ASSERT_TRUE(WaitFor([&] { return Get(svc.admin_port(), "/readyz").status == 200; }, 60s));
  ASSERT_TRUE(manager.WaitFor("READY=1"));
  EXPECT_EQ(svc.Stop(), 0);
  // A clean stop exits 0, and the manager must hear STOPPING=1 within 5 s.
  EXPECT_TRUE(manager.WaitFor("STOPPING=1", 5s));
}

TEST(AdminPortTakenE2eTest, TheServiceRunsOnWithoutIt) {
  net::io_context ioc;
  // Binding port 0 picks a free port, and the acceptor keeps it held so the admin listener cannot
  // open it.
  tcp::acceptor blocker(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  ServiceOptions options;
  options.extra_ini = "[ADMIN]\niAdminPort=" + std::to_string(blocker.local_endpoint().port()) + "\n";
  ServiceProcess svc(options);
  ASSERT_TRUE(svc.Start()) << svc.error();
  EXPECT_TRUE(svc.WaitForLog("SYS.log", "开启失败"));
  // The terminal HTTP side still answers even though the admin listener failed.
  EXPECT_EQ(svc.Post("/device.do", DeviceForm("brivel.device.heartbeat", "{}")).status, 200);
}

TEST(TerminalPortTakenE2eTest, ReadinessNamesThePort) {
  ServiceOptions options;
  ServiceProcess svc(options);
  net::io_context ioc;
  // The terminal port is occupied on all interfaces before Start, so readiness stays 503 and names
  // that port.
  tcp::acceptor blocker(ioc, tcp::endpoint(net::ip::make_address("0.0.0.0"), svc.sock_port()));
  ASSERT_TRUE(svc.Start()) << svc.error();
  const HttpAnswer ready = Get(svc.admin_port(), "/readyz");
  EXPECT_EQ(ready.status, 503);
  EXPECT_EQ(ready.body, "terminal port not open: TCP " + std::to_string(svc.sock_port()) + "\n");
}

TEST(CommandLineE2eTest, VersionPrintsTheProgramVersion) {
  for (const char* flag : {"--version", "-V"}) {
    std::string out;
    EXPECT_EQ(RunBinary(flag, &out), 0) << flag;
    // regex_match needs the whole output to be exactly one line starting with the program name and
    // a dotted version.
    EXPECT_TRUE(std::regex_match(out, std::regex("brivelsvc [0-9]+\\.[0-9]+[^\n]*\n"))) << out;
  }
}

TEST(CommandLineE2eTest, CheckPassesAGoodFolderAndNamesEachFault) {
  ServiceProcess good;
  ASSERT_TRUE(good.CreateDatabase()) << good.error();
  std::string out;
  EXPECT_EQ(RunBinary("check --home " + good.home().string(), &out), 0) << out;
  EXPECT_NE(out.find("ok: "), std::string::npos) << out;

  ServiceOptions options;
  // Each bad setting below must be reported together with the value the service falls back to.
  options.extra_ini = "[OTHER]\niDelayPayTime=90\niLogLevel=x\niLogMaxTotalMB=-5\n";
  ServiceProcess broken(options);
  ASSERT_TRUE(broken.CreateDatabase()) << broken.error();
  // With a missing table and an occupied port added, `check` must exit 1 and list every fault, not
  // stop at the first one.
  ASSERT_TRUE(broken.RunSql("DROP TABLE T_C_Alert;"));
  net::io_context ioc;
  tcp::acceptor taken(ioc, tcp::endpoint(net::ip::make_address("0.0.0.0"), broken.sock_port()));
  EXPECT_EQ(RunBinary("check --home " + broken.home().string(), &out), 1) << out;
  for (const std::string& line :
       std::vector<std::string>{"[OTHER] iDelayPayTime=90 is outside 1..60; the service uses 60\n",
                                "[OTHER] iLogLevel=x is not a number; the service uses 6\n",
                                "[OTHER] iLogMaxTotalMB=-5 is outside 0..1048576; the service uses 0\n",
                                "database: table or view T_C_Alert is missing\n",
                                "[PORT] iSockPort: port " + std::to_string(broken.sock_port()) +
                                    " on 0.0.0.0 is in use or cannot be opened\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "--- in ---\n" << out;
  }

  // Without the database file, a different message tells how to create it.
  std::filesystem::remove(broken.db_file());
  EXPECT_EQ(RunBinary("check --home " + broken.home().string(), &out), 1);
  EXPECT_NE(out.find("does not exist (create it with: brivelsvc initdb)"), std::string::npos) << out;
}

// The page as a person's browser shows it, once its script has asked /api/status.
TEST(DashboardE2eTest, HeadlessChromiumShowsLiveAndOfflineTables) {
  // BRIVEL_CHROMIUM overrides the browser command; otherwise "chromium" is looked up on PATH.
  const char* browser = std::getenv("BRIVEL_CHROMIUM");
  const std::string chromium = browser != nullptr ? browser : "chromium";
  std::string version;
  // The binary must run before a browser is launched against it.
  ASSERT_EQ(RunBinary("--version", &version), 0);
  ASSERT_EQ(std::system(("command -v " + chromium + " >/dev/null").c_str()), 0)
      << chromium << " is not installed (scripts/install-deps.sh installs it)";

  ServiceProcess svc;
  ASSERT_TRUE(svc.Start()) << svc.error();
  tools::TermClient table;
  ASSERT_TRUE(table.Connect("127.0.0.1", svc.sock_port(), 5s));
  // A connected, handshaken table makes POS 1 show as live on the page.
  ASSERT_TRUE(table.Request(0x61, 0, tools::HandshakeRequest(kTable1, 0x81), 0x60, 10s));

  const auto profile = svc.home() / "chromium-profile";
  // timeout bounds a browser that hangs. The virtual time budget lets the page script fetch
  // /api/status before the DOM is dumped, and browser stderr is discarded.
  const std::string cmd = "timeout 120 " + chromium +
                          " --headless --no-sandbox --disable-gpu --disable-dev-shm-usage --no-first-run"
                          " --user-data-dir=" +
                          profile.string() + " --virtual-time-budget=10000 --dump-dom http://127.0.0.1:" +
                          std::to_string(svc.admin_port()) + "/ 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string dom;
  char buf[8192];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) dom.append(buf, n);
  pclose(p);
  // The script sets data-loaded once it has rendered; on failure, the first 3000 characters of the
  // DOM are shown.
  ASSERT_NE(dom.find("data-loaded=\"1\""), std::string::npos) << "the script did not render:\n" << dom.substr(0, 3000);
  // POS 1 must be marked live with its online label, and some other POS must appear offline.
  EXPECT_TRUE(std::regex_search(dom, std::regex("data-pos=\"1\" data-state=\"live\"[\\s\\S]*?在线"))) << dom;
  EXPECT_TRUE(std::regex_search(dom, std::regex("data-pos=\"[0-9]+\" data-state=\"offline\"[\\s\\S]*?离线"))) << dom;
  EXPECT_NE(dom.find("运行正常"), std::string::npos);
}

}  // namespace
}  // namespace brivel::e2e
