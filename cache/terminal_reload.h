// Reloading the dining-table register (TMachines) from the database without
// dropping what terminals that did not change still hold.
//
// A terminal keeps its open connection across the reload when the register
// afterwards still has a terminal with the same serial, terminal number and
// device code; for any other terminal the live entry of its old number is
// removed (Tslives::DelBingPos), so the terminal must register again. With
// `carry_tokens` such an unchanged terminal also keeps its HTTP token (the
// refresh after an upstream terminal fetch: no dining table is told its
// token expired because the platform was polled); without it every load
// clears the tokens (the API's information reload).
//
// Used by the API handlers and the platform thread alike.
// Thread safety: each step takes the cache's own lock; the sequence as a
// whole is not serialised (two reloads may interleave, as two loads would).
#pragma once

#include <cstddef>
#include <functional>

#include "cache/lives.h"
#include "cache/machines.h"

namespace brivel::cache {

struct TerminalReloadResult {
  bool loaded = false;  // TMachines::LoadFromDB succeeded
  size_t count = 0;     // terminals in the register afterwards
};

// Copies the register, reloads it, runs `after_load`, then carries the
// connections (and, with `carry_tokens`, the tokens) over. `after_load` may
// reload the register once more (the UpdateBaseInfo(utiDevices) refresh
// does): the carry-over is applied to the register as it is at the end.
TerminalReloadResult ReloadTerminals(TMachines& machines, Tslives& lives, const std::function<void()>& after_load = {},
                                     bool carry_tokens = false);

}  // namespace brivel::cache
