// GPlatOffline: set while the face-payment platform does not answer its
// heartbeat.
//
// Written by the platform thread (cleared when it is created), read by the
// account binding, the account queries and the settlement: while it is set,
// only accounts known locally are bound and payments are recorded offline for
// the platform thread to settle later. A plain atomic flag, false when the
// program loads. Header-only so that any layer may read it without linking
// the platform client.
#pragma once

#include <atomic>

namespace brivel {

inline std::atomic<bool> GPlatOffline{false};

}  // namespace brivel
