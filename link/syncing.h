// GSyncing: set while the platform thread reloads base data from upstream.
//
// While it is set the terminal link serves no dish, English dish or tag
// binding requests: their answers would be built from caches that are being
// replaced. Written by the platform thread only, read by the link's handler
// threads; a plain atomic flag, false when the program loads. Header-only so
// that the platform thread can set it without linking the terminal link.
#pragma once

#include <atomic>

namespace brivel {

inline std::atomic<bool> GSyncing{false};

}  // namespace brivel
