/*
 * Measures milliseconds since a process-wide steady-clock epoch. RateLimiter uses that count to
 * admit at most one caller per period, keeping a relaxed atomic timestamp of the last admitted
 * run.
 */
#include "utils/src/rate_limited_logging.hpp"

#include <chrono>

namespace zv::utils {
namespace {

std::chrono::steady_clock::time_point process_epoch() {
  // Set on the first call, so times count from the first use.
  static const std::chrono::steady_clock::time_point epoch = std::chrono::steady_clock::now();
  return epoch;
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t difference = 0;
  if (__builtin_sub_overflow(a, b, &difference)) {
    // Overflow can only go upward when b is negative, so the result clamps to max; otherwise it
    // clamps to min.
    return b < 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  }
  return difference;
}

}  // namespace

std::int64_t process_epoch_millis() {
  const auto epoch = process_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               epoch)
      .count();
}

bool RateLimiter::try_acquire(double period_seconds) {
  return try_acquire_at(process_epoch_millis(), period_seconds);
}

bool RateLimiter::try_acquire_at(std::int64_t now_ms, double period_seconds) {
  std::int64_t last = last_run_ms_.load(std::memory_order_relaxed);
  // For example, with last 1000, now 1500 and a period of 1.0, 500 < 1000, so the call is refused;
  // at now 2000 the exchange is attempted.
  if (static_cast<double>(saturating_sub(now_ms, last)) < period_seconds * 1000.0) {
    return false;
  }
  // A failed exchange means another thread ran in the meantime; that run counts for us too.
  return last_run_ms_.compare_exchange_strong(last, now_ms, std::memory_order_relaxed);
}

}  // namespace zv::utils
