// The program folder: where SYSTEM.INI, log/ and an embedded database live.
//
// The folder of the executable, unless --home or the environment variable
// BRIVEL_HOME names another. Set once at start-up, read anywhere.
#pragma once

#include <filesystem>

namespace brivel {

// The folder of the running executable.
std::filesystem::path ExecutableFolder();
// The program folder (BRIVEL_HOME when set, else the executable's folder).
std::filesystem::path ProgramFolder();

}  // namespace brivel
