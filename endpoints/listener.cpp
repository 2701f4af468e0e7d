/*
 * Holds the two listening pieces the servers share. OpenAcceptor runs open, reuse_address, bind
 * and listen in order, stops at the first error, and closes the acceptor so a retry starts clean.
 * IoThreads owns one single-threaded io_context per thread, each with a work guard so run() does
 * not return while idle. Start launches the threads, Next hands out contexts in turn, and Stop
 * drops the guards, stops the contexts and joins.
 */
#include "endpoints/listener.h"

#include <algorithm>
#include <exception>

#include "base/log.h"
#include "base/thread_name.h"

namespace brivel::endpoints {

namespace net = boost::asio;
using tcp = net::ip::tcp;

bool OpenAcceptor(tcp::acceptor& acceptor, const std::string& address, uint16_t port, std::string* reason) {
  boost::system::error_code ec;
  const auto ip = net::ip::make_address(address, ec);
  if (ec) {
    if (reason != nullptr) *reason = "invalid address " + address + ": " + ec.message();
    return false;
  }
  const tcp::endpoint endpoint(ip, port);
  acceptor.open(endpoint.protocol(), ec);
  // Each step runs only if the one before succeeded, so ec holds the first failure.
  if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec && reason != nullptr) *reason = ec.message();
  if (ec) {
    boost::system::error_code ignored;
    acceptor.close(ignored);  // a later attempt opens it afresh
  }
  return !ec;
}

IoThreads::IoThreads(size_t count) {
  // A count of 0 still builds one context.
  for (size_t i = 0; i < std::max<size_t>(1, count); ++i) {
    // One thread runs each context: the hint lets it skip what several need.
    contexts_.push_back(std::make_unique<net::io_context>(1));
    work_.emplace_back(net::make_work_guard(*contexts_.back()));
  }
}

IoThreads::~IoThreads() { Stop(); }

void IoThreads::Start(const std::string& name, std::string_view thread_name) {
  for (auto& ctx : contexts_) {
    threads_.emplace_back([ioc = ctx.get(), name, thread_name = std::string(thread_name)] {
      SetThreadName(thread_name);
      // run() returning means the context was stopped; a thrown exception is logged and run() is
      // entered again, so the thread keeps serving.
      for (;;) {
        try {
          ioc->run();
          return;
        } catch (const std::exception& e) {
          GSysLog().AddLog(llError, name + " Err - " + e.what());
        }
      }
    });
  }
}

net::io_context& IoThreads::Next() {
  // Relaxed order is enough because only the turn matters; with 4 contexts, successive calls get
  // 0, 1, 2, 3, 0, and so on.
  return *contexts_[next_.fetch_add(1, std::memory_order_relaxed) % contexts_.size()];
}

void IoThreads::Stop() {
  // Dropping the guards alone would only let run() return once idle; stop() ends it even with work
  // pending.
  for (auto& w : work_) w.reset();
  for (auto& ctx : contexts_) ctx->stop();
  // Destroying a jthread joins it, so Stop returns only after every thread has left run().
  threads_.clear();  // joins
}

}  // namespace brivel::endpoints
