/*
 * Joins the build-time project version and commit; the commit is added in parentheses only when
 * non-empty.
 */
#include "ops/version.h"

#include "brivel_version.h"

namespace brivel::ops {

std::string ProjectVersion() { return BRIVEL_VERSION; }

std::string VersionText() {
  const std::string commit = BRIVEL_GIT_COMMIT;
  return commit.empty() ? ProjectVersion() : ProjectVersion() + " (" + commit + ")";
}

}  // namespace brivel::ops
