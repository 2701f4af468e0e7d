// The service manager's notification protocol: one datagram of
// "KEY=VALUE\n" lines to the AF_UNIX socket named by NOTIFY_SOCKET (a path,
// or "@name" for the abstract namespace). Without NOTIFY_SOCKET every call
// does nothing, so a run outside systemd is unchanged.
//
// Reentrant; each call opens, sends and closes its own socket.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace brivel::ops {

// Sends `state` ("READY=1", "STATUS=…", "WATCHDOG=1", "STOPPING=1"); true when
// a socket is named and the datagram went out.
bool SdNotify(std::string_view state);

// The watchdog period asked for (WATCHDOG_USEC, for this process when
// WATCHDOG_PID is set), or nullopt when there is none.
std::optional<std::chrono::microseconds> SdWatchdogPeriod();

}  // namespace brivel::ops
