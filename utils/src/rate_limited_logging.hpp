#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <utility>

namespace zv::utils {

// RateLimiter remembers when its call site last ran, in milliseconds since the process epoch
// (a monotonic instant taken at the first use of any limiter). One per call site, declared
// `static`; it starts at the most negative value so that the first call always runs.
class RateLimiter {
 public:
  constexpr RateLimiter() noexcept = default;
  RateLimiter(const RateLimiter&) = delete;
  RateLimiter& operator=(const RateLimiter&) = delete;

  // True for the one caller that may run now: at least `period_seconds` have passed since the
  // last run and no other thread claimed this run first.
  bool try_acquire(double period_seconds);
  // The same decision at an explicit instant, in milliseconds since the process epoch.
  bool try_acquire_at(std::int64_t now_ms, double period_seconds);

 private:
  static_assert(std::atomic<std::int64_t>::is_always_lock_free);
  std::atomic<std::int64_t> last_run_ms_{std::numeric_limits<std::int64_t>::min()};
};

// Milliseconds elapsed since the process epoch shared by every limiter.
std::int64_t process_epoch_millis();

namespace rate_limited_logging {

// Runs `action` (which logs) at most once per `period_seconds` for `limiter`, across all
// threads; calls in between return without running it.
template <class F>
void run_ratelimited_closure(RateLimiter& limiter, double period_seconds, F&& action) {
  if (limiter.try_acquire(period_seconds)) {
    std::forward<F>(action)();
  }
}

}  // namespace rate_limited_logging
}  // namespace zv::utils

// ZV_RATELIMITED(period_seconds, action): runs `action` at most once per period for this
// call site, with the call site's own static limiter.
#define ZV_RATELIMITED(period_seconds, ...)                                                    \
  do {                                                                                         \
    static ::zv::utils::RateLimiter zv_call_site_limiter_;                                     \
    ::zv::utils::rate_limited_logging::run_ratelimited_closure(zv_call_site_limiter_,          \
                                                               (period_seconds), __VA_ARGS__); \
  } while (false)
