// The running service: start-up with retry, the endpoints' dispatch rules and
// the signed failure answers, over real HTTP against the real binary.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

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
  ASSERT_TRUE(svc.CreateDatabase()) << svc.error();
  ASSERT_TRUE(svc.WaitForLog("SYS.log", "GAppFactory.Factory Succ", std::chrono::seconds(30)));
  EXPECT_GE(svc.CountInLog("SYS.log", "GAppFactory.Factory Err - 初始化错误- 对象"), 1);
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
