/*
 * Speaks the service manager's notification protocol with one short-lived datagram socket per
 * call. It also reads the watchdog period the manager asked for from the environment.
 */
#include "ops/sd_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace brivel::ops {

bool SdNotify(std::string_view state) {
  const char* name = std::getenv("NOTIFY_SOCKET");
  // Only an absolute path or an '@' abstract name is accepted. An empty state is never sent.
  if (name == nullptr || (name[0] != '/' && name[0] != '@') || state.empty()) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const size_t len = std::strlen(name);
  // sun_path is a fixed array; a name that does not fit is refused instead of cut short.
  if (len >= sizeof(addr.sun_path)) return false;
  std::memcpy(addr.sun_path, name, len);
  // A leading '@' becomes a NUL byte, which selects the abstract namespace.
  if (name[0] == '@') addr.sun_path[0] = '\0';
  // The length counts exactly the name's bytes. For an abstract name, trailing NULs would be part
  // of the name.
  const socklen_t addr_len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + len);
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const ssize_t sent =
      sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr), addr_len);
  close(fd);
  return sent == static_cast<ssize_t>(state.size());
}

std::optional<std::chrono::microseconds> SdWatchdogPeriod() {
  const char* usec = std::getenv("WATCHDOG_USEC");
  if (usec == nullptr) return std::nullopt;
  // A WATCHDOG_PID naming another process means the watchdog is not ours; a missing one is taken
  // as ours.
  if (const char* pid = std::getenv("WATCHDOG_PID"); pid != nullptr && std::atol(pid) != getpid()) return std::nullopt;
  char* end = nullptr;
  const long long v = std::strtoll(usec, &end, 10);
  // The whole text must be digits and positive, e.g. "30000000" gives 30 s; "x", "" or "0" give
  // none.
  if (end == usec || *end != '\0' || v <= 0) return std::nullopt;
  return std::chrono::microseconds(v);
}

}  // namespace brivel::ops
