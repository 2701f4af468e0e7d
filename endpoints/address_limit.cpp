/*
 * Counts open connections per address in held_, and logs refusals at most once per kLogWindowMs
 * per address in refused_. Every public member takes mu_, and Refuse runs under the lock that
 * TryAcquire holds. When refused_ is full, refusals from further addresses share one summed entry.
 */
#include "endpoints/address_limit.h"

#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "base/metrics.h"
#include "base/repeat_filter.h"

namespace brivel::endpoints {

namespace {

// Where refusals from addresses beyond kMaxTrackedRefusals are summed.
constexpr const char* kFurtherAddresses = "further addresses";

}  // namespace

std::string AddressKey(const boost::asio::ip::address& address) {
  // A v4-mapped IPv6 peer becomes the dotted IPv4 text, so one client reaching a dual-stack
  // listener either way gets a single key.
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()).to_string();
  }
  return address.to_string();
}

AddressLimit::AddressLimit(std::string server, size_t limit, THSLog& log)
    : server_(std::move(server)), limit_(limit), log_(log) {}

bool AddressLimit::TryAcquire(const std::string& address) {
  // With no limit the maps are never touched, so Held stays 0 and Refused stays 0.
  if (limit_ == 0) return true;
  std::lock_guard lock(mu_);
  // operator[] inserts 0 for a new address. Since limit_ is at least 1 here, that entry is raised
  // to 1 at once, and held_ keeps no zero entries.
  size_t& held = held_[address];
  if (held < limit_) {
    ++held;
    return true;
  }
  Refuse(address);
  return false;
}

void AddressLimit::Release(const std::string& address) {
  if (limit_ == 0) return;
  std::lock_guard lock(mu_);
  const auto it = held_.find(address);
  // Releasing an address that holds nothing is ignored, and erasing at zero keeps held_ to
  // addresses with open connections.
  if (it == held_.end()) return;
  if (--it->second == 0) held_.erase(it);
}

size_t AddressLimit::Held(const std::string& address) const {
  std::lock_guard lock(mu_);
  const auto it = held_.find(address);
  return it == held_.end() ? 0 : it->second;
}

uint64_t AddressLimit::Refused() const {
  std::lock_guard lock(mu_);
  return refused_total_;
}

void AddressLimit::Refuse(const std::string& address) {
  ++refused_total_;
  metrics::CountConnectionClosed(server_, "per_address");
  const int64_t now = Clock().MonotonicMs();
  auto line = [&](const std::string& from) {
    return server_ + ": connection from " + from + " refused: " + std::to_string(limit_) +
           " connections from that address are open";
  };
  auto it = refused_.find(address);
  // Only a new address meeting a full table triggers the sweep. Entries whose window has ended are
  // written out with their held-back count and dropped, and if the table is still full this
  // refusal joins the kFurtherAddresses entry.
  if (it == refused_.end() && refused_.size() >= kMaxTrackedRefusals) {
    // Forget the addresses whose minute is over; what they held back is written now.
    for (auto i = refused_.begin(); i != refused_.end();) {
      if (now - i->second.line_ms < kLogWindowMs) {
        ++i;
        continue;
      }
      if (i->second.held_back > 0) log_.AddLog(llWarning, RepeatFilter::Repeated(line(i->first), i->second.held_back));
      i = refused_.erase(i);
    }
    if (refused_.size() >= kMaxTrackedRefusals) it = refused_.find(kFurtherAddresses);
  }
  // The first refusal under a key is logged at once and opens its window.
  if (it == refused_.end()) {
    const std::string key = refused_.size() >= kMaxTrackedRefusals ? kFurtherAddresses : address;
    refused_.emplace(key, Refusals{now, 0});
    log_.AddLog(llWarning, line(key));
    return;
  }
  Refusals& r = it->second;
  if (now - r.line_ms < kLogWindowMs) {
    ++r.held_back;
    return;
  }
  // held_back + 1 counts this refusal as well: 3 held back plus this one reads "repeated 4 times".
  log_.AddLog(llWarning, r.held_back > 0 ? RepeatFilter::Repeated(line(it->first), r.held_back + 1) : line(it->first));
  r.line_ms = now;
  r.held_back = 0;
}

}  // namespace brivel::endpoints
