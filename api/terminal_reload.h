// Reloading the dining-table register (TMachines) on request of an API
// client, without dropping the TCP links of terminals that did not change.
//
// A terminal keeps its open connection across the reload when the register
// afterwards still has a terminal with the same serial, terminal number and
// device code; for any other terminal the live entry of its old number is
// removed (Tslives::DelBingPos), so the terminal must register again. HTTP
// tokens are not carried over: every load clears them.
//
// Thread safety: each step takes the cache's own lock; the sequence as a
// whole is not serialised (two reloads may interleave, as two loads would).
#pragma once

#include <cstddef>
#include <functional>

#include "cache/lives.h"
#include "cache/machines.h"

namespace brivel::api {

struct TerminalReloadResult {
  bool loaded = false;  // TMachines::LoadFromDB succeeded
  size_t count = 0;     // terminals in the register afterwards
};

// Copies the register, reloads it, runs `after_load`, then carries the
// connections over. `after_load` may reload the register once more (the
// UpdateBaseInfo(utiDevices) refresh does): the carry-over is applied to the
// register as it is at the end.
TerminalReloadResult ReloadTerminals(cache::TMachines& machines, cache::Tslives& lives,
                                     const std::function<void()>& after_load = {});

}  // namespace brivel::api
