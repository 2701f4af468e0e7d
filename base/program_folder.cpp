/*
 * Finds the program folder: BRIVEL_HOME made absolute when set and non-empty, else the running
 * executable's folder read from /proc/self/exe, else the current directory.
 */
#include "base/program_folder.h"

#include <cstdlib>
#include <system_error>

namespace brivel {

std::filesystem::path ExecutableFolder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path(ec);
  return exe.parent_path();
}

std::filesystem::path ProgramFolder() {
  const char* home = std::getenv("BRIVEL_HOME");
  if (home != nullptr && *home != '\0') {
    std::error_code ec;
    auto abs = std::filesystem::absolute(home, ec);
    return ec ? std::filesystem::path(home) : abs;
  }
  return ExecutableFolder();
}

}  // namespace brivel
