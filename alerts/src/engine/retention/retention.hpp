#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "alerts/src/config.hpp"
#include "alerts/src/epoch_clock.hpp"
#include "alerts/src/store/retention_store.hpp"
#include "utils/src/error.hpp"
#include "utils/src/rate_limited_logging.hpp"

// The retention loop: deletes evaluations older than the configured age, a bounded batch per
// pass at a jittered pace, so that deleting never holds the database for long.
namespace zanvil::alerts::retention {

// The pause before the first pass: 30 s plus up to 15 s, so that start-up work goes first.
inline constexpr auto kInitialPause = std::chrono::seconds(30);
inline constexpr auto kInitialPauseJitter = std::chrono::seconds(15);

// The longest a running retention loop may go without a completed pass before it counts as
// stopped: two of its longest pauses.
double pass_limit_seconds(const RetentionConfig& config);

// RetentionLogLimiters: one limiter per log line of a pass, so that each line appears at most
// once a minute. The loop uses a process-wide set; tests pass their own.
struct RetentionLogLimiters {
  zv::utils::RateLimiter success;
  zv::utils::RateLimiter failure;
  zv::utils::RateLimiter duration;
  zv::utils::RateLimiter slow;
};

// MonotonicSeconds: a reading in seconds of a clock that never goes back, which a pass's
// duration is measured with; steady_seconds is the real one.
using MonotonicSeconds = std::function<double()>;
double steady_seconds();

// One pass at `now`: deletes at most iteration_limit evaluations older than the configured
// age, then logs the outcome and the duration (rate limited; a pass over a second also
// warns). The result is returned for callers that want it; the loop only relies on the
// logging.
zv::Result<std::int64_t> retention_pass(const store::RetentionStore& store,
                                        const RetentionConfig& config, double now,
                                        RetentionLogLimiters& limiters,
                                        const MonotonicSeconds& clock = steady_seconds);

// The thread body: an initial pause of 30 to 45 s, then passes separated by loop_interval plus
// up to loop_interval_jitter, forever, each at the clock's reading when it starts; each pass
// that succeeds marks the loop's last-pass gauge.
[[noreturn]] void retention_loop(std::shared_ptr<const store::RetentionStore> store,
                                 RetentionConfig config, EpochClock clock);

// Starts retention_loop on a detached, guarded thread; failing to create it is a StartupError.
zv::Result<void> spawn(std::shared_ptr<const store::RetentionStore> store, RetentionConfig config,
                       EpochClock clock = system_epoch_clock());

}  // namespace zanvil::alerts::retention
