// AppWiring: what the roof (daemon/main.cpp) hands the run context when it
// builds it -- the HTTP method table and the terminal link, both from folders
// above app/. There is no other way in: no process-wide hook, no registrar.
//
// ITerminalLink is the terminal link as the run context drives it: the TCP
// server's events, the serial port's received bytes and the notice scanner's
// step. link/ implements it (TSocketEvent); the run context owns the one
// instance for its whole life.
//
// Thread safety: a wiring is a value read once, by the constructor. The
// link's calls follow the contract of TSocketEvent (link/socket_event.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "terminal/link_handle.h"

namespace brivel {

class TAppRunClass;
class TCommService;

class ITerminalLink {
 public:
  virtual ~ITerminalLink() = default;
  // A new TCP connection; vAllowAccept comes in true.
  virtual void OnAccept(LinkHandle handle, const std::string& addr, uint16_t port, bool& vAllowAccept) = 0;
  // A closed TCP connection.
  virtual void OnDisAccept(LinkHandle handle) = 0;
  // Received bytes of a link (kSerialLinkHandle: the serial port).
  virtual void RecvBuffer(LinkHandle handle, const uint8_t* buf, size_t len, int errCode) = 0;
  // Received bytes of a TCP connection, on the server's I/O thread: does what
  // may run there and returns the rest for the handler pool (empty: none).
  virtual std::function<void()> RecvInline(LinkHandle handle, const uint8_t* buf, size_t len) = 0;
  // One step of the notice scanner (the device thread's).
  virtual bool CheckNotifList(int& index) = 0;
};

struct AppWiring {
  // Registers the HTTP methods of the work mode on freshly built endpoints;
  // empty: no method is registered (tests).
  std::function<void(TAppRunClass& ctx, TCommService& service)> register_methods;
  // Builds the terminal link over the run context, once, in its constructor;
  // empty: no terminal link (received bytes are dropped; tests).
  std::function<std::unique_ptr<ITerminalLink>(TAppRunClass& ctx)> make_terminal_link;
};

}  // namespace brivel
