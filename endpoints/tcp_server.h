// TcpServer: the listening side of the framed terminal link. It only moves
// bytes; what they mean is the callbacks' business.
//
// Every connection gets a handle, an integer unique for the server's
// lifetime (never 0 and never kSerialLinkHandle). Per connection the callbacks
// run on the server's HandlerPool, never on an I/O thread, one at a time and
// in order: TOnAccept first (it may refuse the connection, which then ends
// without further events), then one TOnRecvBuffer per block of bytes read, in
// arrival order, then TOnDisAccept exactly once. The next block is read only
// after the previous callback has returned, so a slow callback slows its own
// connection down (TCP flow control) and never another.
//
// Limits: a connection that sends nothing for `idle_timeout` is closed. Send
// queues bytes on the connection's I/O thread (each connection keeps one of
// the `io_threads`, IoThreads); when more than
// `write_queue_limit` bytes wait to be written the peer is not reading, and
// the connection is closed (a framed stream cannot drop part of its data).
// When the handler pool refuses a callback (threads busy, queue full) the
// connection retries after `pool_retry_delay`, reading nothing meanwhile.
// Connections above `max_connections`, and those from an address that
// already holds `max_per_address` (AddressLimit: counted, logged once a
// minute per address), are closed as soon as accepted. A connection the upper
// layer has not marked with MarkHandshaken within `handshake_timeout` of its
// accept is closed: a socket that never says who it is must not hold a slot
// that a real terminal needs for minutes of idle time. The server does not
// know what a handshake is; the terminal link marks a connection once a
// terminal has shaken hands on it.
//
// With an inline receive callback (SetInlineRecv) each block of bytes goes to
// it instead, on the connection's I/O thread: it does there what needs no
// waiting and returns the rest for the handler pool (or nothing). The next
// block is read only after that rest has run, so order holds as above.
//
// Thread safety: every public function may be called from any thread,
// Send also from inside a callback. REQUIRES: SetCallbacks before Open;
// Close and the destructor not from a callback.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "terminal/link_handle.h"

namespace brivel {

// vAllowAccept comes in true; setting it false refuses the connection.
using TOnAccept = std::function<void(LinkHandle handle, const std::string& addr, uint16_t port, bool& vAllowAccept)>;
// errCode is 0: read errors end the connection and are reported as TOnDisAccept.
using TOnRecvBuffer = std::function<void(LinkHandle handle, const uint8_t* buf, size_t len, int errCode)>;
using TOnDisAccept = std::function<void(LinkHandle handle)>;
// The work a receive leaves for the handler pool; empty: none.
using TRecvRest = std::function<void()>;
// Runs on the I/O thread and must not block (no database, no network, no lock
// held across either); the bytes are valid only during the call.
using TOnRecvInline = std::function<TRecvRest(LinkHandle handle, const uint8_t* buf, size_t len)>;

// Two handler threads per core, at least 4.
inline size_t DefaultTerminalHandlerThreads() {
  const size_t cores = std::thread::hardware_concurrency();
  return cores * 2 > 4 ? cores * 2 : 4;
}

struct TcpServerOptions {
  static constexpr std::chrono::minutes kIdleTimeout{5};  // terminals send a heartbeat well within this
  static constexpr size_t kWriteQueueLimit = 1048576;     // bytes waiting per connection
  static constexpr std::chrono::milliseconds kPoolRetryDelay{5};
  static constexpr std::chrono::seconds kCloseDrainTimeout{5};
  static constexpr std::chrono::seconds kHandshakeTimeout{30};
  static constexpr size_t kMaxPerAddress = 1024;  // see endpoints/address_limit.h

  std::string name = "TcpSVR";
  size_t io_threads = 2;
  // Terminal frames are short cache lookups with an occasional database call:
  // two threads a core keep the cores busy, while 64 threads spent the time
  // switching (1 000 terminals on two cores: 32k round trips/s with 64
  // threads, 41k with 8, 57k-62k with 4).
  size_t max_handler_threads = DefaultTerminalHandlerThreads();
  size_t handler_queue_limit = 1024;  // callbacks waiting for a handler thread
  size_t max_connections = 4096;
  size_t max_per_address = kMaxPerAddress;  // 0: no limit
  size_t read_chunk = 4096;                 // largest block handed to one TOnRecvBuffer
  size_t write_queue_limit = kWriteQueueLimit;
  std::chrono::milliseconds idle_timeout = kIdleTimeout;
  std::chrono::milliseconds handshake_timeout = kHandshakeTimeout;  // 0: never
  std::chrono::milliseconds pool_retry_delay = kPoolRetryDelay;
  std::chrono::milliseconds close_drain_timeout = kCloseDrainTimeout;
};

class TcpServer {
 public:
  explicit TcpServer(TcpServerOptions options = {});
  ~TcpServer();  // Close()
  TcpServer(const TcpServer&) = delete;
  TcpServer& operator=(const TcpServer&) = delete;

  // Missing callbacks are skipped (received bytes are then dropped).
  void SetCallbacks(TOnRecvBuffer on_recv, TOnAccept on_accept, TOnDisAccept on_dis_accept);
  // Set, received bytes go to `on_recv_inline` instead of TOnRecvBuffer (above).
  // REQUIRES: before Open.
  void SetInlineRecv(TOnRecvInline on_recv_inline);

  // Listens on address:port (port 0 picks a free one). False when the port
  // cannot be bound; true when already open.
  // False when the port cannot be opened, with the reason in `reason` when given.
  bool Open(uint16_t port, const std::string& address = "0.0.0.0", std::string* reason = nullptr);
  bool Active() const;
  uint16_t Port() const;  // 0 when closed

  // Queues the bytes for the connection. False when no such connection is
  // open; true does not promise delivery (the connection may close first).
  bool Send(LinkHandle handle, std::string_view bytes);
  // Closes one connection / every connection; each reports TOnDisAccept.
  bool Disconnect(LinkHandle handle);
  void DisconnectAll();
  // Connections open now (accepted and not yet closed by either side).
  size_t ConnectionCount() const;
  // The connection has shaken hands: handshake_timeout no longer applies to
  // it. False when no such connection is open.
  bool MarkHandshaken(LinkHandle handle);
  // Connections refused so far because their address held max_per_address.
  uint64_t RefusedPerAddress() const;

  // Stops listening, disconnects every client, waits up to
  // close_drain_timeout for their TOnDisAccept, then stops the threads.
  void Close();

 private:
  struct Impl;
  std::shared_ptr<void> CoreRef() const;

  const TcpServerOptions options_;
  const std::shared_ptr<std::atomic<LinkHandle>> handles_;  // survives Close: handles stay unique
  TOnRecvBuffer on_recv_;
  TOnRecvInline on_recv_inline_;
  TOnAccept on_accept_;
  TOnDisAccept on_dis_accept_;
  std::unique_ptr<Impl> impl_;  // non-null while open
  mutable std::mutex mu_;
};

}  // namespace brivel
