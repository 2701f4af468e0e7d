// The HTTP method table: every gateway and device method with the work modes
// it exists in, registered on the endpoints at start-up.
//
// One table, one place: a method's name, route, modes and where it runs (the
// I/O thread or the handler pool, app/runs_on.h) live only here. A method
// whose handler is not built is simply not registered (its requests answer
// 404). Handlers reach the caches through GAppRunClass().
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "app/runs_on.h"
#include "endpoints/comm_service.h"

namespace brivel {

class TAppRunClass;

namespace api {

// Bit per work mode in which a method exists. Only modes 0..31 have a bit:
// a mode above that exists in no optional row, but in every kAlways row.
inline constexpr uint32_t Mode(int m) { return m >= 0 && m < 32 ? 1u << m : 0u; }
inline constexpr uint32_t kAlways = 0xFFFFFFFFu;
inline constexpr uint32_t kModes123 = Mode(1) | Mode(2) | Mode(3);

using Handler = bool (*)(const HttpRequest& Request, HttpResponse& Response);

struct MethodRow {
  std::string_view name;  // as registered (matched without regard to case)
  TAPIType kind;
  uint32_t modes;
  Handler handler;                     // nullptr: not built, not registered
  RunsOn runs = RunsOn::kHandlerPool;  // app/runs_on.h
};

// Where the row's handler runs when appending to the journal does
// (`journal_syncs`) or does not wait for the disk.
inline constexpr TRunOn RunOnOf(const MethodRow& row, bool journal_syncs) {
  return OnIoThread(row.runs, journal_syncs) ? TRunOn::kIoThread : TRunOn::kHandlerPool;
}

// The rows in registration order.
std::span<const MethodRow> MethodTable();

// Whether a row exists in work mode `mode` (any byte value).
inline constexpr bool InWorkMode(const MethodRow& row, int mode) {
  return row.modes == kAlways || (row.modes & Mode(mode)) != 0;
}

// Registers "validation" of both routes (with the run parameters' keys) and
// every built method of the work mode; daemon/main.cpp wires it into the run context (AppWiring).
void RegisterApiMethods(TAppRunClass& ctx, TCommService& service);

}  // namespace api
}  // namespace brivel
