#include "endpoints/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "base/metrics.h"
#include "endpoints/test_client.h"

namespace brivel {
namespace {

using testing::ClosedCount;
using testing::Signal;
using testing::TestClient;

// Echoes path and "method"; "/throw" throws; "/block" waits until released.
class HttpServerTest : public ::testing::Test {
 protected:
  void StartServer(HttpServerOptions options = {}) {
    server_ = std::make_unique<HttpServer>(
        [this](const HttpRequest& rq, HttpResponse& rs) {
          // Counted before any path check, so a test can tell whether a request reached the
          // handler at all.
          calls_.fetch_add(1);
          if (rq.Path() == "/throw") throw std::runtime_error("bad handler");
          if (rq.Path() == "/block") {
            signal_.Update([&] { ++blocked_; });
            // Holds a handler thread for up to 30 s, until Release sets released_. blocked_ lets a
            // test wait until that thread is really taken.
            signal_.WaitFor([&] { return released_; }, std::chrono::seconds(30));
          }
          rs.body = rq.Path() + "|" + rq.Param("method");
          if (rq.Path() == "/peer") rs.body = rq.PeerAddress() + (rq.FromLoopback() ? "|loopback" : "|remote");
        },
        options);
    // Port 0 has a free port picked, and Port() reports which one.
    ASSERT_TRUE(server_->Open(0, "127.0.0.1"));
    port_ = server_->Port();
    ASSERT_NE(port_, 0);
  }
  void Release() {
    signal_.Update([&] { released_ = true; });
  }
  void TearDown() override {
    // Release comes first because Close waits for the running handlers, and a "/block" handler
    // would otherwise hold it up for 30 s.
    Release();
    if (server_) server_->Close();
  }

  std::unique_ptr<HttpServer> server_;
  uint16_t port_ = 0;
  std::atomic<int> calls_{0};
  Signal signal_;
  int blocked_ = 0;
  bool released_ = false;
};

TEST_F(HttpServerTest, AnswersSeveralRequestsOnOneKeptAliveConnection) {
  StartServer();
  TestClient client(port_);
  auto r1 = client.Request("GET", "/device.do?method=a");
  EXPECT_EQ(r1.result_int(), 200u);
  EXPECT_EQ(r1.body(), "/device.do|a");
  auto r2 = client.Request("POST", "/gateway.do", "method=b%20c");
  EXPECT_EQ(r2.result_int(), 200u);
  EXPECT_EQ(r2.body(), "/gateway.do|b c");
  EXPECT_TRUE(r2.keep_alive());
}

// Handlers learn where a request came from (the unsigned reload relies on it).
TEST_F(HttpServerTest, RequestsCarryTheirPeer) {
  StartServer();
  TestClient client(port_);
  auto r = client.Request("GET", "/peer");
  EXPECT_EQ(r.body(), "127.0.0.1|loopback");
}

TEST_F(HttpServerTest, RefusesABodyAboveOneMebibyteWith413) {
  StartServer();
  TestClient client(port_);
  // Twice kBodyLimit. The parser fails with body_limit before the handler runs, which is why
  // calls_ stays 0. Lingering drains the unread body, so the client reads the 413 rather than a
  // reset.
  const std::string body(2 * 1048576, 'x');
  client.Write(
      "POST /device.do HTTP/1.1\r\nHost: a\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_EQ(client.ReadResponse().result_int(), 413u);
  EXPECT_EQ(calls_.load(), 0);
}

TEST_F(HttpServerTest, AHugeRequestLineGetsA4xxAndTheServerServesTheNextClient) {
  StartServer();
  {
    TestClient client(port_);
    // 100 KiB is well above the 16384-byte header_limit. Any 4xx is accepted, and the connection
    // must close after it.
    client.Write("GET /" + std::string(100 * 1024, 'a') + " HTTP/1.1\r\nHost: a\r\n\r\n");
    const unsigned status = client.ReadResponse().result_int();
    EXPECT_GE(status, 400u);
    EXPECT_LT(status, 500u);
    EXPECT_TRUE(client.SeesClose());
  }
  TestClient next(port_);
  EXPECT_EQ(next.Request("GET", "/x?method=m").body(), "/x|m");
}

TEST_F(HttpServerTest, AClientThatExpects100ContinueGetsTheGoAheadBeforeItsBody) {
  StartServer();
  TestClient client(port_);
  client.Write(
      "POST /device.do HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 8\r\n\r\n");
  // OnHeader writes the 100 before reading the body because Expect is set and the parser is not
  // yet done.
  EXPECT_EQ(client.ReadResponse().result_int(), 100u);
  client.Write("method=e");
  auto r = client.ReadResponse();
  EXPECT_EQ(r.result_int(), 200u);
  EXPECT_EQ(r.body(), "/device.do|e");
}

TEST_F(HttpServerTest, MalformedRequestGets400) {
  StartServer();
  TestClient client(port_);
  // This is a protocol error other than end_of_stream or partial_message, so it gets 400.
  client.Write("NOT HTTP AT ALL\r\n\r\n");
  EXPECT_EQ(client.ReadResponse().result_int(), 400u);
}

TEST_F(HttpServerTest, AnswersAThrowingHandlerWith500AndKeepsServing) {
  StartServer();
  TestClient client(port_);
  // Guarded turns the exception into 500. keep_alive_ still comes from the request, so the same
  // connection serves "/ok".
  EXPECT_EQ(client.Request("GET", "/throw").result_int(), 500u);
  EXPECT_EQ(client.Request("GET", "/ok").result_int(), 200u);
}

TEST_F(HttpServerTest, AnswersAt503WhenEveryHandlerThreadIsBusyAndTheQueueIsFull) {
  HttpServerOptions options;
  options.max_handler_threads = 1;
  // With one handler thread and no queue, a second request while "/block" runs is refused by
  // TryPost and answered 503 on the I/O thread.
  options.handler_queue_limit = 0;
  StartServer(options);
  TestClient busy(port_);
  busy.Write("GET /block HTTP/1.1\r\nHost: a\r\n\r\n");
  ASSERT_TRUE(signal_.WaitFor([&] { return blocked_ == 1; }));
  TestClient refused(port_);
  EXPECT_EQ(refused.Request("GET", "/x").result_int(), 503u);
  Release();
  EXPECT_EQ(busy.ReadResponse().result_int(), 200u);
}

TEST_F(HttpServerTest, SlowAndHalfClosedClientsDoNotStallOthers) {
  HttpServerOptions options;
  // The slow client's unfinished header only leaves a pending read on that thread, so the thread
  // stays free for the others.
  options.io_threads = 1;  // even with a single I/O thread
  StartServer(options);
  TestClient slow(port_);
  slow.Write("GET /slow HTTP/1.1\r\nHost:");  // never finishes its header
  TestClient half(port_);
  half.Write("GET /half?method=h HTTP/1.1\r\nHost: a\r\n\r\n");
  // After the answer, the next read sees the end of stream and CloseNow runs; that close is what
  // SeesClose observes.
  half.ShutdownSend();
  auto r = half.ReadResponse();
  EXPECT_EQ(r.result_int(), 200u);
  EXPECT_EQ(r.body(), "/half|h");
  EXPECT_TRUE(half.SeesClose());
  TestClient other(port_);
  EXPECT_EQ(other.Request("GET", "/other").result_int(), 200u);
}

TEST_F(HttpServerTest, CloseDisconnectsClientsAndAPortInUseDoesNotOpen) {
  StartServer();
  HttpServer second([](const HttpRequest&, HttpResponse&) {});
  // Binding fails while the first server holds the port. Impl is never stored, so Active stays
  // false.
  EXPECT_FALSE(second.Open(port_, "127.0.0.1"));
  EXPECT_FALSE(second.Active());

  TestClient client(port_);
  EXPECT_EQ(client.Request("GET", "/a").result_int(), 200u);
  server_->Close();
  EXPECT_FALSE(server_->Active());
  EXPECT_TRUE(client.SeesClose());
}

TEST_F(HttpServerTest, IdleKeepAliveConnectionIsClosedAfterItsTimeout) {
  HttpServerOptions options;
  // ArmIdle's timer closes the connection 50 ms after the keep-alive wait begins.
  options.idle_timeout = std::chrono::milliseconds(50);
  StartServer(options);
  TestClient client(port_);
  EXPECT_EQ(client.Request("GET", "/a").result_int(), 200u);
  EXPECT_TRUE(client.SeesClose());  // well before the client's own 10 s read timeout
}

TEST_F(HttpServerTest, OneAddressCannotTakeEverySlot) {
  HttpServerOptions options;
  options.name = "HttpPerAddrTest";
  options.max_per_address = 2;
  StartServer(options);
  TestClient a1(port_, "127.0.0.1"), a2(port_, "127.0.0.1");
  EXPECT_EQ(a1.Request("GET", "/a").result_int(), 200u);
  EXPECT_EQ(a2.Request("GET", "/a").result_int(), 200u);
  TestClient a3(port_, "127.0.0.1");
  EXPECT_TRUE(a3.SeesClose());
  TestClient b(port_, "127.0.0.2");
  auto r = b.Request("GET", "/peer");
  EXPECT_EQ(r.result_int(), 200u);
  EXPECT_EQ(r.body(), "127.0.0.2|loopback");
  EXPECT_EQ(server_->RefusedPerAddress(), 1u);
  EXPECT_EQ(ClosedCount("HttpPerAddrTest", "per_address"), 1u);
  EXPECT_EQ(a1.Request("GET", "/again").result_int(), 200u);  // the admitted ones are served on
}

TEST(KeepAliveIdleTimeoutTest, ShortensTheWaitAboveTheBusyShareOfTheCap) {
  using std::chrono::milliseconds;
  struct Case {
    size_t max_connections, open;
    milliseconds idle, busy_idle, want;
  };
  // Busy means open * 100 > max_connections * busy_percent. For 4096 that is 307200: 3072 gives
  // 307200 (not above it), while 3073 gives 307300. For 4 the threshold is 300: 3 gives 300, and 4
  // gives 400. The result is the minimum of the two waits.
  const Case cases[] = {
      {4096, 3072, milliseconds(60000), milliseconds(5000), milliseconds(60000)},  // 75 %: not yet
      {4096, 3073, milliseconds(60000), milliseconds(5000), milliseconds(5000)},
      {4, 3, milliseconds(60000), milliseconds(5000), milliseconds(60000)},
      {4, 4, milliseconds(60000), milliseconds(5000), milliseconds(5000)},
      {4, 4, milliseconds(1000), milliseconds(5000), milliseconds(1000)},  // never longer than the normal wait
  };
  for (const Case& c : cases) {
    HttpServerOptions o;
    o.max_connections = c.max_connections;
    o.idle_timeout = c.idle;
    o.busy_idle_timeout = c.busy_idle;
    EXPECT_EQ(KeepAliveIdleTimeout(o, c.open), c.want) << c.open << " of " << c.max_connections;
  }
}

// The normal idle time is a minute; near the cap the waits already running
// end after busy_idle_timeout, so the client sees the close well within its
// own 10 s read timeout.
TEST_F(HttpServerTest, NearTheCapIdleKeepAliveConnectionsAreClosedSooner) {
  HttpServerOptions options;
  options.name = "HttpBusyTest";
  // Three connections give 300, which is not busy, so a, b and c wait a minute. When d is
  // accepted, open becomes 4 (400 > 300), so the sweep tightens their running waits to 100 ms, and
  // d's own wait is 100 ms too.
  options.max_connections = 4;  // near the cap: all 4 open
  options.busy_idle_timeout = std::chrono::milliseconds(100);
  StartServer(options);
  TestClient a(port_), b(port_), c(port_);
  for (TestClient* client : {&a, &b, &c}) EXPECT_EQ(client->Request("GET", "/a").result_int(), 200u);
  TestClient d(port_);
  EXPECT_TRUE(a.SeesClose());
  EXPECT_TRUE(d.SeesClose());
  EXPECT_GE(ClosedCount("HttpBusyTest", "busy_idle"), 2u);
}

}  // namespace
}  // namespace brivel
