// `brivelsvc check`: what an operator runs after editing SYSTEM.INI.
//
// Reads SYSTEM.INI as the service does and reports, one line each: every
// value outside its limits or not readable (with the value used instead),
// a database that does not answer, a table or view the service needs that
// is missing, and a port (HTTP, TCP, admin) that is already taken. Writes no
// log and changes nothing.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace brivel::ops {

// The tables and views the service reads and writes.
const std::vector<std::string>& RequiredTables();

// The findings for the program folder; empty when the service would start cleanly.
std::vector<std::string> CheckInstallation(const std::filesystem::path& program_folder);

}  // namespace brivel::ops
