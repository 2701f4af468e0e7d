// The listening side both servers share: opening an acceptor on an address
// and port, and the I/O threads.
//
// Internal to the endpoints. Reentrant.
#pragma once

#include <atomic>
#include <boost/asio.hpp>
#include <cstdint>
#include <memory>
#include <optional>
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

// IoThreads: the I/O threads of a server, each running an io_context of its
// own. A connection is given one of them (Next) and every handler of it runs
// on that one thread, so a connection needs no strand and the threads share
// no lock on the path of a request (a lock shared by the I/O threads is one a
// preempted holder makes every connection wait for). An exception escaping a
// handler is logged as "<name> Err - <what>" and the thread runs on.
//
// Thread safety: Next and First from any thread; Start and Stop from the
// owner's thread.
class IoThreads {
 public:
  // `count` contexts (at least 1), kept running while they have no work.
  explicit IoThreads(size_t count);
  ~IoThreads();  // stops and joins
  IoThreads(const IoThreads&) = delete;
  IoThreads& operator=(const IoThreads&) = delete;

  // Starts one thread per context, named `thread_name` (SetThreadName).
  void Start(const std::string& name, std::string_view thread_name);
  // The context of the next connection (in turn).
  boost::asio::io_context& Next();
  // The first context (the acceptor's).
  boost::asio::io_context& First() { return *contexts_.front(); }
  // Lets the contexts end, stops them and joins the threads.
  void Stop();

 private:
  using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
  std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
  std::vector<std::optional<WorkGuard>> work_;
  std::vector<std::jthread> threads_;
  std::atomic<size_t> next_{0};
};

// The pause of an accept loop after a failed accept (out of descriptors or
// memory: an accept at once fails again and spins): 10 ms, doubling to 1 s.
// `previous` is 0 after a successful accept.
inline int64_t NextAcceptBackoffMs(int64_t previous) {
  constexpr int64_t kFirstMs = 10;
  constexpr int64_t kMaxMs = 1000;
  return previous == 0 ? kFirstMs : (previous * 2 < kMaxMs ? previous * 2 : kMaxMs);
}

}  // namespace brivel::endpoints
