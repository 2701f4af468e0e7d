/*
 * Tests TCommService by driving it directly and over the network. DispatchTest builds a service
 * that is never started, with recording handlers on both routes. It calls Dispatch and compares
 * `calls_`, the ordered names of the handlers that ran, and the answer. StartTest keeps one
 * loopback port busy with its own acceptor, so exactly one server fails to open. AnswerCodeTest
 * and the metrics test check how finished requests are counted. RunOnTest starts a live service
 * whose pool has one thread and no queue, showing which requests still get answers on the I/O
 * thread when that pool is full.
 */
#include "endpoints/comm_service.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <stdexcept>
#include <vector>

#include "base/log.h"
#include "base/metrics.h"
#include "endpoints/test_client.h"

namespace brivel {
namespace {

using testing::Signal;
using testing::TestClient;

HttpRequest Post(std::string_view path, std::string_view method, const char* peer = "127.0.0.1") {
  HttpRequest rq("POST", path, "method=" + std::string(method) + "&biz_content=%7B%7D");
  rq.SetPeer(peer, std::string_view(peer).starts_with("127.") || std::string_view(peer) == "::1");
  return rq;
}

// Collects what one of the process-wide logs receives during a test.
class LogTap {
 public:
  // The observer stays installed for the tap's lifetime. It may be called from server threads, so
  // every access to `lines_` takes `mu_`. The destructor removes it so the log never calls into a
  // destroyed tap.
  explicit LogTap(THSLog& log) : log_(log) {
    log_.SetObserver([this](int level, std::string_view msg) {
      std::lock_guard lock(mu_);
      lines_.push_back({level, std::string(msg)});
    });
  }
  ~LogTap() { log_.SetObserver(nullptr); }
  // Matches the level and the whole message exactly; a line that merely contains `text` does not
  // count.
  bool Has(int level, const std::string& text) {
    std::lock_guard lock(mu_);
    for (auto& [l, m] : lines_) {
      if (l == level && m == text) return true;
    }
    return false;
  }

 private:
  THSLog& log_;
  std::mutex mu_;
  std::vector<std::pair<int, std::string>> lines_;
};

// A service with recording handlers on both routes; never started.
class DispatchTest : public ::testing::Test {
 protected:
  // The ports are 0, but nothing is opened because Start is never called. Method names are
  // registered in mixed case on purpose, so the tests can show that lookup ignores letter case
  // while each recorder keeps the spelling it was registered with.
  DispatchTest() : svc_(0, 0) {
    svc_.SetRunContextCheck([this] { return context_exists_; });
    svc_.RegHttpProc("validation", Recorder("gateway validation", &gateway_valid_), TAT_CLIENT);
    svc_.RegHttpProc("validation", Recorder("device validation", &device_valid_), TAT_DEVICE);
    // The exempt method is registered lower-cased. The exemption itself compares the name as sent
    // with "brivel.info.reloadEX".
    for (const char* m : {"brivel.info.reloadex", "brivel.Meter.heartBeat", "brivel.devices.list"}) {
      svc_.RegHttpProc(m, Recorder(std::string("client ") + m, nullptr), TAT_CLIENT);
    }
    for (const char* m : {"brivel.device.heartbeat"}) {
      svc_.RegHttpProc(m, Recorder(std::string("device ") + m, nullptr), TAT_DEVICE);
    }
    svc_.RegHttpProc(
        "brivel.device.boom", [](const HttpRequest&, HttpResponse&) -> bool { throw std::runtime_error("no table"); },
        TAT_DEVICE);
  }

  // Records its call; a signature check returns *result, a method writes its name.
  THttpRequest Recorder(std::string name, const bool* result) {
    // `*result` is read when the handler runs, not when it is registered, so a test can flip
    // `gateway_valid_` or `device_valid_` later. A check that refuses writes its own body and
    // leaves the status at its default. A method (null `result`) writes "ran <name>".
    return [this, name, result](const HttpRequest&, HttpResponse& rs) {
      calls_.push_back(name);
      if (result && !*result) rs.body = "refused by " + name;
      if (!result) rs.body = "ran " + name;
      return result ? *result : true;
    };
  }

  // Clears `calls_` first, so each expectation sees only the handlers of this one request.
  HttpResponse Send(const HttpRequest& rq) {
    calls_.clear();
    HttpResponse rs;
    svc_.Dispatch(rq, rs);
    return rs;
  }

  TCommService svc_;
  bool context_exists_ = true;
  bool gateway_valid_ = true;
  bool device_valid_ = true;
  std::vector<std::string> calls_;
};

TEST_F(DispatchTest, OnlyTheExactReloadExSpellingSkipsTheGatewaySignatureCheck) {
  gateway_valid_ = false;
  struct {
    const char* method;
    std::vector<std::string> calls;
  } cases[] = {
      {"brivel.info.reloadEX", {"client brivel.info.reloadex"}},
      {"brivel.info.reloadex", {"gateway validation"}},
      {"BRIVEL.INFO.RELOADEX", {"gateway validation"}},
      {" brivel.info.reloadEX", {"gateway validation"}},
  };
  for (const auto& c : cases) {
    const HttpResponse rs = Send(Post("/gateway.do", c.method));
    EXPECT_EQ(calls_, c.calls) << c.method;
    EXPECT_EQ(rs.status, 200) << c.method;
  }
  gateway_valid_ = true;
  Send(Post("/gateway.do", "brivel.info.reloadex"));
  EXPECT_EQ(calls_, (std::vector<std::string>{"gateway validation", "client brivel.info.reloadex"}));
}

// The unsigned reload is for callers on this machine: from any other address
// (or with no transport to vouch for it) the signature is checked.
TEST_F(DispatchTest, TheUnsignedReloadOnlyFromTheLoopbackInterface) {
  gateway_valid_ = false;
  struct {
    const char* peer;
    std::vector<std::string> calls;
  } cases[] = {
      {"127.0.0.1", {"client brivel.info.reloadex"}}, {"127.8.9.10", {"client brivel.info.reloadex"}},
      {"::1", {"client brivel.info.reloadex"}},       {"192.168.1.20", {"gateway validation"}},
      {"10.0.0.1", {"gateway validation"}},           {"", {"gateway validation"}},
  };
  for (const auto& c : cases) {
    Send(Post("/gateway.do", "brivel.info.reloadEX", c.peer));
    EXPECT_EQ(calls_, c.calls) << c.peer;
  }
  // SetPeer is never called on this request, so it has no loopback flag and is checked.
  HttpRequest bare("POST", "/gateway.do", "method=brivel.info.reloadEX");
  Send(bare);
  EXPECT_EQ(calls_, (std::vector<std::string>{"gateway validation"}));
}

// "validation" names the signature check in the registry; asked for as a
// method it is unknown like any other name, on both routes.
TEST_F(DispatchTest, ValidationIsNoMethod) {
  // "validation" in any case, with or without blanks, is first signature-checked like any name and
  // then answered 404 "Not Found". It never runs the check a second time as a method.
  for (const char* path : {"/gateway.do", "/device.do"}) {
    for (const char* name : {"validation", "VALIDATION", " validation "}) {
      const HttpResponse rs = Send(Post(path, name));
      EXPECT_EQ(rs.status, 404) << path << " " << name;
      EXPECT_EQ(rs.body, "Not Found") << path << " " << name;
      ASSERT_EQ(calls_.size(), 1u) << path << " " << name;  // the check ran once, as for any method
    }
  }
}

// The registries are separate: a name known only on the gateway is unknown on the device route.
// The device check still runs before the 404.
TEST_F(DispatchTest, DeviceRouteValidatesFirstThenAnswers404ForAGatewayOnlyMethod) {
  const HttpResponse rs = Send(Post("/device.do", "brivel.devices.list"));
  EXPECT_EQ(rs.status, 404);
  EXPECT_EQ(rs.body, "Not Found");
  EXPECT_EQ(calls_, (std::vector<std::string>{"device validation"}));

  // A refused check ends the request with its own answer, 200 "refused by device validation", and
  // the method is never called.
  device_valid_ = false;
  const HttpResponse refused = Send(Post("/device.do", "brivel.device.heartbeat"));
  EXPECT_EQ(refused.status, 200);
  EXPECT_EQ(refused.body, "refused by device validation");
  EXPECT_EQ(calls_, (std::vector<std::string>{"device validation"}));
}

// Each answer body names the handler registered under its original spelling. This shows the lookup
// trims blanks and tabs and lower-cases before comparing.
TEST_F(DispatchTest, MethodNamesMatchWithBlanksAndAnyLetterCase) {
  struct {
    const char* path;
    const char* method;
    const char* ran;
  } cases[] = {
      {"/gateway.do", "brivel.meter.heartbeat", "client brivel.Meter.heartBeat"},
      {"/gateway.do", "  BRIVEL.METER.HEARTBEAT\t", "client brivel.Meter.heartBeat"},
      {"/device.do", " Brivel.Device.HeartBeat ", "device brivel.device.heartbeat"},
  };
  for (const auto& c : cases) {
    const HttpResponse rs = Send(Post(c.path, c.method));
    EXPECT_EQ(rs.status, 200) << c.method;
    EXPECT_EQ(rs.body, std::string("ran ") + c.ran) << c.method;
  }
}

// Paths match exactly: a trailing slash or a capital letter gives 404 before any handler runs. An
// unknown or empty method gets past the check and then answers 404. A missing run context answers
// 404 before the check.
TEST_F(DispatchTest, UnknownPathsMethodsAndAMissingRunContextAnswer404WithoutAHandler) {
  struct {
    const char* path;
    const char* method;
    bool context;
    std::vector<std::string> calls;
  } cases[] = {
      {"/gateway.do/", "brivel.meter.heartbeat", true, {}},
      {"/Gateway.do", "brivel.meter.heartbeat", true, {}},
      {"/", "brivel.meter.heartbeat", true, {}},
      {"/gateway.do", "brivel.no.such", true, {"gateway validation"}},
      {"/gateway.do", "", true, {"gateway validation"}},
      {"/gateway.do", "brivel.meter.heartbeat", false, {}},
      {"/device.do", "brivel.device.heartbeat", false, {}},
  };
  for (const auto& c : cases) {
    context_exists_ = c.context;
    const HttpResponse rs = Send(Post(c.path, c.method));
    EXPECT_EQ(rs.status, 404) << c.path << " " << c.method;
    EXPECT_EQ(calls_, c.calls) << c.path << " " << c.method;
  }
  // This service never had SetRunContextCheck called, so it answers 404 even though its signature
  // check would pass.
  TCommService without_check(0, 0);
  without_check.RegHttpProc("validation", Recorder("v", &gateway_valid_), TAT_CLIENT);
  HttpResponse rs;
  without_check.Dispatch(Post("/gateway.do", "x"), rs);
  EXPECT_EQ(rs.status, 404);
}

TEST_F(DispatchTest, AThrowingHandlerIsLoggedAndAnswered500) {
  LogTap tap(GDeviceLog());
  // The method is sent as "BOOM" but matches "brivel.device.boom". The log line quotes the name as
  // sent, at llError, and the answer is 500.
  const HttpResponse rs = Send(Post("/device.do", "brivel.device.BOOM"));
  EXPECT_EQ(rs.status, 500);
  EXPECT_TRUE(tap.Has(llError, "brivel.device.BOOM Err - no table"));
}

// CallHttpProc can reach the "validation" entry that Dispatch refuses as a method. Trimmed and
// lower-cased, " VALIDATION " finds the device check, which returns false here, giving TCPR_FAIL.
// The same heartbeat name is TCPR_UNKNOW on the client registry.
TEST_F(DispatchTest, CallHttpProcReportsUnknownSuccessAndFailure) {
  device_valid_ = false;
  HttpResponse rs;
  const HttpRequest rq = Post("/device.do", "x");
  EXPECT_EQ(svc_.CallHttpProc("brivel.nothing", rq, rs, TAT_DEVICE), TCPR_UNKNOW);
  EXPECT_EQ(svc_.CallHttpProc(" VALIDATION ", rq, rs, TAT_DEVICE), TCPR_FAIL);
  EXPECT_EQ(svc_.CallHttpProc("brivel.device.heartbeat", rq, rs, TAT_DEVICE), TCPR_SUCC);
  EXPECT_EQ(svc_.CallHttpProc("brivel.device.heartbeat", rq, rs, TAT_CLIENT), TCPR_UNKNOW);
}

// Neither registration is stored, so both names stay unknown.
TEST_F(DispatchTest, RegistrationIgnoresAnEmptyNameOrAMissingHandler) {
  svc_.RegHttpProc(
      "", [](const HttpRequest&, HttpResponse&) { return true; }, TAT_CLIENT);
  svc_.RegHttpProc("brivel.empty", nullptr, TAT_CLIENT);
  HttpResponse rs;
  const HttpRequest rq = Post("/gateway.do", "x");
  EXPECT_EQ(svc_.CallHttpProc("", rq, rs, TAT_CLIENT), TCPR_UNKNOW);
  EXPECT_EQ(svc_.CallHttpProc("brivel.empty", rq, rs, TAT_CLIENT), TCPR_UNKNOW);
}

// A port held by someone else: Start logs the failure and the other server serves.
class StartTest : public ::testing::Test {
 protected:
  // Binding to port 0 lets the system pick a free loopback port. The acceptor keeps that port
  // listening for the whole test, so the service cannot bind it.
  StartTest() : holder_(ioc_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    busy_port_ = holder_.local_endpoint().port();
  }
  // The service listens on the same address as the holder, so its bind to `busy_port_` collides.
  static CommServiceOptions Loopback() {
    CommServiceOptions o;
    o.address = "127.0.0.1";
    return o;
  }

  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::acceptor holder_;
  uint16_t busy_port_ = 0;
};

// Active stays true while one server runs. The TCP server asked for port 0, so SocketPort reports
// the port the system picked, and the success line is checked against that.
TEST_F(StartTest, HttpPortInUseIsLoggedAndTheTcpServerStillServes) {
  LogTap tap(GSysLog());
  TCommService svc(busy_port_, 0, Loopback());
  Signal signal;
  std::string got;
  // The receive callback appends inside `signal.Update`, so `WaitFor` on the test thread sees the
  // bytes. Accept and disconnect callbacks are left null.
  svc.RegSocketProc([&](LinkHandle, const uint8_t* b, size_t n,
                        int) { signal.Update([&] { got.append(reinterpret_cast<const char*>(b), n); }); },
                    nullptr, nullptr);
  svc.Start();
  EXPECT_TRUE(svc.Active());
  EXPECT_FALSE(svc.HttpActive());
  ASSERT_TRUE(svc.TcpActive());
  EXPECT_TRUE(tap.Has(llError, "Http端口[" + std::to_string(busy_port_) + "]开启失败"));
  EXPECT_TRUE(tap.Has(llError, "TCP端口[" + std::to_string(svc.SocketPort()) + "]开启成功"));
  TestClient client(svc.SocketPort());
  client.Write("frame");
  EXPECT_TRUE(signal.WaitFor([&] { return got == "frame"; }));
  svc.Stop();
  EXPECT_FALSE(svc.Active());
  EXPECT_FALSE(svc.TcpActive());
}

// Here the TCP port collides and HTTP takes a free port. The mixed-case method is found,
// biz_content arrives decoded as "{}", and the trailing-slash GET is 404. After Stop, the client
// sees its connection closed.
TEST_F(StartTest, TcpPortInUseIsLoggedAndTheHttpServerStillServes) {
  LogTap tap(GSysLog());
  TCommService svc(0, busy_port_, Loopback());
  svc.SetRunContextCheck([] { return true; });
  svc.RegHttpProc(
      "validation", [](const HttpRequest&, HttpResponse&) { return true; }, TAT_DEVICE);
  svc.RegHttpProc(
      "brivel.device.heartbeat",
      [](const HttpRequest& rq, HttpResponse& rs) {
        rs.body = "beat " + rq.Param("biz_content");
        return true;
      },
      TAT_DEVICE);
  svc.Start();
  ASSERT_TRUE(svc.HttpActive());
  EXPECT_FALSE(svc.TcpActive());
  EXPECT_TRUE(tap.Has(llError, "Http端口[" + std::to_string(svc.HttpPort()) + "]开启成功"));
  EXPECT_TRUE(tap.Has(llError, "TCP端口[" + std::to_string(busy_port_) + "]开启失败"));
  TestClient client(svc.HttpPort());
  auto ok = client.Request("POST", "/device.do", "method=Brivel.Device.Heartbeat&biz_content=%7B%7D");
  EXPECT_EQ(ok.result_int(), 200u);
  EXPECT_EQ(ok.body(), "beat {}");
  EXPECT_EQ(client.Request("GET", "/device.do/").result_int(), 404u);
  svc.Stop();
  EXPECT_TRUE(client.SeesClose());
}

// The device route takes the top-level "code", never a nested one. The gateway takes
// "public_response"'s code and ignores "private_response". A missing code gives "none" and a code
// with a blank gives "other". Error answers count by status, but 413 is not one of the named
// statuses, so it counts as "other".
TEST(AnswerCodeTest, TakesTheRoutesOwnCode) {
  auto ok = [](std::string body) {
    HttpResponse r;
    r.body = std::move(body);
    return r;
  };
  struct {
    HttpResponse response;
    bool gateway;
    std::string_view code;
  } cases[] = {
      {ok(R"({"code":"9000","data":{"code":"x"},"msg":"SUCCESS","sign":"ab"})"), false, "9000"},
      {ok(R"({"biz":{"code":"7"},"code":"1002","msg":"m"})"), false, "1002"},
      {ok(R"({"private_response":{"code":"x\"y"},"public_response":{"code":"1001","msg":"m"},"sign":"s"})"), true,
       "1001"},
      {ok(R"({"private_response":null,"public_response":{"msg":"m"}})"), true, "none"},
      {ok(R"({"code":"a b"})"), false, "other"},
      {HttpResponse::Error(404), false, "404"},
      {HttpResponse::Error(500), true, "500"},
      {HttpResponse::Error(413), true, "other"},
  };
  for (const auto& c : cases) EXPECT_EQ(AnswerCode(c.response, c.gateway), c.code) << c.response.body;
}

// The counters are process-wide and cumulative, so the test reads them first and checks only the
// increase. A key joins route, method and code with "\x1f". The registered method counts under its
// trimmed, lower-cased name with its body's code. The made-up method counts as "other"/"404". The
// "/elsewhere" request adds nothing under "device", which is why `other0` grows by exactly 1.
TEST(CommServiceMetricsTest, CountsRegisteredMethodsAndOthersSeparately) {
  TCommService svc(0, 0);
  svc.SetRunContextCheck([] { return true; });
  svc.RegHttpProc(
      "brivel.device.counted",
      [](const HttpRequest&, HttpResponse& rs) {
        rs.body = R"({"code":"9000"})";
        return true;
      },
      TAT_DEVICE);
  // Scans every counter for an exact key match; 0 if the key was never counted.
  auto count = [](std::string_view key) {
    uint64_t n = 0;
    metrics::Metrics().http_requests.ForEach([&](std::string_view k, uint64_t v) {
      if (k == key) n = v;
    });
    return n;
  };
  const uint64_t known0 = count(
      "device\x1f"
      "brivel.device.counted\x1f"
      "9000");
  const uint64_t other0 = count(
      "device\x1f"
      "other\x1f"
      "404");
  HttpResponse rs;
  svc.Dispatch(Post("/device.do", " Brivel.Device.COUNTED "), rs);
  svc.Dispatch(Post("/device.do", "brivel.device.made-up"), rs);
  svc.Dispatch(Post("/elsewhere", "brivel.device.counted"), rs);
  EXPECT_EQ(count("device\x1f"
                  "brivel.device.counted\x1f"
                  "9000"),
            known0 + 1);
  EXPECT_EQ(count("device\x1f"
                  "other\x1f"
                  "404"),
            other0 + 1);
}

}  // namespace
}  // namespace brivel

namespace brivel {
namespace {

// A live service with one handler thread and no queue: one held pooled
// request saturates the pool. The signature check and "brivel.device.heartbeat"
// run on the I/O thread, "brivel.device.slow" on the pool, where it waits
// until released.
class RunOnTest : public ::testing::Test {
 protected:
  // One handler thread and no queue: a held request saturates the pool.
  explicit RunOnTest(CommServiceOptions options = Options()) : svc_(0, 0, options) {
    // The check passes only for sign=ok. It and the heartbeat are marked kIoThread;
    // "brivel.device.slow" takes the default pool placement.
    svc_.SetRunContextCheck([] { return true; });
    svc_.RegHttpProc(
        "validation",
        [](const HttpRequest& rq, HttpResponse& rs) {
          if (rq.Param("sign") == "ok") return true;
          rs.body = "bad sign";
          return false;
        },
        TAT_DEVICE, TRunOn::kIoThread);
    svc_.RegHttpProc(
        "brivel.device.heartbeat",
        [](const HttpRequest& rq, HttpResponse& rs) {
          rs.body = "beat " + rq.Param("n");
          return true;
        },
        TAT_DEVICE, TRunOn::kIoThread);
    svc_.RegHttpProc(
        "brivel.device.slow",
        [this](const HttpRequest& rq, HttpResponse& rs) {
          // Bumps `held_` so the test knows the pool thread is really busy, then waits for
          // release. The 30-second bound keeps a failing test from hanging forever.
          signal_.Update([&] { ++held_; });
          signal_.WaitFor([&] { return released_; }, std::chrono::seconds(30));
          rs.body = "slow " + rq.Param("n");
          return true;
        },
        TAT_DEVICE);
    svc_.Start();
  }
  // Releases before Stop, because stopping the pool waits for the running slow handler.
  ~RunOnTest() override {
    Release();
    svc_.Stop();
  }
  static CommServiceOptions Options() {
    CommServiceOptions o;
    o.address = "127.0.0.1";
    o.http.max_handler_threads = 1;
    o.http.handler_queue_limit = 0;
    return o;
  }
  static std::string Body(std::string_view method, std::string_view n, std::string_view sign = "ok") {
    return "method=" + std::string(method) + "&n=" + std::string(n) + "&sign=" + std::string(sign);
  }
  // Writes the HTTP/1.1 request by hand so several can go out in one write. Content-Length is the
  // body's size: Body("brivel.device.slow", "0") is "method=brivel.device.slow&n=0&sign=ok", 37
  // bytes.
  static std::string Raw(std::string_view method, std::string_view n) {
    const std::string body = Body(method, n);
    return "POST /device.do HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  void Release() {
    signal_.Update([&] { released_ = true; });
  }

  TCommService svc_;
  Signal signal_;
  int held_ = 0;
  bool released_ = false;
};

TEST_F(RunOnTest, IoThreadMethodsAndSignatureFailuresAnswerWhileThePoolIsSaturated) {
  ASSERT_TRUE(svc_.HttpActive());
  TestClient blocker(svc_.HttpPort());
  blocker.Write(Raw("brivel.device.slow", "0"));
  // Waits until the slow handler is running, so the only pool thread is known to be taken.
  ASSERT_TRUE(signal_.WaitFor([&] { return held_ == 1; }));

  TestClient client(svc_.HttpPort());
  // The heartbeat answers from the I/O thread although the pool is full.
  auto beat = client.Request("POST", "/device.do", Body("brivel.device.heartbeat", "1"));
  EXPECT_EQ(beat.result_int(), 200u);
  EXPECT_EQ(beat.body(), "beat 1");
  // A pooled method with a wrong signature never needs the pool.
  auto refused = client.Request("POST", "/device.do", Body("brivel.device.slow", "2", "wrong"));
  EXPECT_EQ(refused.result_int(), 200u);
  EXPECT_EQ(refused.body(), "bad sign");
  // A correctly signed one does, and finds it full.
  EXPECT_EQ(client.Request("POST", "/device.do", Body("brivel.device.slow", "3")).result_int(), 503u);
  EXPECT_EQ(held_, 1);

  Release();
  // The held request completes normally once released.
  auto slow = blocker.ReadResponse();
  EXPECT_EQ(slow.result_int(), 200u);
  EXPECT_EQ(slow.body(), "slow 0");
}

// Room in the pool: a pooled request that follows another one at once must
// not race the previous one's thread going idle.
class RunOnOrderTest : public RunOnTest {
 protected:
  RunOnOrderTest() : RunOnTest(Roomy()) {}
  // With four threads and a queue of 16, no request is refused, so any wrong answer can only come
  // from ordering.
  static CommServiceOptions Roomy() {
    CommServiceOptions o = Options();
    o.http.max_handler_threads = 4;
    o.http.handler_queue_limit = 16;
    return o;
  }
};

TEST_F(RunOnOrderTest, AnswersOnOneKeepAliveConnectionKeepTheOrderOfTheRequests) {
  // Released up front, so slow requests finish at once and only the order of answers is being
  // tested.
  Release();
  TestClient client(svc_.HttpPort());
  // Pipelined in one write: the next request is read only after the answer
  // to the one before it, wherever that answer was made.
  client.Write(Raw("brivel.device.slow", "1") + Raw("brivel.device.heartbeat", "2") + Raw("brivel.device.slow", "3") +
               Raw("brivel.device.heartbeat", "4") + Raw("brivel.device.heartbeat", "5") +
               Raw("brivel.device.slow", "6"));
  // The answers alternate between pool and I/O-thread handlers, yet must come back in request
  // order.
  for (const char* want : {"slow 1", "beat 2", "slow 3", "beat 4", "beat 5", "slow 6"}) {
    const auto res = client.ReadResponse();
    EXPECT_EQ(res.result_int(), 200u) << want;
    EXPECT_EQ(res.body(), want);
  }
}

}  // namespace
}  // namespace brivel
