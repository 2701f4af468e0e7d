// The program's version: the project version, plus the git commit when the
// program was built from a checkout ("0.1 (3f2a9c1d0b7e)").
#pragma once

#include <string>

namespace brivel::ops {

std::string VersionText();
// The project version alone ("0.1").
std::string ProjectVersion();

}  // namespace brivel::ops
