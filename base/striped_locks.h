// StripedLocks: a fixed set of mutexes chosen by hashing a key, so that work on
// one tray tag, account or order is serialised across every route (HTTP
// handlers, terminal frames, the settlement thread) without a mutex per key.
//
// Keys carry their kind ("tag:", "cid:", "order:"): MoneyLocks() offers the
// three helpers. Several keys are locked in stripe order, so two threads that
// lock overlapping sets never deadlock; a stripe named twice is locked once.
// Unrelated keys may share a stripe and then wait for each other: hold a
// stripe only for cache and database steps, never across a network call.
//
// The claim set marks orders whose amount is being charged while no stripe
// is held (the platform call); booking refuses a claimed order.
//
// Thread safety: every operation may be called from any thread.
#pragma once

#include <algorithm>
#include <array>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace brivel {

class StripedLocks {
 public:
  static constexpr size_t kStripes = 256;

  // Holds the stripes of a set of keys until destroyed.
  class Held {
   public:
    Held() = default;
    Held(Held&&) = default;
    Held& operator=(Held&&) = default;
    void Unlock() { locks_.clear(); }

   private:
    friend class StripedLocks;
    std::vector<std::unique_lock<std::mutex>> locks_;
  };

  Held Lock(std::initializer_list<std::string_view> keys) {
    std::vector<size_t> idx;
    for (std::string_view k : keys) idx.push_back(std::hash<std::string_view>{}(k) % kStripes);
    std::sort(idx.begin(), idx.end());
    idx.erase(std::unique(idx.begin(), idx.end()), idx.end());
    Held held;
    for (size_t i : idx) held.locks_.emplace_back(stripes_[i]);
    return held;
  }

  Held LockTag(std::string_view tag) { return Lock({"tag:" + std::string(tag)}); }
  Held LockTagAndAccount(std::string_view tag, std::string_view cid) {
    const std::string t = "tag:" + std::string(tag), c = "cid:" + std::string(cid);
    return Lock({t, c});
  }
  Held LockAccount(std::string_view cid) { return Lock({"cid:" + std::string(cid)}); }
  Held LockOrder(std::string_view orderid) { return Lock({"order:" + std::string(orderid)}); }

  // False when the order is claimed already.
  bool Claim(const std::string& orderid) {
    std::lock_guard<std::mutex> g(claim_mu_);
    return claimed_.insert(orderid).second;
  }
  void Unclaim(const std::string& orderid) {
    std::lock_guard<std::mutex> g(claim_mu_);
    claimed_.erase(orderid);
  }
  bool Claimed(const std::string& orderid) const {
    std::lock_guard<std::mutex> g(claim_mu_);
    return claimed_.count(orderid) != 0;
  }

 private:
  std::array<std::mutex, kStripes> stripes_;
  mutable std::mutex claim_mu_;
  std::unordered_set<std::string> claimed_;
};

// The one registry of the process, shared by the HTTP, TCP and worker paths.
inline StripedLocks& MoneyLocks() {
  static StripedLocks locks;
  return locks;
}

}  // namespace brivel
