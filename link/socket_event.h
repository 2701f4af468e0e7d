// TSocketEvent: the terminal side of the framed protocol -- the handlers the
// TCP server and the serial link call, the command dispatcher, the answer
// path, and the change notices pushed to terminals.
//
// RecvBuffer queues a link's bytes in GRBuf, cuts the frames out one by one,
// checks each, and runs its command if the work mode enables it. RecvInline
// does the same on the TCP server's I/O thread for the commands whose row
// says they may run there (CommandRow::runs) and hands the first frame of
// any other command, with everything queued behind it, to the handler pool,
// so frames keep their order. The command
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

#include "app/app_wiring.h"
#include "app/runs_on.h"
#include "link/link_context.h"
#include "terminal/memory_rings.h"

namespace brivel::link {

struct CommandCall;

// How a request's "Rece" log line names it: by terminal number, by serial
// (the handshake) or by terminal number and tag.
enum class ReceForm { kPos, kSn, kPosTag };

// One row of the dispatch table: what the dispatcher does with a terminal
// command before and around its responder. Every frame runs the same steps:
// the "Rece" line, the sync gate, the live-state step, then the row's run.
// Whether a command acts only on the connection its terminal shook hands on
// (it books money or binds trays); the serial link is taken as it is.
enum class HandshakeLink { kAny, kAlways, kInWorkMode3 };

struct CommandRow {
  uint8_t command;
  uint8_t answer;     // the answer's command number; 0: no answer
  const char* label;  // the request's name in its "Rece" line
  int level;          // level of the "Rece" line
  ReceForm rece;
  bool sync_gate;  // while GSyncing the frame stops the link's reading (no answer)
  // The live-state step: a live terminal's entry is refreshed and the run
  // sees kStateOk, any other sees this state; nullopt: no step (kStateOk).
  std::optional<uint8_t> not_live;
  uint32_t modes;         // bit per work mode (1..3) that serves the command
  RunsOn runs;            // where the row runs (app/runs_on.h), after the steps above
  const char* responder;  // the responder's name in its exception log lines
  int responder_level;
  bool (*run)(const CommandCall& call);  // the responder; true stops reading the link
  HandshakeLink bound = HandshakeLink::kAny;
};

// The row of a command number; null for a command the link does not serve.
const CommandRow* FindCommand(uint8_t command);

// Whether a command number is enabled in a work mode (iWorkMode), from the table.
bool CommandEnabled(uint8_t command, int work_mode);

class TSocketEvent final : public ITerminalLink {
 public:
  // The run context's view for one receive call; nullopt while there is no
  // run context (frames are then cut and dropped).
  using ContextSource = std::function<std::optional<LinkContext>()>;

  explicit TSocketEvent(ContextSource source);
  TSocketEvent(const TSocketEvent&) = delete;
  TSocketEvent& operator=(const TSocketEvent&) = delete;

  // A new TCP connection: its receive queue and its connection object.
  // vAllowAccept is left as given.
  void OnAccept(LinkHandle pvSocket, const std::string& pvAddr, uint16_t pvPort, bool& vAllowAccept) override;
  // A closed TCP connection: its live terminals, queue and connection object go.
  void OnDisAccept(LinkHandle Context) override;
  // Received bytes of a link (kSerialLinkHandle: the serial port).
  void RecvBuffer(LinkHandle handle, const uint8_t* buf, size_t len, int errCode) override;
  // Received bytes of a TCP link, on its I/O thread (above); returns what is
  // left for the handler pool, empty when nothing is.
  std::function<void()> RecvInline(LinkHandle handle, const uint8_t* buf, size_t len) override;

  // Sends the change notice 0x58 with payload `kind` to a live terminal, on
  // its TCP connection and, with iComport > 0, on the serial port. False when
  // the terminal is not live or unknown.
  bool SendChangeNotice(uint8_t kind, const std::string& posid);
  // One step of the notice scanner over GNotices() (the device thread's).
  bool CheckNotifList(int& index) override;

  // The connection object of an open TCP link; null for another handle.
  LinkConnectionPtr Connection(LinkHandle handle) const;

 private:
  struct Frame;
  enum class Next { kContinue, kStop };
  // How RunFrames ended: nothing more to run now, or (on the I/O thread) a
  // frame in `frame` that must run on the handler pool.
  enum class Drain { kDone, kHeld };

  Next Dispatch(const LinkContext& ctx, LinkHandle handle, const LinkConnectionPtr& conn, const Frame& frame);
  // Dispatch with its exceptions logged.
  Next RunFrame(const LinkContext& ctx, LinkHandle handle, const LinkConnectionPtr& conn, const Frame& frame);
  // Cuts and runs the link's queued frames in order; with `io_thread` only
  // those whose rows may run there (see RecvInline).
  Drain RunFrames(LinkHandle handle, const LinkConnectionPtr& conn, std::optional<LinkContext>& ctx, Frame& frame,
                  bool io_thread);

  const ContextSource source_;

  mutable std::mutex mu_;
  std::unordered_map<LinkHandle, LinkConnectionPtr> connections_;  // guarded by mu_
};

// The terminal link of a run context (AppWiring::make_terminal_link): a
// TSocketEvent over `ctx`, which sees no run context while GAppRunClass() is
// unset (before start-up and while stopping; frames are then cut and dropped).
// REQUIRES: ctx outlives the link (the run context owns it).
std::unique_ptr<ITerminalLink> MakeTerminalLink(TAppRunClass& ctx);

}  // namespace brivel::link
