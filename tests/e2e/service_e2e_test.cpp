// The running service: start-up with retry, the endpoints' dispatch rules and
// the signed failure answers, over real HTTP against the real binary.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/helpers.h"
#include "base/text.h"
#include "tests/e2e/service_process.h"

namespace brivel::e2e {
namespace {

const std::string kDeviceKey = "Qm4TrX7wPz2LkV9c";

std::string Signed(const std::string& t, const std::string& key) {
  const std::string sign = Sha1HexLower(Utf8ToAnsi(t) + Utf8ToAnsi(key));
  return t.substr(0, t.size() - 1) + ",\"sign\":\"" + sign + "\"}";
}

class ServiceE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    svc_ = new ServiceProcess();
    ASSERT_TRUE(svc_->Start()) << svc_->error();
  }
  static void TearDownTestSuite() {
    delete svc_;
    svc_ = nullptr;
  }
  static ServiceProcess* svc_;
};
ServiceProcess* ServiceE2eTest::svc_ = nullptr;

TEST_F(ServiceE2eTest, SignatureFailureAnswersAreExactOnTheWire) {
  const HttpAnswer gw = svc_->Post("/gateway.do", "method=brivel.auth.token&biz_content=%7B%7D&sign=00");
  EXPECT_EQ(gw.status, 200);
  EXPECT_EQ(gw.body, Signed("{\"private_response\":null,\"public_response\":{\"code\":\"1001\",\"msg\":\"Validation_"
                            "error\"}}",
                            ""));
  EXPECT_TRUE(AnswerSignOk(gw.body, ""));

  const HttpAnswer dev = svc_->Post("/device.do", "method=brivel.device.heartbeat&biz_content=%7B%7D&sign=00");
  EXPECT_EQ(dev.status, 200);
  EXPECT_EQ(
      dev.body,
      Signed("{\"code\":\"1001\",\"msg\":\"签名(Sign)校验错误\",\"subcode\":\"\",\"submsg\":\"未处理\"}", kDeviceKey));
  EXPECT_TRUE(AnswerSignOk(dev.body, kDeviceKey));

  // A correct signature but a biz_content that is not JSON.
  const HttpAnswer bad = svc_->Post("/device.do", DeviceForm("brivel.device.heartbeat", "not json"));
  EXPECT_EQ(bad.body, Signed("{\"code\":\"1003\",\"msg\":\"缺失参数(biz_content)\",\"subcode\":\"\",\"submsg\":"
                             "\"未处理\"}",
                             kDeviceKey));
  // An upper-case sign is a wrong sign.
  std::string form = DeviceForm("brivel.device.heartbeat", "{}");
  form = form.substr(0, form.size() - 40) + ToUpperAscii(form.substr(form.size() - 40));
  EXPECT_NE(svc_->Post("/device.do", form).body.find("\"1001\""), std::string::npos);
}

TEST_F(ServiceE2eTest, DispatchAnswers404WhereTheRulesSay) {
  struct {
    const char* target;
    std::string body;
    int status;
    const char* code = "1001";  // of a 200 answer
  } cases[] = {
      {"/gateway.do/", GatewayForm("brivel.auth.token", "{}"), 404},
      {"/other.do", GatewayForm("brivel.auth.token", "{}"), 404},
      // Correctly signed, but a device method is unknown on the gateway.
      {"/gateway.do", GatewayForm("brivel.device.handshake", "{}"), 404},
      // The exact spelling skips the signature check: the reload refuses the missing time stamp...
      {"/gateway.do", "method=brivel.info.reloadEX&sign=wrong", 200, "9001"},
      // ...any other spelling is checked first.
      {"/gateway.do", "method=brivel.info.reloadex&sign=wrong", 200},
      {"/device.do", "method=no.such.method&sign=wrong", 200},
      {"/device.do", DeviceForm("no.such.method", "{}"), 404},
      // The signature check's registry name is no method, however well signed.
      {"/gateway.do", GatewayForm("validation", "{}"), 404},
      {"/device.do", DeviceForm("validation", "{}"), 404},
  };
  for (const auto& c : cases) {
    const HttpAnswer a = svc_->Post(c.target, c.body);
    EXPECT_EQ(a.status, c.status) << c.target << " " << c.body;
    if (c.status == 200) {
      EXPECT_NE(a.body.find(std::string("\"") + c.code + "\""), std::string::npos) << a.body;
    }
  }
}

TEST_F(ServiceE2eTest, MalformedHttpNeverStopsTheService) {
  EXPECT_NE(svc_->RawHttp("GARBAGE\r\n\r\n").find("HTTP/1.1 400"), std::string::npos);
  const std::string long_line = "GET /" + std::string(100 * 1024, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n";
  EXPECT_NE(svc_->RawHttp(long_line).find("HTTP/1.1 4"), std::string::npos);
  const std::string big = "POST /device.do HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\n\r\n";
  EXPECT_NE(svc_->RawHttp(big).find("HTTP/1.1 413"), std::string::npos);
  EXPECT_EQ(svc_->Post("/device.do", "method=x&sign=%zz&sign=1").status, 200);  // still serving
}

TEST(ServiceStartE2eTest, RetriesWhileTheDatabaseIsMissingAndServesOnceItExists) {
  ServiceOptions options;
  options.create_db = false;
  options.wait_started = false;
  ServiceProcess svc(options);
  ASSERT_TRUE(svc.Start()) << svc.error();
  ASSERT_TRUE(svc.WaitForLog("SYS.log", "GAppFactory.Factory Err - 初始化错误- 对象"));
  EXPECT_EQ(svc.Post("/device.do", "method=x").status, 0);  // nothing listens before start-up succeeded
  ASSERT_TRUE(svc.WaitForLog("SQLConnPool.log", "SQLQuery(ClientDataSet) Err"));
  // The cause and its remedy, in the service's own log.
  EXPECT_TRUE(svc.WaitForLog("SYS.log", "database file " + svc.db_file().string() +
                                            " does not exist: run \"brivelsvc initdb --home " + svc.home().string() +
                                            "\""));
  // An empty tag registry is not dumped on every attempt.
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::is_empty(svc.home() / "log" / "RfidTag", ec) || ec);
  const auto failing_since = std::chrono::steady_clock::now();
  ASSERT_TRUE(svc.CreateDatabase()) << svc.error();
  ASSERT_TRUE(svc.WaitForLog("SYS.log", "GAppFactory.Factory Succ", std::chrono::seconds(30)));
  EXPECT_GE(svc.CountInLog("SYS.log", "GAppFactory.Factory Err - 初始化错误- 对象"), 1);
  // Five attempts a second write the same lines: they are collapsed to the
  // first, then one "(repeated N times)" line a minute and one at success.
  const auto minutes =
      std::chrono::duration_cast<std::chrono::minutes>(std::chrono::steady_clock::now() - failing_since).count() + 1;
  EXPECT_LE(svc.CountInLog("SYS.log", "GAppFactory.Factory Err - 初始化错误- 对象"), 2 * minutes + 1);
  EXPECT_LE(svc.CountInLog("PLAT.log", "SQLQuery(ClientDataSet) Err"), 2 * minutes + 1);
  // The status line reports the four workers and the upstream pool.
  EXPECT_TRUE(svc.WaitForLog("SYS.log", "GConnPlatThread - 状态 "));
  EXPECT_NE(svc.ReadLog("SYS.log").find("; GTransThread - 状态 "), std::string::npos);
  EXPECT_TRUE(svc.WaitForLog("SYS.log", "httplink all:60 free:"));
  EXPECT_EQ(svc.Post("/device.do", "method=x&sign=1").status, 200);
  EXPECT_EQ(svc.Stop(), 0);
  const std::string log = svc.ReadLog("SYS.log");
  EXPECT_NE(log.find("ServiceStop"), std::string::npos);
}

TEST(ServiceStartE2eTest, APortInUseIsLoggedAndTheOtherEndpointServes) {
  ServiceOptions first_options;
  ServiceProcess first(first_options);
  ASSERT_TRUE(first.Start()) << first.error();
  ServiceProcess second;
  // Give the second service the first one's HTTP port.
  std::string text;
  {
    std::ifstream in(second.home() / "SYSTEM.INI");
    std::stringstream ss;
    ss << in.rdbuf();
    text = ss.str();
  }
  const std::string key = "iHttpPort=" + std::to_string(second.http_port());
  text.replace(text.find(key), key.size(), "iHttpPort=" + std::to_string(first.http_port()));
  std::ofstream(second.home() / "SYSTEM.INI", std::ios::trunc) << text;
  ASSERT_TRUE(second.Start()) << second.error();
  EXPECT_TRUE(second.WaitForLog("SYS.log", "Http端口[" + std::to_string(first.http_port()) + "]开启失败"));
  EXPECT_TRUE(second.WaitForLog("SYS.log", "TCP端口[" + std::to_string(second.sock_port()) + "]开启成功"));
}

// SIGUSR1 and SIGUSR2 pause and continue: logged, and the service goes on
// serving. A SIGTERM while the system shuts down is a shutdown, otherwise a
// stop; the system's state comes from systemctl (a stand-in here).
TEST(ServiceControlE2eTest, PauseContinueStopAndShutdown) {
  struct {
    const char* system_state;
    const char* stop_line;
    const char* not_logged;
  } cases[] = {
      {"stopping", "ServiceShutdown", "ServiceStop"},
      {"running", "ServiceStop", "ServiceShutdown"},
  };
  const std::string old_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.system_state);
    char tmpl[] = "/tmp/brivel_systemctl_XXXXXX";
    const std::filesystem::path bin = mkdtemp(tmpl);
    std::ofstream(bin / "systemctl") << "#!/bin/sh\necho " << c.system_state << "\n";
    std::filesystem::permissions(bin / "systemctl", std::filesystem::perms::owner_all);
    setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
    ServiceProcess svc;
    const bool started = svc.Start();
    setenv("PATH", old_path.c_str(), 1);
    ASSERT_TRUE(started) << svc.error();

    ASSERT_TRUE(svc.Signal(SIGUSR1));
    EXPECT_TRUE(svc.WaitForLog("SYS.log", "ServicePause"));
    EXPECT_EQ(svc.Post("/device.do", DeviceForm("brivel.device.heartbeat", "{}")).status, 200);
    ASSERT_TRUE(svc.Signal(SIGUSR2));
    EXPECT_TRUE(svc.WaitForLog("SYS.log", "ServiceContinue"));
    EXPECT_EQ(svc.Post("/device.do", DeviceForm("brivel.device.heartbeat", "{}")).status, 200);

    EXPECT_EQ(svc.Stop(), 0);
    const std::string log = svc.ReadLog("SYS.log");
    EXPECT_NE(log.find(c.stop_line), std::string::npos) << log;
    EXPECT_EQ(log.find(c.not_logged), std::string::npos) << log;
    EXPECT_NE(log.find("ServiceDestroy"), std::string::npos) << log;
    std::filesystem::remove_all(bin);
  }
}

}  // namespace
}  // namespace brivel::e2e

namespace brivel::e2e {
namespace {

// The face-payment platform's addresses lead nowhere: four failed heartbeats
// (about 20 s) take it offline, logged once, and the service goes on serving.
TEST(ServicePlatformE2eTest, AnUnreachablePlatformGoesOfflineOnce) {
  ServiceOptions options;
  ServiceProcess svc(options);
  ASSERT_TRUE(svc.Start()) << svc.error();
  ASSERT_TRUE(svc.WaitForLog("PLAT.log", "与平台连接状态 - 脱机", std::chrono::seconds(45)));
  EXPECT_EQ(svc.CountInLog("PLAT.log", "与平台连接状态 - 脱机"), 1);
  EXPECT_EQ(svc.CountInLog("PLAT.log", "与平台连接状态 - 联机"), 0);
  EXPECT_EQ(svc.Post("/device.do", "method=x&sign=1").status, 200);
  EXPECT_EQ(svc.Stop(), 0);
}

}  // namespace
}  // namespace brivel::e2e

namespace brivel::e2e {
namespace {

// A listening socket on 0.0.0.0:port, closed with the object.
class PortHolder {
 public:
  // Close-on-exec: the service started afterwards must not inherit it.
  explicit PortHolder(uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(port);
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd_, 4) == 0;
  }
  ~PortHolder() { Release(); }
  bool ok() const { return ok_; }
  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  bool ok_ = false;
};

// A port held by someone else at start-up (an outgoing connection of any
// program can hold one of the ephemeral range for a moment) is retried until
// it opens; the service does not stay deaf.
TEST(ServiceStartE2eTest, ATakenHttpPortIsRetriedAndServesOnceFreed) {
  ServiceProcess svc;
  PortHolder holder(svc.http_port());
  ASSERT_TRUE(holder.ok());
  ASSERT_TRUE(svc.Start()) << svc.error();
  const std::string port = std::to_string(svc.http_port());
  EXPECT_TRUE(svc.WaitForLog("SYS.log", "Http端口[" + port + "]开启失败"));
  EXPECT_TRUE(svc.WaitForLog("SYS.log", "Http port " + port + " cannot be opened: Address already in use"));
  holder.Release();
  EXPECT_TRUE(svc.WaitForLog("SYS.log", "Http端口[" + port + "]开启成功", std::chrono::seconds(30)));
  EXPECT_EQ(svc.Post("/device.do", "method=x&sign=1").status, 200);
}

struct RunResult {
  int status = -1;
  std::string out;
};

// Runs the binary with `args`; its exit status and standard output.
RunResult RunBinary(const std::string& args) {
  RunResult r;
  FILE* p = popen((std::string(BRIVEL_BINARY) + " " + args + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return r;
  char buf[512];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  const int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(CommandLineE2eTest, UnknownSwitchesExit2AndHelpGoesToStandardOutput) {
  for (const char* args : {"run --hom /tmp/nowhere", "run -nmae X", "run extra", "bogus"}) {
    const RunResult r = RunBinary(args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_EQ(r.out, "") << args;  // the usage goes to standard error
  }
  const RunResult help = RunBinary("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: brivelsvc run"), std::string::npos) << help.out;
}

// Under systemd standard error is the journal: the failure and its remedy
// arrive there with their priorities, the debug lines do not.
TEST(JournalE2eTest, UnderSystemdWarningsAndTheStoryGoToStandardError) {
  ServiceOptions options;
  options.create_db = false;
  ServiceProcess folder(options);  // only its program folder is used
  const std::string err_file = (folder.home() / "stderr.txt").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const std::string home = folder.home().string();
  std::vector<std::string> args = {BRIVEL_BINARY, "run", "--home", home};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string journal = "JOURNAL_STREAM=8:12345";
  std::string path = std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  char* envp[] = {journal.data(), path.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, BRIVEL_BINARY, &actions, nullptr, argv.data(), envp), 0);
  posix_spawn_file_actions_destroy(&actions);

  auto read_err = [&] {
    std::ifstream in(err_file);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  const std::string remedy =
      "<3>database file " + folder.db_file().string() + " does not exist: run \"brivelsvc initdb";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string text;
  while ((text = read_err()).find(remedy) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // polling a file, with a deadline
  }
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  text = read_err();
  EXPECT_NE(text.find("<5>ServiceStart\n"), std::string::npos) << text;
  EXPECT_NE(text.find(remedy), std::string::npos) << text;
  EXPECT_NE(text.find("<3>GAppFactory.Factory Err - 初始化错误- 对象\n"), std::string::npos) << text;
  EXPECT_NE(text.find("<5>ServiceStop\n"), std::string::npos) << text;
  // The count of collapsed attempts, when there were any, reaches the journal too.
  if (folder.ReadLog("SYS.log").find("Factory Err - 初始化错误- 对象 (repeated ") != std::string::npos) {
    EXPECT_NE(text.find("<3>GAppFactory.Factory Err - 初始化错误- 对象 (repeated "), std::string::npos) << text;
  }
  EXPECT_EQ(text.find("读取配置参数"), std::string::npos) << text;  // a debug line: log file only
  EXPECT_EQ(text.find("\n["), std::string::npos) << text;           // every line has its priority
}

}  // namespace
}  // namespace brivel::e2e
