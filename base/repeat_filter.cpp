/*
 * Keeps one mutex around a map from message text to its current minute: Admit decides each
 * occurrence, Due flushes counts and forgets quiet texts when called, and Drain flushes every
 * count and empties the map.
 */
#include "base/repeat_filter.h"

namespace brivel {

std::string RepeatFilter::Repeated(std::string_view msg, int64_t times) {
  return std::string(msg) + " (repeated " + std::to_string(times) + " times)";
}

std::optional<std::string> RepeatFilter::Admit(int level, std::string_view msg, int64_t now_ms, int tag) {
  std::lock_guard lock(mu_);
  const auto it = seen_.find(std::string(msg));
  if (it == seen_.end()) {
    // With kMaxTexts tracked, a new text passes without being stored, so every later occurrence of
    // it also passes.
    if (seen_.size() < kMaxTexts) seen_.emplace(std::string(msg), Entry{level, tag, now_ms, 0});
    return std::string(msg);
  }
  Entry& e = it->second;
  // Still inside the minute: count it and write nothing.
  if (now_ms - e.window_start_ms < kWindowMs) {
    ++e.suppressed;
    return std::nullopt;
  }
  const int64_t times = e.suppressed;
  e.window_start_ms = now_ms;
  e.suppressed = 0;
  // times + 1 includes the current occurrence: three held back and one after the minute write
  // "(repeated 4 times)".
  return times > 0 ? Repeated(msg, times + 1) : std::string(msg);
}

std::vector<RepeatFilter::Pending> RepeatFilter::Due(int64_t now_ms) {
  std::lock_guard lock(mu_);
  std::vector<Pending> out;
  for (auto it = seen_.begin(); it != seen_.end();) {
    Entry& e = it->second;
    if (now_ms - e.window_start_ms < kWindowMs) {
      ++it;
    } else if (e.suppressed > 0) {
      // No +1 here: no new occurrence is being written, only those held back.
      out.push_back({e.level, e.tag, Repeated(it->first, e.suppressed)});
      e.window_start_ms = now_ms;
      e.suppressed = 0;
      ++it;
    } else {
      // Quiet for a full minute with nothing held back: forgetting it frees room under kMaxTexts.
      it = seen_.erase(it);
    }
  }
  return out;
}

std::vector<RepeatFilter::Pending> RepeatFilter::Drain() {
  std::lock_guard lock(mu_);
  std::vector<Pending> out;
  for (const auto& [text, e] : seen_) {
    if (e.suppressed > 0) out.push_back({e.level, e.tag, Repeated(text, e.suppressed)});
  }
  seen_.clear();
  return out;
}

}  // namespace brivel
