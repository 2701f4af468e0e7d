/*
 * Applies TrimView, drops one leading '@' and lowercases with ToLowerAscii, so "@@x" keeps one
 * '@'.
 */
#include "db/connection.h"

#include "base/text.h"

namespace brivel::db {

std::string NormalizeParamName(std::string_view name) {
  name = TrimView(name);
  if (!name.empty() && name.front() == '@') name.remove_prefix(1);
  return ToLowerAscii(name);
}

}  // namespace brivel::db
