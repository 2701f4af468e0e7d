// Terminal links and their handles: the one definition every folder that
// talks to a terminal uses (the TCP server, the receive buffers, the terminal
// link, the caches that remember a terminal's connection).
//
// A link is a TCP connection or the serial port. A TCP connection's handle is
// issued by the TCP server, unique for the process's life, never 0 and never
// kSerialLinkHandle; the serial port's bytes are filed under kSerialLinkHandle.
//
// A TCP connection, as the terminal link hands it to the caches, is a
// LinkConnection: created when the connection is accepted and dropped when it
// closes. Caches hold it weakly (ConnRef), so they never keep a closed
// connection alive and a copy of an item only reaches one that still exists.
//
// Plain values; safe on any thread (a LinkConnection never changes).
#pragma once

#include <cstdint>
#include <memory>

namespace brivel {

// A link's handle; 0 is never a link.
using LinkHandle = uint64_t;
inline constexpr LinkHandle kSerialLinkHandle = 999999;

struct LinkConnection {
  LinkHandle handle = 0;
};
using LinkConnectionPtr = std::shared_ptr<const LinkConnection>;
using ConnRef = std::weak_ptr<const LinkConnection>;

inline LinkConnectionPtr MakeLinkConnection(LinkHandle handle) {
  return std::make_shared<const LinkConnection>(LinkConnection{handle});
}
inline bool SameConnection(const ConnRef& a, const ConnRef& b) { return !a.owner_before(b) && !b.owner_before(a); }

}  // namespace brivel
