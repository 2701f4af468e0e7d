// Install and uninstall: a systemd unit named after the service name.
//
// The unit runs this binary with "run" and the same switches, restarts it on
// failure, and carries the service description; installing starts nothing.
// It runs as `user` (when given) and is confined: the whole file system is
// read-only but the program folder, no new privileges, no capabilities,
// private /tmp and devices, kernel and namespaces out of reach, the
// system calls of an ordinary service. `systemd-analyze security` rates the
// unit of the Debian package (User=brivel) at 1.9.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "daemon/command_line.h"

namespace brivel::host {

inline constexpr const char* kServiceDescription = "Brivel<同步服务>(Zorel):为营养出品、无感称重等终端提供服务。";

// The unit file's text for `cmd` running `exe` as `user` (root when empty)
// with the program folder `home` writable (the absolute --home of `cmd`
// when `home` is empty, else the folder of `exe`).
std::string SystemdUnitText(const CommandLine& cmd, const std::filesystem::path& exe, const std::string& user = "",
                            const std::filesystem::path& home = {});
// The owner of `folder` when that is not root, else empty: `install` runs
// the service as the owner of its program folder.
std::string FolderOwner(const std::filesystem::path& folder);
// Writes <unit_dir>/<name>.service; false with `err` when it cannot.
bool InstallUnit(const CommandLine& cmd, const std::filesystem::path& exe, const std::filesystem::path& unit_dir,
                 std::string& err);
// Removes <unit_dir>/<name>.service; false with `err` when there is no such
// unit (a mistyped name must not look like success) or it cannot be removed.
bool UninstallUnit(const CommandLine& cmd, const std::filesystem::path& unit_dir, std::string& err);

// The command that pauses (SIGUSR1) or continues (SIGUSR2) the installed
// service: systemctl kill -s <signal> --kill-who=main <name>.service.
std::vector<std::string> SignalUnitCommand(const CommandLine& cmd, bool pause);
// Runs it (systemctl from PATH) and waits; false with `err` when the name is
// not a unit name or systemctl failed.
bool SignalUnit(const CommandLine& cmd, bool pause, std::string& err);

}  // namespace brivel::host
