// The operators' dashboard: one self-contained HTML page (style and script
// inline, no outside assets) that shows /api/status and refreshes itself
// every few seconds. A token given as "#token=…" in the address (or typed
// into the page) is kept for the browser tab and sent as a Bearer token.
#pragma once

#include <string_view>

namespace brivel::ops {

std::string_view DashboardPage();

}  // namespace brivel::ops
