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

void StartIoThreads(net::io_context& ioc, size_t count, const std::string& name, std::string_view thread_name,
                    std::vector<std::jthread>& threads) {
  for (size_t i = 0; i < std::max<size_t>(1, count); ++i) {
    threads.emplace_back([&ioc, name, thread_name = std::string(thread_name)] {
      SetThreadName(thread_name);
      for (;;) {
        try {
          ioc.run();
          return;
        } catch (const std::exception& e) {
          GSysLog().AddLog(llError, name + " Err - " + e.what());
        }
      }
    });
  }
}

}  // namespace brivel::endpoints
