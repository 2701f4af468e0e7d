// SetThreadName: names the calling thread for top, perf and debuggers
// ("http-io", "tcp-io", "handler", "link-writer", "log", ...). The kernel keeps
// at most 15 bytes; longer names are cut. Never fails visibly.
#pragma once

#include <string_view>

namespace brivel {

void SetThreadName(std::string_view name);

}  // namespace brivel
