// AddressLimit: how many connections each source address holds on one
// server, so that a single address cannot take every slot.
//
// A server asks TryAcquire at accept and calls Release when that connection
// ends. Beyond the limit the connection is refused: counted, and logged at
// most once a minute per address (the first refusal at once, later ones with
// the number refused since the previous line). Addresses are compared as
// IPv4 where an IPv6 address is a mapped IPv4 one, so a dual-stack listener
// counts a client once.
//
// Why the limit exists and how large it is: a terminal holds one TCP
// connection, and a canteen's terminals often reach the service through one
// NAT router (the back office's clients through one reverse proxy), so they
// all share one source address. The servers' default (a quarter of their
// 4 096 slots) admits the largest canteen behind one address, while a
// flooding address leaves three quarters of the slots to everyone else.
//
// Memory: one map entry per address with an open connection, plus at most
// kMaxTrackedRefusals addresses whose refusal line is being held back.
// Thread safety: every member may be called from any thread.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace brivel {
class THSLog;
}

namespace brivel::endpoints {

// The text a peer address is counted and logged under ("127.0.0.1").
std::string AddressKey(const boost::asio::ip::address& address);

class AddressLimit {
 public:
  static constexpr int64_t kLogWindowMs = 60000;
  static constexpr size_t kMaxTrackedRefusals = 1024;

  // `limit` 0: no limit. Refusals are logged to `log` as
  // "<server>: connection from <address> refused: <limit> connections from that address are open"
  // and counted in metrics::Metrics().connections_closed under (server, "per_address").
  AddressLimit(std::string server, size_t limit, THSLog& log);

  // True when `address` holds fewer than the limit connections; it then holds
  // one more. False (and the refusal counted and maybe logged) otherwise.
  bool TryAcquire(const std::string& address);
  // Ends one connection of `address` that TryAcquire admitted.
  void Release(const std::string& address);

  // Connections `address` holds now (always 0 without a limit: nothing is counted then).
  size_t Held(const std::string& address) const;
  uint64_t Refused() const;
  size_t limit() const { return limit_; }

 private:
  void Refuse(const std::string& address);  // REQUIRES: mu_ held

  struct Refusals {
    int64_t line_ms = 0;     // when the last line was written (Clock().MonotonicMs())
    uint64_t held_back = 0;  // refusals since that line
  };

  const std::string server_;
  const size_t limit_;
  THSLog& log_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, size_t> held_;       // guarded by mu_; no zero entries
  std::unordered_map<std::string, Refusals> refused_;  // guarded by mu_
  uint64_t refused_total_ = 0;                         // guarded by mu_
};

}  // namespace brivel::endpoints
