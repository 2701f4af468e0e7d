/*
 * Creates a uniquely named folder under /tmp with mkdtemp, which fills in the X characters in
 * place. The destructor removes the folder recursively without throwing.
 */
#include "base/testing/temp_dir.h"

#include <stdlib.h>

#include <stdexcept>
#include <string>

namespace brivel::testing {

TempDir::TempDir(std::string_view prefix) {
  std::string tmpl = "/tmp/" + std::string(prefix) + "_XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed for " + tmpl);
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace brivel::testing
