// Blocking loopback clients for the endpoint tests. Every socket gets a
// receive timeout, so a server fault fails a test instead of hanging it.
// Also what both servers' tests wait on and count (Signal, ClosedCount).
#pragma once

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "base/metrics.h"

namespace brivel::testing {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

class TestClient {
 public:
  // `from`: the local address to connect from (any loopback address,
  // "127.0.0.2", makes a second source); empty lets the system choose.
  explicit TestClient(uint16_t port, const std::string& from = "") : socket_(ioc_) {
    if (!from.empty()) {
      socket_.open(tcp::v4());
      socket_.bind(tcp::endpoint(net::ip::make_address(from), 0));
    }
    socket_.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    timeval tv{10, 0};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }

  void Write(const std::string& bytes) { net::write(socket_, net::buffer(bytes)); }
  void ShutdownSend() { socket_.shutdown(tcp::socket::shutdown_send); }

  // One HTTP answer; status 0 when the connection ended first.
  http::response<http::string_body> ReadResponse() {
    http::response<http::string_body> res;
    boost::beast::error_code ec;
    http::read(socket_, buffer_, res, ec);
    if (ec) res.result(0u);
    return res;
  }

  http::response<http::string_body> Request(const std::string& method, const std::string& target,
                                            const std::string& body = "", bool keep_alive = true) {
    http::request<http::string_body> req{http::string_to_verb(method), target, 11};
    req.set(http::field::host, "127.0.0.1");
    if (!body.empty()) req.set(http::field::content_type, "application/x-www-form-urlencoded");
    req.body() = body;
    req.keep_alive(keep_alive);
    req.prepare_payload();
    http::write(socket_, req);
    return ReadResponse();
  }

  // Reads exactly n bytes; fewer when the peer closes first.
  std::string ReadExactly(size_t n) {
    std::string out(n, '\0');
    boost::system::error_code ec;
    const size_t got = net::read(socket_, net::buffer(out), ec);
    out.resize(got);
    return out;
  }

  // True when the server closed the connection (end of stream or reset).
  bool SeesClose() {
    char c;
    boost::system::error_code ec;
    socket_.read_some(net::buffer(&c, 1), ec);
    return ec == net::error::eof || ec == net::error::connection_reset;
  }

 private:
  net::io_context ioc_;
  tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

// Waits on a condition with a deadline instead of sleeping.
class Signal {
 public:
  template <class F>
  void Update(F&& f) {
    {
      std::lock_guard lock(mu_);
      f();
    }
    cv_.notify_all();
  }
  template <class Pred>
  bool WaitFor(Pred&& pred, std::chrono::seconds deadline = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, deadline, pred);
  }
  std::mutex& mu() { return mu_; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
};

// Connections `server` closed for `reason` so far (the closed-connections metric).
inline uint64_t ClosedCount(const std::string& server, const std::string& reason) {
  uint64_t n = 0;
  metrics::Metrics().connections_closed.ForEach([&](std::string_view key, uint64_t v) {
    if (key == server + '\x1f' + reason) n = v;
  });
  return n;
}

}  // namespace brivel::testing
