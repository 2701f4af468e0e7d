// HttpServer: an HTTP/1.1 server (keep-alive) whose requests are answered on
// the I/O thread when that is all they need, and otherwise on a bounded
// HandlerPool, so that a handler that blocks never holds up an I/O thread.
//
// Each connection is a session on one of the I/O threads (IoThreads, in
// turn): it reads one request (the header and body within `request_timeout`,
// the first byte of a keep-alive request within `idle_timeout`), runs the
// front handler on its thread, hands the work the front leaves (if any) to
// the pool and writes the answer back on its thread. The next request of the connection is read only after that
// answer is written, so answers keep the order of the requests whichever
// thread made them. A body above `body_limit` is answered 413, a request
// line plus header above `header_limit` 431, a malformed request 400; each of
// these closes the connection after the answer. When the pool refuses the
// request (all threads busy, queue full) the answer is 503 at once.
// Connections above `max_connections`, and those from an address that
// already holds `max_per_address` (AddressLimit: counted, logged once a
// minute per address), are closed as soon as they are accepted. Near the cap
// (more than `busy_percent` of max_connections open) a connection waiting for
// its next request is closed `busy_idle_timeout` after its wait began instead
// of `idle_timeout`: idle keep-alive connections give their slots to clients
// with work to do (KeepAliveIdleTimeout). At the accept that finds the server
// near its cap, the waits already running are shortened as well (at most once
// a second, so a flood of accepts does not walk the sessions every time).
// A slow or half-closed client only ever holds its own session.
//
// Thread safety: Open, DisconnectAll, Close and the getters may be called
// from any thread except the server's own I/O and handler threads.
// The front runs concurrently on the `io_threads` I/O threads (one request of
// a connection at a time, always on the same thread); the work it leaves runs concurrently on up to
// `max_handler_threads` threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "endpoints/http_types.h"

namespace brivel {

struct HttpServerOptions {
  static constexpr size_t kBodyLimit = 1048576;               // 1 MiB
  static constexpr size_t kHeaderLimit = 16384;               // request line and header fields
  static constexpr std::chrono::seconds kRequestTimeout{30};  // header and body of one request
  static constexpr std::chrono::seconds kIdleTimeout{60};     // wait for the next keep-alive request
  static constexpr std::chrono::seconds kWriteTimeout{30};
  static constexpr size_t kMaxPerAddress = 1024;              // see endpoints/address_limit.h
  static constexpr size_t kBusyPercent = 75;                  // of max_connections
  static constexpr std::chrono::seconds kBusyIdleTimeout{5};  // a keep-alive wait near the cap

  std::string name = "HttpSVR";
  size_t io_threads = 2;
  size_t max_handler_threads = 64;
  size_t handler_queue_limit = 1024;  // requests waiting for a handler thread
  size_t max_connections = 4096;
  size_t max_per_address = kMaxPerAddress;  // 0: no limit
  size_t busy_percent = kBusyPercent;
  size_t body_limit = kBodyLimit;
  size_t header_limit = kHeaderLimit;
  std::chrono::milliseconds request_timeout = kRequestTimeout;
  std::chrono::milliseconds idle_timeout = kIdleTimeout;
  std::chrono::milliseconds write_timeout = kWriteTimeout;
  std::chrono::milliseconds busy_idle_timeout = kBusyIdleTimeout;
};

// How long a connection may wait for its next request while `open`
// connections are open: idle_timeout, or the shorter busy_idle_timeout while
// more than busy_percent of max_connections are open.
std::chrono::milliseconds KeepAliveIdleTimeout(const HttpServerOptions& options, size_t open);

// Fills the response for the request. An exception it lets through is
// answered 500.
using HttpHandler = std::function<void(const HttpRequest&, HttpResponse&)>;
// Runs on the I/O thread and must not block (no database, no network, no lock
// that is held across either). Either answers the request itself (fills the
// response, returns an empty handler) or returns the handler that finishes it
// on a handler thread, with the response as the front left it. An exception
// it lets through is answered 500.
using HttpFront = std::function<HttpHandler(const HttpRequest&, HttpResponse&)>;

class HttpServer {
 public:
  // Every request runs `handler` on the handler pool.
  HttpServer(HttpHandler handler, HttpServerOptions options = {});
  // Every request runs `front` on its I/O thread first (above).
  HttpServer(HttpFront front, HttpServerOptions options);
  ~HttpServer();  // Close()
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on address:port (port 0 picks a free one). False when the port
  // cannot be bound (for example when it is in use); true when already open.
  // False when the port cannot be opened, with the reason in `reason` when given.
  bool Open(uint16_t port, const std::string& address = "0.0.0.0", std::string* reason = nullptr);
  bool Active() const;
  // The port listened on, 0 when closed.
  uint16_t Port() const;
  // Closes every client connection; the server keeps listening.
  void DisconnectAll();
  // Connections open now; connections refused so far because their address held max_per_address.
  size_t ConnectionCount() const;
  uint64_t RefusedPerAddress() const;
  // Stops listening, closes every connection, drops requests still waiting
  // for a handler thread and waits for the running handlers.
  void Close();

  const HttpServerOptions& options() const { return options_; }

 private:
  struct Impl;
  const HttpFront front_;
  const HttpServerOptions options_;
  std::unique_ptr<Impl> impl_;  // non-null while open
  mutable std::mutex mu_;       // guards impl_ against concurrent Open/Close
};

}  // namespace brivel
