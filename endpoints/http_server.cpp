#include "endpoints/http_server.h"

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <exception>
#include <future>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/log.h"
#include "base/metrics.h"
#include "endpoints/address_limit.h"
#include "endpoints/handler_pool.h"
#include "endpoints/listener.h"

namespace brivel {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// First read of a request: small, most requests fit.
constexpr size_t kReadChunk = 4096;
// After an error answer the rest of the request is read and dropped, so the
// client sees the answer instead of a reset; bounded in time and bytes.
constexpr std::chrono::seconds kLingerTimeout{5};
constexpr size_t kLingerLimit = 8 * 1048576;
// How long Close waits for sessions to wind down before stopping the I/O threads.
constexpr std::chrono::seconds kCloseDrainTimeout{5};
// Near the cap, the running keep-alive waits are shortened at most this often.
constexpr std::chrono::seconds kBusySweepInterval{1};

class HttpSession;

// Shared by the server and its sessions; a session keeps it alive until it ends.
struct HttpCore {
  HttpCore(HttpFront f, const HttpServerOptions& o)
      : front(std::move(f)),
        options(o),
        pool(o.name, o.max_handler_threads, o.handler_queue_limit, "http-handler"),
        per_address(o.name, o.max_per_address, GSysLog()) {}

  // Runs `step` (the front or the pooled rest); an exception is logged and answered 500.
  template <typename Step>
  void Guarded(HttpResponse& response, Step&& step) const {
    try {
      step();
    } catch (const std::exception& e) {
      GSysLog().AddLog(llError, options.name + " Err - " + e.what());
      response = HttpResponse::Error(500);
    } catch (...) {
      GSysLog().AddLog(llError, options.name + " Err - unknown exception");
      response = HttpResponse::Error(500);
    }
  }

  const HttpFront front;
  const HttpServerOptions options;
  HandlerPool pool;
  endpoints::AddressLimit per_address;
  std::atomic<size_t> open{0};  // sessions.size(), readable without mu

  std::mutex mu;
  std::condition_variable cv;  // signalled when a session ends
  // Guarded by mu.
  std::unordered_map<uint64_t, std::weak_ptr<HttpSession>> sessions;
  uint64_t next_id = 1;
  std::chrono::steady_clock::time_point last_sweep{};
};

bool IsHttpProtocolError(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_method).category();
}

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  // `address`: the peer's AddressKey, held in core->per_address (empty: not held).
  HttpSession(tcp::socket&& socket, std::shared_ptr<HttpCore> core, uint64_t id, std::string address)
      : stream_(std::move(socket)),
        executor_(stream_.get_executor()),
        idle_timer_(executor_),
        core_(std::move(core)),
        id_(id),
        address_(std::move(address)) {}

  ~HttpSession() {
    if (!address_.empty()) core_->per_address.Release(address_);
    {
      std::lock_guard lock(core_->mu);
      core_->sessions.erase(id_);
      core_->open = core_->sessions.size();
    }
    core_->cv.notify_all();
  }

  void Start() {
    net::dispatch(executor_, [self = shared_from_this()] { self->WaitForRequest(); });
  }

  // Any thread.
  void Disconnect() {
    net::dispatch(executor_, [self = shared_from_this()] { self->CloseNow(); });
  }

  // Any thread: the server is near its cap; a wait for the next request
  // ends busy_idle_timeout after it began.
  void Tighten() {
    net::dispatch(executor_, [self = shared_from_this()] {
      if (!self->idle_waiting_ || self->closed_) return;
      const auto deadline = self->idle_since_ + self->core_->options.busy_idle_timeout;
      if (deadline < self->idle_timer_.expiry()) self->ArmIdle(deadline, true);
    });
  }

 private:
  // The wait for a request's first byte has a timer of its own (not the
  // stream's), so that it can be shortened while it runs.
  void WaitForRequest() {
    if (closed_) return;
    if (buffer_.size() > 0) return ReadRequest();  // pipelined bytes already here
    stream_.expires_never();
    idle_since_ = std::chrono::steady_clock::now();
    idle_waiting_ = true;
    const auto& o = core_->options;
    const auto timeout = KeepAliveIdleTimeout(o, core_->open.load());
    ArmIdle(idle_since_ + timeout, timeout < o.idle_timeout);
    stream_.async_read_some(buffer_.prepare(kReadChunk), [self = shared_from_this()](beast::error_code ec, size_t n) {
      self->idle_waiting_ = false;
      self->idle_timer_.cancel();
      if (ec) return self->CloseNow();
      self->buffer_.commit(n);
      self->ReadRequest();
    });
  }

  void ArmIdle(std::chrono::steady_clock::time_point deadline, bool busy) {
    const uint64_t gen = ++idle_gen_;
    idle_timer_.expires_at(deadline);
    idle_timer_.async_wait([self = shared_from_this(), gen, busy](beast::error_code ec) {
      // A cancelled wait may still arrive with success: the generation tells.
      if (ec || gen != self->idle_gen_ || !self->idle_waiting_) return;
      if (busy) metrics::CountConnectionClosed(self->core_->options.name, "busy_idle");
      self->CloseNow();
    });
  }

  void ReadRequest() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(core_->options.header_limit));
    parser_->body_limit(core_->options.body_limit);
    stream_.expires_after(core_->options.request_timeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHeader(ec); });
  }

  // Clients that ask before sending a body (.NET does by default) would
  // otherwise wait a second or more for a go-ahead that never comes.
  void OnHeader(beast::error_code ec) {
    if (ec) return OnRead(ec);
    const auto& header = parser_->get();
    if (parser_->is_done() || !beast::iequals(header[http::field::expect], "100-continue")) return ReadBody();
    continue_ = {http::status::continue_, header.version()};
    http::async_write(stream_, continue_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->CloseNow();
      self->ReadBody();
    });
  }

  void ReadBody() {
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
    if (ec) {
      if (ec == http::error::header_limit) return WriteAndLinger(431);
      if (ec == http::error::body_limit) return WriteAndLinger(413);
      if (ec != http::error::end_of_stream && ec != http::error::partial_message && IsHttpProtocolError(ec)) {
        return WriteAndLinger(400);
      }
      return CloseNow();  // end of stream, timeout, reset
    }
    stream_.expires_never();
    auto& msg = parser_->get();
    HttpHeaders headers;
    headers.reserve(8);
    for (const auto& field : msg) headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    keep_alive_ = msg.keep_alive();
    version_ = msg.version();
    HttpRequest request(std::string(msg.method_string()), msg.target(), std::move(msg.body()), std::move(headers));
    SetPeerOf(request);
    parser_.reset();

    HttpResponse response;
    HttpHandler rest;
    core_->Guarded(response, [&] { rest = core_->front(request, response); });
    if (!rest) return Write(std::move(response), false);
    // The connection reads nothing more until this answer is written.
    const bool posted = core_->pool.TryPost([self = shared_from_this(), request = std::move(request),
                                             response = std::move(response), rest = std::move(rest)]() mutable {
      self->core_->Guarded(response, [&] { rest(request, response); });
      net::post(self->executor_,
                [self, response = std::move(response)]() mutable { self->Write(std::move(response), false); });
    });
    if (!posted) Write(HttpResponse::Error(503), false);
  }

  // The peer is asked for once per connection, not once per request.
  void SetPeerOf(HttpRequest& request) {
    if (!peer_known_) {
      beast::error_code ec;
      const auto peer = stream_.socket().remote_endpoint(ec);
      if (ec) return;
      net::ip::address address = peer.address();
      if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        address = net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
      }
      peer_ = address.to_string();
      peer_loopback_ = address.is_loopback();
      peer_known_ = true;
    }
    request.SetPeer(peer_, peer_loopback_);
  }

  void WriteAndLinger(int status) {
    keep_alive_ = false;
    Write(HttpResponse::Error(status), true);
  }

  void Write(HttpResponse response, bool linger) {
    if (closed_) return;
    res_ = {};
    res_.version(version_);
    res_.result(static_cast<unsigned>(response.status));
    res_.set(http::field::content_type, response.content_type);
    for (const auto& [name, value] : response.headers) res_.set(name, value);
    res_.body() = std::move(response.body);
    res_.keep_alive(keep_alive_);
    res_.prepare_payload();
    stream_.expires_after(core_->options.write_timeout);
    http::async_write(stream_, res_, [self = shared_from_this(), linger](beast::error_code ec, size_t) {
      if (ec) return self->CloseNow();
      if (linger) return self->Linger();
      if (!self->res_.keep_alive()) return self->ShutdownSend();
      self->WaitForRequest();
    });
  }

  // Graceful end: the client reads our answer, then sees the end of stream.
  void ShutdownSend() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    CloseNow();
  }

  void Linger() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.expires_after(kLingerTimeout);
    buffer_.clear();
    DrainSome();
  }

  void DrainSome() {
    stream_.async_read_some(buffer_.prepare(kReadChunk * 16),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                              self->drained_ += n;
                              self->buffer_.clear();
                              if (ec || self->drained_ > kLingerLimit) return self->CloseNow();
                              self->DrainSome();
                            });
  }

  void CloseNow() {
    if (closed_) return;
    closed_ = true;
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
    idle_timer_.cancel();
  }

  beast::tcp_stream stream_;
  const net::any_io_executor executor_;  // the session's I/O thread; usable from any thread
  net::steady_timer idle_timer_;
  const std::shared_ptr<HttpCore> core_;
  const uint64_t id_;
  const std::string address_;

  // Touched on the session's I/O thread only.
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> res_;
  http::response<http::empty_body> continue_;
  bool keep_alive_ = true;
  unsigned version_ = 11;
  size_t drained_ = 0;
  bool closed_ = false;
  bool idle_waiting_ = false;
  bool peer_known_ = false;
  bool peer_loopback_ = false;
  std::string peer_;
  std::chrono::steady_clock::time_point idle_since_{};
  uint64_t idle_gen_ = 0;
};

std::vector<std::shared_ptr<HttpSession>> LiveSessions(HttpCore& core) {
  std::vector<std::shared_ptr<HttpSession>> live;
  std::lock_guard lock(core.mu);
  live.reserve(core.sessions.size());
  for (auto& [id, weak] : core.sessions) {
    if (auto s = weak.lock()) live.push_back(std::move(s));
  }
  return live;
}

void DisconnectSessions(HttpCore& core) {
  for (auto& s : LiveSessions(core)) s->Disconnect();
}

}  // namespace

std::chrono::milliseconds KeepAliveIdleTimeout(const HttpServerOptions& options, size_t open) {
  const bool busy = open * 100 > options.max_connections * options.busy_percent;
  return busy ? std::min(options.idle_timeout, options.busy_idle_timeout) : options.idle_timeout;
}

struct HttpServer::Impl {
  Impl(const HttpFront& front, const HttpServerOptions& options)
      : core(std::make_shared<HttpCore>(front, options)), io(options.io_threads), acceptor(io.First()) {}

  void Accept() {
    acceptor.async_accept(io.Next(), [this](beast::error_code ec, tcp::socket socket) {
      if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
      if (!ec) {
        accept_backoff_ms = 0;
        Admit(std::move(socket));
        Accept();
        return;
      }
      accept_backoff_ms = endpoints::NextAcceptBackoffMs(accept_backoff_ms);
      accept_timer.expires_after(std::chrono::milliseconds(accept_backoff_ms));
      accept_timer.async_wait([this](beast::error_code wait_ec) {
        if (!wait_ec && acceptor.is_open()) Accept();
      });
    });
  }

  void Admit(tcp::socket socket) {
    beast::error_code ec;
    const auto peer = socket.remote_endpoint(ec);
    // A peer gone before we asked is not counted; its session ends at the first read.
    std::string address = ec ? std::string() : endpoints::AddressKey(peer.address());
    std::shared_ptr<HttpSession> session;
    bool sweep = false;
    {
      std::lock_guard lock(core->mu);
      const bool full = core->sessions.size() >= core->options.max_connections;
      if (full) metrics::CountConnectionClosed(core->options.name, "cap");
      if (full || (!address.empty() && !core->per_address.TryAcquire(address))) {
        beast::error_code ignored;
        socket.close(ignored);
        return;
      }
      const uint64_t id = core->next_id++;
      session = std::make_shared<HttpSession>(std::move(socket), core, id, std::move(address));
      core->sessions.emplace(id, session);
      core->open = core->sessions.size();
      const auto now = std::chrono::steady_clock::now();
      if (KeepAliveIdleTimeout(core->options, core->open) < core->options.idle_timeout &&
          now - core->last_sweep >= kBusySweepInterval) {
        core->last_sweep = now;
        sweep = true;
      }
    }
    session->Start();
    if (sweep) {
      for (auto& s : LiveSessions(*core)) s->Tighten();
    }
  }

  std::shared_ptr<HttpCore> core;
  endpoints::IoThreads io;  // declared before everything that uses it
  tcp::acceptor acceptor;
  net::steady_timer accept_timer{acceptor.get_executor()};
  int64_t accept_backoff_ms = 0;  // on the acceptor's thread
  uint16_t port = 0;
};

HttpServer::HttpServer(HttpHandler handler, HttpServerOptions options)
    : front_([handler = std::move(handler)](const HttpRequest&, HttpResponse&) { return handler; }),
      options_(std::move(options)) {}

HttpServer::HttpServer(HttpFront front, HttpServerOptions options)
    : front_(std::move(front)), options_(std::move(options)) {}

HttpServer::~HttpServer() { Close(); }

bool HttpServer::Open(uint16_t port, const std::string& address, std::string* reason) {
  std::lock_guard lock(mu_);
  if (impl_) return true;
  auto impl = std::make_unique<Impl>(front_, options_);
  if (!endpoints::OpenAcceptor(impl->acceptor, address, port, reason)) return false;
  beast::error_code ec;
  impl->port = impl->acceptor.local_endpoint(ec).port();
  impl->Accept();
  impl->io.Start(options_.name, "http-io");
  impl_ = std::move(impl);
  return true;
}

bool HttpServer::Active() const {
  std::lock_guard lock(mu_);
  return impl_ != nullptr;
}

uint16_t HttpServer::Port() const {
  std::lock_guard lock(mu_);
  return impl_ ? impl_->port : 0;
}

void HttpServer::DisconnectAll() {
  std::shared_ptr<HttpCore> core;
  {
    std::lock_guard lock(mu_);
    if (!impl_) return;
    core = impl_->core;
  }
  DisconnectSessions(*core);
}

size_t HttpServer::ConnectionCount() const {
  std::lock_guard lock(mu_);
  return impl_ ? impl_->core->open.load() : 0;
}

uint64_t HttpServer::RefusedPerAddress() const {
  std::lock_guard lock(mu_);
  return impl_ ? impl_->core->per_address.Refused() : 0;
}

void HttpServer::Close() {
  std::unique_ptr<Impl> impl;
  {
    std::lock_guard lock(mu_);
    impl = std::move(impl_);
  }
  if (!impl) return;
  std::promise<void> closed;
  net::dispatch(impl->acceptor.get_executor(), [&] {
    beast::error_code ignored;
    impl->acceptor.close(ignored);
    closed.set_value();
  });
  closed.get_future().wait();
  DisconnectSessions(*impl->core);
  impl->core->pool.Stop();
  {
    // Sessions end once their closed sockets report back; a session stuck
    // past the deadline is freed with the I/O context below.
    std::unique_lock lock(impl->core->mu);
    impl->core->cv.wait_for(lock, kCloseDrainTimeout, [&] { return impl->core->sessions.empty(); });
  }
  impl->io.Stop();
}

}  // namespace brivel
