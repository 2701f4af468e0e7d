// TSocketEvent: the terminal side of the framed protocol -- the handlers the
// TCP server and the serial link call, the command dispatcher, the answer
// path, and the change notices pushed to terminals.
//
// RecvBuffer queues a link's bytes in GRBuf, cuts the frames out one by one,
// checks each, and runs its command if the work mode enables it; the command
// answers on the link the frame came from: a transport frame on a TCP
// connection, a bare command frame on the serial port (link handle
// kSerialLinkHandle). A link's queue never holds more than GRBuf's cap
// (TMRingBuffer::kMaxQueuedBytes), whatever the peer sends.
//
// Each accepted TCP connection gets a connection object, held here from
// OnAccept to OnDisAccept; devices remember it weakly as their IocpContext,
// which is how a change notice finds a terminal's connection.
//
// Thread safety: every handler may run on any thread, different links at
// once. REQUIRES (as the TCP server and the serial event thread provide):
// the calls for one link come one at a time and in order. The connection
// table has its own mutex, held only to find, add or remove an entry.
// SendChangeNotice only queues bytes, so the notice scanner may call it under
// the notice list's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "link/link_context.h"
#include "link/memory_rings.h"

namespace brivel::link {

// Whether a command number is enabled in a work mode (iWorkMode).
bool CommandEnabled(uint8_t command, int work_mode);

class TSocketEvent {
 public:
  // The run context's view for one receive call; nullopt while there is no
  // run context (frames are then cut and dropped).
  using ContextSource = std::function<std::optional<LinkContext>()>;

  explicit TSocketEvent(ContextSource source);
  TSocketEvent(const TSocketEvent&) = delete;
  TSocketEvent& operator=(const TSocketEvent&) = delete;

  // A new TCP connection: its receive queue and its connection object.
  // vAllowAccept is left as given.
  void OnAccept(LinkHandle pvSocket, const std::string& pvAddr, uint16_t pvPort, bool& vAllowAccept);
  // A closed TCP connection: its live terminals, queue and connection object go.
  void OnDisAccept(LinkHandle Context);
  // Received bytes of a link (kSerialLinkHandle: the serial port).
  void RecvBuffer(LinkHandle handle, const uint8_t* buf, size_t len, int errCode);

  // Sends the change notice 0x58 with payload `kind` to a live terminal, on
  // its TCP connection and, with iComport > 0, on the serial port. False when
  // the terminal is not live or unknown.
  bool SendChangeNotice(uint8_t kind, const std::string& posid);
  // One step of the notice scanner over GNotices() (the device thread's).
  bool CheckNotifList(int& index);

  // The connection object of an open TCP link; null for another handle.
  std::shared_ptr<void> Connection(LinkHandle handle) const;

 private:
  struct Frame;
  enum class Next { kContinue, kStop };

  Next Dispatch(const LinkContext& ctx, LinkHandle handle, const std::shared_ptr<void>& conn, const Frame& frame);

  const ContextSource source_;

  mutable std::mutex mu_;
  std::unordered_map<LinkHandle, std::shared_ptr<void>> connections_;  // guarded by mu_
};

// Creates the process-wide TSocketEvent over GAppRunClass() and installs its
// handlers and the notice scanner step with SetSocketHandlers. Call once,
// before the service starts.
void InstallTerminalLink();

}  // namespace brivel::link
