// Until: the in-process flow tests' wait, for conditions that only a manual
// clock moved by the test itself brings about. Header-only.
#pragma once

#include <chrono>
#include <thread>

namespace brivel::testing {

// Polls `ready` with a real-time deadline; `step` runs between polls (it
// moves the manual clock, so the workers' periods come round).
template <typename Ready, typename Step>
bool Until(Ready ready, Step step, std::chrono::seconds deadline = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    step();
    // Lets the workers take a turn; the condition decides, not the pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace brivel::testing
