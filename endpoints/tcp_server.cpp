/*
 * Runs a TCP server in which each accepted socket becomes a TcpConnection tied to one I/O thread,
 * while the application callbacks run on a HandlerPool. TcpCore holds the callbacks, the pool, the
 * per-address limit and the handle map, and is shared by the server and each connection so it
 * outlives Close. Admit registers a connection and counts it live; OnStart then asks on_accept on
 * the pool, and reads loop, each receive handed to the pool with the next read started only after
 * it returns. EndConnection closes and unregisters, runs on_dis_accept, and Finish lowers live.
 * Close stops accepting, disconnects all, waits up to close_drain_timeout for live to reach zero,
 * then stops the pool and the I/O threads.
 */
#include "endpoints/tcp_server.h"

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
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

namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

class TcpConnection;

// Shared by the server and its connections; a connection keeps it alive until it ends.
struct TcpCore {
  TcpCore(const TcpServerOptions& o, TOnRecvBuffer recv, TOnRecvInline recv_inline, TOnAccept accept, TOnDisAccept dis,
          std::shared_ptr<std::atomic<LinkHandle>> handles)
      : options(o),
        on_recv(std::move(recv)),
        on_recv_inline(std::move(recv_inline)),
        on_accept(std::move(accept)),
        on_dis_accept(std::move(dis)),
        pool(o.name, o.max_handler_threads, o.handler_queue_limit, "tcp-handler"),
        next_handle(std::move(handles)),
        per_address(o.name, o.max_per_address, GDeviceLog()) {}

  // Handles come from the shared counter; 0 and kSerialLinkHandle are skipped, also after the
  // counter wraps round.
  LinkHandle NewHandle() {
    for (;;) {
      const LinkHandle h = next_handle->fetch_add(1);
      if (h != 0 && h != kSerialLinkHandle) return h;
    }
  }

  const TcpServerOptions options;
  const TOnRecvBuffer on_recv;
  const TOnRecvInline on_recv_inline;
  const TOnAccept on_accept;
  const TOnDisAccept on_dis_accept;
  HandlerPool pool;
  const std::shared_ptr<std::atomic<LinkHandle>> next_handle;
  endpoints::AddressLimit per_address;
  // Set first by Close, so connections end instead of reading, and RunOnPool stops retrying.
  std::atomic<bool> stopping{false};

  std::mutex mu;
  std::condition_variable cv;  // signalled when a connection ends
  // Guarded by mu: open connections (accepted, socket not yet closed by us or the peer).
  std::unordered_map<LinkHandle, std::weak_ptr<TcpConnection>> connections;
  // Guarded by mu: connections whose last event (TOnDisAccept or refusal) has not yet run.
  size_t live = 0;
};

class TcpConnection : public std::enable_shared_from_this<TcpConnection> {
 public:
  // `address`: the peer's AddressKey, held in core->per_address (empty: not held).
  TcpConnection(tcp::socket&& socket, std::shared_ptr<TcpCore> core, LinkHandle handle, std::string address)
      : socket_(std::move(socket)),
        executor_(socket_.get_executor()),
        idle_timer_(executor_),
        retry_timer_(executor_),
        handshake_timer_(executor_),
        core_(std::move(core)),
        handle_(handle),
        address_(std::move(address)),
        read_buf_(core_->options.read_chunk) {}

  void Start() {
    // dispatch runs OnStart on the connection's own I/O thread, even though Admit ran on the
    // acceptor's.
    net::dispatch(executor_, [self = shared_from_this()] { self->OnStart(); });
  }

  // Any thread.
  void Send(std::string bytes) {
    // The bytes move into the handler; writes_ and queued_bytes_ are only changed on the I/O
    // thread.
    net::post(executor_,
              [self = shared_from_this(), bytes = std::move(bytes)]() mutable { self->QueueWrite(std::move(bytes)); });
  }

  // Any thread.
  void Disconnect() {
    net::dispatch(executor_, [self = shared_from_this()] { self->CloseSocket(); });
  }

  // Any thread.
  void MarkHandshaken() {
    // exchange lets only the first call post the cancel; the flag is set at once, so a timer
    // completion already queued sees it.
    if (handshaken_.exchange(true)) return;
    net::post(executor_, [self = shared_from_this()] { self->handshake_timer_.cancel(); });
  }

 private:
  void OnStart() {
    error_code ec;
    const auto peer = socket_.remote_endpoint(ec);
    std::string addr = ec ? std::string() : peer.address().to_string();
    const uint16_t port = ec ? 0 : peer.port();
    // Option failures are ignored; ec is reused and not checked.
    socket_.set_option(tcp::no_delay(true), ec);
    socket_.set_option(net::socket_base::keep_alive(true), ec);
    // A zero or negative timeout turns the handshake check off.
    if (core_->options.handshake_timeout.count() > 0) StartHandshakeTimer();
    auto self = shared_from_this();
    // on_accept runs on the pool and AfterAccept runs back on this I/O thread; allow starts true,
    // so without an on_accept callback every connection is admitted.
    RunOnPool(
        [self, addr = std::move(addr), port] {
          bool allow = true;
          if (self->core_->on_accept) self->core_->on_accept(self->handle_, addr, port, allow);
          self->allowed_ = allow;  // read on the I/O thread after the post below
        },
        [self] { self->AfterAccept(); });
  }

  // From the accept on, so a peer cannot stretch the time by sending bytes.
  void StartHandshakeTimer() {
    handshake_timer_.expires_after(core_->options.handshake_timeout);
    handshake_timer_.async_wait([self = shared_from_this()](error_code ec) {
      // A cancelled wait may still arrive with success: the flag tells.
      if (ec || self->handshaken_ || self->socket_closed_) return;
      const auto& o = self->core_->options;
      metrics::CountConnectionClosed(o.name, "handshake");
      GDeviceLog().AddLog(llDebug, o.name + ": connection [SocketHandle:" + std::to_string(self->handle_) + "] from " +
                                       (self->address_.empty() ? std::string("?") : self->address_) +
                                       " closed: no handshake within " + std::to_string(o.handshake_timeout.count()) +
                                       " ms");
      self->CloseSocket();
    });
  }

  void AfterAccept() {
    // A refused connection bypasses EndConnection, so on_dis_accept never runs for it, but Finish
    // still lowers live.
    if (!allowed_) {
      CloseSocket();
      Unregister();
      Finish();
      return;
    }
    // Close has begun: end at once instead of starting a read.
    if (core_->stopping) return EndConnection();
    Read();
  }

  void Read() {
    if (socket_closed_) return EndConnection();
    // Each read gets a new generation, so an idle timer from an earlier read that fires late
    // cannot close this one.
    const uint64_t gen = ++read_gen_;
    reading_ = true;
    // The idle timeout restarts on each read, so only received data keeps a connection open;
    // writes do not.
    idle_timer_.expires_after(core_->options.idle_timeout);
    idle_timer_.async_wait([self = shared_from_this(), gen](error_code ec) {
      // A cancelled wait may still arrive with success: the generation tells.
      if (ec || gen != self->read_gen_ || !self->reading_) return;
      self->CloseSocket();
    });
    socket_.async_read_some(net::buffer(read_buf_), [self = shared_from_this()](error_code ec, size_t n) {
      self->reading_ = false;
      self->idle_timer_.cancel();
      // Any error, including the one a pending read gets after CloseSocket, or a zero-byte read
      // ends the connection; this is how closing reaches EndConnection.
      if (ec || n == 0) return self->EndConnection();
      // With an inline receiver set, on_recv is not called.
      if (self->core_->on_recv_inline) return self->RecvInline(n);
      // read_buf_ is not read into again before the callback has returned.
      self->RunOnPool(
          [self, n] {
            if (self->core_->on_recv) self->core_->on_recv(self->handle_, self->read_buf_.data(), n, 0);
          },
          [self] { self->Read(); });
    });
  }

  // The inline receive on this I/O thread; what it leaves runs on the pool
  // before the next read.
  void RecvInline(size_t n) {
    TRecvRest rest;
    try {
      rest = core_->on_recv_inline(handle_, read_buf_.data(), n);
    } catch (const std::exception& e) {
      GDeviceLog().AddLog(llError, core_->options.name + " Err - " + e.what());
    } catch (...) {
      GDeviceLog().AddLog(llError, core_->options.name + " Err - unknown exception");
    }
    // An exception leaves rest empty, so reading simply continues.
    if (!rest) return Read();
    RunOnPool(std::move(rest), [self = shared_from_this()] { self->Read(); });
  }

  // Runs `work` on the handler pool, then `then` on this I/O thread. While the
  // pool is full the connection waits here, reading nothing.
  void RunOnPool(std::function<void()> work, std::function<void()> then) {
    auto self = shared_from_this();
    // The job holds self so the connection outlives it; then is posted back even when work threw.
    const bool posted = core_->pool.TryPost([self, work, then] {
      try {
        work();
      } catch (const std::exception& e) {
        GDeviceLog().AddLog(llError, self->core_->options.name + " Err - " + e.what());
      } catch (...) {
        GDeviceLog().AddLog(llError, self->core_->options.name + " Err - unknown exception");
      }
      net::post(self->executor_, then);
    });
    if (posted) return;
    if (core_->stopping) return then();  // the pool is gone; the callback is dropped
    // TryPost refused: retry after pool_retry_delay. No read is pending meanwhile, so nothing more
    // is taken from this peer until the work is posted.
    retry_timer_.expires_after(core_->options.pool_retry_delay);
    retry_timer_.async_wait([self, work = std::move(work), then = std::move(then)](error_code ec) mutable {
      if (ec) return;
      self->RunOnPool(std::move(work), std::move(then));
    });
  }

  void QueueWrite(std::string bytes) {
    if (socket_closed_ || bytes.empty()) return;
    // Going over write_queue_limit closes the connection instead of dropping bytes. Example: limit
    // 1000 with 900 queued, a 200-byte send closes it.
    if (queued_bytes_ + bytes.size() > core_->options.write_queue_limit) return CloseSocket();
    queued_bytes_ += bytes.size();
    writes_.push_back(std::move(bytes));
    // One async_write at a time; WriteFront chains the rest from its handler.
    if (!writing_) WriteFront();
  }

  void WriteFront() {
    writing_ = true;
    net::async_write(socket_, net::buffer(writes_.front()), [self = shared_from_this()](error_code ec, size_t) {
      // The front string stays in the deque until its write completes, so the buffer stays valid
      // during async_write.
      self->queued_bytes_ -= self->writes_.front().size();
      self->writes_.pop_front();
      if (ec) {
        // On error the queue is dropped and its count reset; later QueueWrite calls find
        // socket_closed_ and return.
        self->writes_.clear();
        self->queued_bytes_ = 0;
        self->writing_ = false;
        return self->CloseSocket();
      }
      if (self->writes_.empty()) {
        self->writing_ = false;
      } else {
        self->WriteFront();
      }
    });
  }

  void CloseSocket() {
    if (socket_closed_) return;
    socket_closed_ = true;
    error_code ec;
    // Errors are ignored since the peer may already be gone; closing makes a pending read complete
    // with an error, which leads to EndConnection.
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
    idle_timer_.cancel();
    handshake_timer_.cancel();
  }

  void EndConnection() {
    // Both the read handler and AfterAccept or Read can get here; ended_ lets only the first run
    // the disconnect path.
    if (ended_) return;
    ended_ = true;
    CloseSocket();
    Unregister();
    auto self = shared_from_this();
    RunOnPool(
        [self] {
          if (self->core_->on_dis_accept) self->core_->on_dis_accept(self->handle_);
        },
        [self] { self->Finish(); });
  }

  // The socket is closed: the connection no longer counts as open, nor
  // against its address.
  void Unregister() {
    // address_released_ keeps the per-address count from being released twice; an empty address
    // was never acquired.
    if (!address_.empty() && !address_released_) core_->per_address.Release(address_);
    address_released_ = true;
    std::lock_guard lock(core_->mu);
    core_->connections.erase(handle_);
  }

  void Finish() {
    // A pending pool retry is cancelled; its handler returns on the error.
    retry_timer_.cancel();
    {
      std::lock_guard lock(core_->mu);
      --core_->live;
      // live is lowered under mu and cv notified after, so Close's wait wakes to see the new
      // count.
      metrics::Metrics().tcp_connections.Add(-1);
    }
    core_->cv.notify_all();
  }

  tcp::socket socket_;
  const net::any_io_executor executor_;  // the connection's I/O thread; usable from any thread
  net::steady_timer idle_timer_;
  net::steady_timer retry_timer_;
  net::steady_timer handshake_timer_;
  const std::shared_ptr<TcpCore> core_;
  const LinkHandle handle_;
  const std::string address_;
  std::atomic<bool> handshaken_{false};  // set from any thread

  // Touched on the I/O thread only (read_buf_ also by the receive callback, while no read is pending).
  std::vector<uint8_t> read_buf_;
  std::deque<std::string> writes_;
  size_t queued_bytes_ = 0;
  uint64_t read_gen_ = 0;
  bool reading_ = false;
  bool writing_ = false;
  bool allowed_ = false;
  bool socket_closed_ = false;
  bool ended_ = false;
  bool address_released_ = false;
};

}  // namespace

struct TcpServer::Impl {
  Impl(const TcpServerOptions& options, const TOnRecvBuffer& recv, const TOnRecvInline& recv_inline,
       const TOnAccept& accept, const TOnDisAccept& dis, std::shared_ptr<std::atomic<LinkHandle>> handles)
      : core(std::make_shared<TcpCore>(options, recv, recv_inline, accept, dis, std::move(handles))),
        io(options.io_threads),
        acceptor(io.First()) {}

  void Accept() {
    // Each socket is created on the next context in turn, so its connection's handlers run on that
    // context's thread.
    acceptor.async_accept(io.Next(), [this](error_code ec, tcp::socket socket) {
      // Close shuts the acceptor, so an aborted or closed acceptor means stop accepting; nothing
      // is rearmed.
      if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
      if (!ec) {
        accept_backoff_ms = 0;
        Admit(std::move(socket));
        Accept();
        return;
      }
      // A failed accept waits before retrying: 10, 20, 40 ms and so on up to 1000, and a success
      // resets it to 0.
      accept_backoff_ms = endpoints::NextAcceptBackoffMs(accept_backoff_ms);
      accept_timer.expires_after(std::chrono::milliseconds(accept_backoff_ms));
      accept_timer.async_wait([this](error_code wait_ec) {
        if (!wait_ec && acceptor.is_open()) Accept();
      });
    });
  }

  void Admit(tcp::socket socket) {
    error_code ec;
    const auto peer = socket.remote_endpoint(ec);
    // A peer gone before we asked is not counted; its connection ends at the first read.
    std::string address = ec ? std::string() : endpoints::AddressKey(peer.address());
    std::shared_ptr<TcpConnection> conn;
    {
      std::lock_guard lock(core->mu);
      // The cap counts live connections, including those still running their disconnect callback.
      const bool full = core->live >= core->options.max_connections;
      if (full) metrics::CountConnectionClosed(core->options.name, "cap");
      // When the cap is full, TryAcquire is not called, so a refused socket holds no per-address
      // slot.
      if (full || (!address.empty() && !core->per_address.TryAcquire(address))) {
        error_code ignored;
        socket.close(ignored);
        return;
      }
      const LinkHandle handle = core->NewHandle();
      conn = std::make_shared<TcpConnection>(std::move(socket), core, handle, std::move(address));
      core->connections.emplace(handle, conn);
      ++core->live;
      metrics::Metrics().tcp_connections.Add(1);
    }
    // Started after the lock is released; Start only dispatches to the connection's thread.
    conn->Start();
  }

  std::shared_ptr<TcpCore> core;
  endpoints::IoThreads io;  // declared before everything that uses it
  tcp::acceptor acceptor;
  net::steady_timer accept_timer{acceptor.get_executor()};
  int64_t accept_backoff_ms = 0;  // on the acceptor's thread
  uint16_t port = 0;
};

namespace {

std::shared_ptr<TcpConnection> FindConnection(TcpCore& core, LinkHandle handle) {
  std::lock_guard lock(core.mu);
  const auto it = core.connections.find(handle);
  // An unknown handle or an expired weak pointer both read as no connection.
  return it == core.connections.end() ? nullptr : it->second.lock();
}

void DisconnectConnections(TcpCore& core) {
  // Strong pointers are collected under mu and Disconnect is called after releasing it, so the
  // lock is held only while collecting.
  std::vector<std::shared_ptr<TcpConnection>> live;
  {
    std::lock_guard lock(core.mu);
    for (auto& [handle, weak] : core.connections) {
      if (auto c = weak.lock()) live.push_back(std::move(c));
    }
  }
  for (auto& c : live) c->Disconnect();
}

}  // namespace

TcpServer::TcpServer(TcpServerOptions options)
    : options_(std::move(options)), handles_(std::make_shared<std::atomic<LinkHandle>>(1)) {}

TcpServer::~TcpServer() { Close(); }

void TcpServer::SetCallbacks(TOnRecvBuffer on_recv, TOnAccept on_accept, TOnDisAccept on_dis_accept) {
  // Callbacks are copied into the core at Open; setting them later affects only the next Open.
  std::lock_guard lock(mu_);
  on_recv_ = std::move(on_recv);
  on_accept_ = std::move(on_accept);
  on_dis_accept_ = std::move(on_dis_accept);
}

void TcpServer::SetInlineRecv(TOnRecvInline on_recv_inline) {
  std::lock_guard lock(mu_);
  on_recv_inline_ = std::move(on_recv_inline);
}

bool TcpServer::Open(uint16_t port, const std::string& address, std::string* reason) {
  std::lock_guard lock(mu_);
  // A second Open returns true without touching the running server; on failure below the new Impl
  // is destroyed without having started.
  if (impl_) return true;
  auto impl = std::make_unique<Impl>(options_, on_recv_, on_recv_inline_, on_accept_, on_dis_accept_, handles_);
  if (!endpoints::OpenAcceptor(impl->acceptor, address, port, reason)) return false;
  error_code ec;
  impl->port = impl->acceptor.local_endpoint(ec).port();
  // Accept is queued before the threads start and runs once io.Start runs the first context.
  impl->Accept();
  impl->io.Start(options_.name, "tcp-io");
  impl_ = std::move(impl);
  return true;
}

bool TcpServer::Active() const {
  std::lock_guard lock(mu_);
  return impl_ != nullptr;
}

uint16_t TcpServer::Port() const {
  std::lock_guard lock(mu_);
  return impl_ ? impl_->port : 0;
}

std::shared_ptr<void> TcpServer::CoreRef() const {
  // The core is handed out as shared_ptr<void> so callers use it without mu_, and it stays alive
  // even if Close runs meanwhile.
  std::lock_guard lock(mu_);
  if (!impl_) return nullptr;
  return impl_->core;
}

// True only means the bytes were queued to the connection's thread; there they are still dropped
// if the socket is closed, or the connection closes if the queue limit is passed.
bool TcpServer::Send(LinkHandle handle, std::string_view bytes) {
  auto core = std::static_pointer_cast<TcpCore>(CoreRef());
  if (!core) return false;
  auto conn = FindConnection(*core, handle);
  if (!conn) return false;
  conn->Send(std::string(bytes));
  return true;
}

bool TcpServer::Disconnect(LinkHandle handle) {
  auto core = std::static_pointer_cast<TcpCore>(CoreRef());
  if (!core) return false;
  auto conn = FindConnection(*core, handle);
  if (!conn) return false;
  conn->Disconnect();
  return true;
}

void TcpServer::DisconnectAll() {
  auto core = std::static_pointer_cast<TcpCore>(CoreRef());
  if (core) DisconnectConnections(*core);
}

// Counts open sockets, not connections still finishing their disconnect callback.
size_t TcpServer::ConnectionCount() const {
  auto core = std::static_pointer_cast<TcpCore>(CoreRef());
  if (!core) return 0;
  std::lock_guard lock(core->mu);
  return core->connections.size();
}

bool TcpServer::MarkHandshaken(LinkHandle handle) {
  auto core = std::static_pointer_cast<TcpCore>(CoreRef());
  if (!core) return false;
  auto conn = FindConnection(*core, handle);
  if (!conn) return false;
  conn->MarkHandshaken();
  return true;
}

uint64_t TcpServer::RefusedPerAddress() const {
  auto core = std::static_pointer_cast<TcpCore>(CoreRef());
  return core ? core->per_address.Refused() : 0;
}

void TcpServer::Close() {
  // impl_ is taken out under mu_, so only one caller tears down and later calls through CoreRef
  // find the server closed.
  std::unique_ptr<Impl> impl;
  {
    std::lock_guard lock(mu_);
    impl = std::move(impl_);
  }
  if (!impl) return;
  TcpCore& core = *impl->core;
  // Set first: connections that finish accepting or fail to post to the pool now end instead of
  // reading or retrying.
  core.stopping = true;
  std::promise<void> closed;
  // The acceptor is closed on its own thread and Close waits for that, so Admit adds no connection
  // after the collection below.
  net::dispatch(impl->acceptor.get_executor(), [&] {
    error_code ignored;
    impl->acceptor.close(ignored);
    closed.set_value();
  });
  closed.get_future().wait();
  DisconnectConnections(core);
  {
    // Disconnect callbacks still run on the pool here, so the terminal link
    // can release what it holds for each connection.
    std::unique_lock lock(core.mu);
    // Waits at most close_drain_timeout; after that the pool and threads stop anyway.
    core.cv.wait_for(lock, core.options.close_drain_timeout, [&] { return core.live == 0; });
  }
  // The pool stops before the I/O threads, since pool jobs post their next step back to the I/O
  // contexts.
  core.pool.Stop();
  impl->io.Stop();
}

}  // namespace brivel
