#pragma once

#include <chrono>

#include "utils/src/time_helpers.hpp"

namespace zv::daemon {

// The monotonic instant `span` from now. It saturates at the clock's end, so that a very long
// configured span means "no deadline" instead of wrapping into the past; a negative span is now.
inline std::chrono::steady_clock::time_point deadline_after(utils::Duration span) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point now = Clock::now();
  if (span <= utils::Duration::zero()) {
    return now;
  }
  const auto step = std::chrono::ceil<Clock::duration>(span);
  if (step > Clock::time_point::max() - now) {
    return Clock::time_point::max();
  }
  return now + step;
}

}  // namespace zv::daemon
