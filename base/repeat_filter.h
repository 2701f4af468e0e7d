// RepeatFilter: collapses a message that repeats within a minute.
//
// While the service retries its start-up every 200 ms, the same failures are
// reported five times a second. The filter lets the first occurrence of a
// text through, counts the repeats for a minute, and lets the next occurrence
// after that minute through as "<text> (repeated N times)", N counting every
// occurrence since the last line written. Due() hands back the counts whose
// minute is over (a failure that stopped repeating still gets its count
// written) and forgets texts that have been quiet for a minute; Drain() hands
// back every count still pending, so none is lost when collapsing ends. At
// most kMaxTexts texts are tracked; further texts pass unfiltered (a flood of
// distinct texts is not a repeat) until Due() forgets quiet ones.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace brivel {

class RepeatFilter {
 public:
  static constexpr int64_t kWindowMs = 60000;
  // Warnings that name a request (a binding, a tag) are distinct texts; a
  // busy minute of them must leave room for the failure that repeats.
  static constexpr size_t kMaxTexts = 1024;

  struct Pending {
    int level = 0;
    int tag = 0;       // what the caller passed with the text (the journal priority)
    std::string text;  // already carries its "(repeated N times)"
  };

  // What to write for `msg` at `now_ms` (a monotonic time): nullopt for
  // nothing, else the text to write.
  std::optional<std::string> Admit(int level, std::string_view msg, int64_t now_ms, int tag = 0);
  // The counts whose minute ended by `now_ms`, as lines (their texts start a
  // new minute); texts without a count whose minute ended are forgotten.
  std::vector<Pending> Due(int64_t now_ms);
  // The counts not yet written, as lines; forgets every text.
  std::vector<Pending> Drain();

  static std::string Repeated(std::string_view msg, int64_t times);

 private:
  struct Entry {
    int level = 0;
    int tag = 0;
    int64_t window_start_ms = 0;
    int64_t suppressed = 0;
  };
  std::mutex mu_;
  std::unordered_map<std::string, Entry> seen_;
};

}  // namespace brivel
