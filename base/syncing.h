// GSyncing: set while base data is being replaced from upstream.
//
// While it is set the terminal link serves no dish, English dish or tag
// binding requests: their answers would be built from caches that are being
// replaced. Written by the thread that runs the upstream fetches, read by the
// link's handler threads; a plain atomic flag, false when the program loads.
// Header-only and in base/ so that caches, workers and the link all reach it.
#pragma once

#include <atomic>

namespace brivel {

inline std::atomic<bool> GSyncing{false};

// Sets GSyncing for its lifetime and then restores the value it found, so
// scopes nest (a poll that covers several fetches, each with its own scope).
// REQUIRES: scopes are opened and closed on one thread, innermost first.
class SyncingScope {
 public:
  SyncingScope() : was_(GSyncing.exchange(true)) {}
  ~SyncingScope() { GSyncing.store(was_); }
  SyncingScope(const SyncingScope&) = delete;
  SyncingScope& operator=(const SyncingScope&) = delete;

 private:
  bool was_;
};

}  // namespace brivel
