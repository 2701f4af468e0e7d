// The listening side both servers share: opening an acceptor on an address
// and port, and the I/O threads that run an io_context.
//
// Internal to the endpoints. Reentrant.
#pragma once

#include <boost/asio.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace brivel::endpoints {

// Opens, binds (reusing the address) and listens; false when any step fails
// (a port in use, an address that is not one), with the system's reason in
// `reason` when given ("Address already in use").
bool OpenAcceptor(boost::asio::ip::tcp::acceptor& acceptor, const std::string& address, uint16_t port,
                  std::string* reason = nullptr);

// Starts `count` (at least 1) threads running `ioc` until it stops; an
// exception escaping a handler is logged as "<name> Err - <what>" and the
// thread runs on. The threads are named `thread_name` (SetThreadName).
void StartIoThreads(boost::asio::io_context& ioc, size_t count, const std::string& name, std::string_view thread_name,
                    std::vector<std::jthread>& threads);

// The pause of an accept loop after a failed accept (out of descriptors or
// memory: an accept at once fails again and spins): 10 ms, doubling to 1 s.
// `previous` is 0 after a successful accept.
inline int64_t NextAcceptBackoffMs(int64_t previous) {
  constexpr int64_t kFirstMs = 10;
  constexpr int64_t kMaxMs = 1000;
  return previous == 0 ? kFirstMs : (previous * 2 < kMaxMs ? previous * 2 : kMaxMs);
}

}  // namespace brivel::endpoints
