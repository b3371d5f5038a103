/*
 * Runs the background loop that deletes expired alert evaluations. Each pass derives a cutoff from
 * the epoch time minus the configured age and asks the store to delete a bounded batch by it. It
 * then logs the outcome and the duration through separate rate limiters. spawn starts
 * retention_loop on its own thread, which pauses first, then alternates passes and jittered sleeps
 * forever.
 */
#include "alerts/src/engine/retention/retention.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "alerts/src/engine/shared/loop_thread.hpp"
#include "alerts/src/engine/shared/pass_metrics.hpp"
#include "utils/src/log.hpp"
#include "utils/src/time_helpers.hpp"

namespace zanvil::alerts::retention {
namespace {

constexpr std::string_view kTarget = "zanvil_alerts::implementation::retention";
constexpr double kLogPeriodSeconds = 60;
constexpr double kSlowPassSeconds = 1;

using zv::utils::rate_limited_logging::run_ratelimited_closure;

// The statement binds the limit as a signed 32-bit integer. The configuration refuses larger
// values; should one arrive anyway, the largest bindable batch is used.
std::int32_t bindable_limit(std::uint32_t iteration_limit) {
  // Example: a limit of 1000 passes through unchanged, while 4,000,000,000 becomes 2,147,483,647.
  return static_cast<std::int32_t>(
      std::min<std::uint32_t>(iteration_limit, std::numeric_limits<std::int32_t>::max()));
}

zv::Result<std::int64_t> run_deletion(const store::RetentionStore& store,
                                      const RetentionConfig& config, double now) {
  // Example: now = 1,000,000 and an age of 7 days (604,800 s) give a cutoff of 395,200.
  const double cutoff = now - zv::utils::to_seconds(config.alert_evaluations);
  return store.delete_expired_evaluations(cutoff, bindable_limit(config.iteration_limit));
}

// Success and failure lines have separate limiters, so a recent success log does not hold back a
// failure log.
void log_outcome(const zv::Result<std::int64_t>& outcome, RetentionLogLimiters& limiters) {
  if (outcome) {
    run_ratelimited_closure(limiters.success, kLogPeriodSeconds,
                            [] { zv::log::info(kTarget, "Retention ran successfully"); });
  } else {
    run_ratelimited_closure(limiters.failure, kLogPeriodSeconds, [&] {
      zv::log::error(kTarget, "Error executing retention loop iteration: {}",
                     outcome.error().debug());
    });
  }
}

// The duration line is logged at most once per period; the slow warning appears only above 1 s and
// has its own limiter.
void log_duration(double elapsed_seconds, RetentionLogLimiters& limiters) {
  run_ratelimited_closure(limiters.duration, kLogPeriodSeconds, [&] {
    zv::log::info(kTarget, "retention duration secs={}", elapsed_seconds);
  });
  if (elapsed_seconds > kSlowPassSeconds) {
    run_ratelimited_closure(limiters.slow, kLogPeriodSeconds, [&] {
      zv::log::warn(kTarget, "Slow retention iteration. duration={}", elapsed_seconds);
    });
  }
}

}  // namespace

double pass_limit_seconds(const RetentionConfig& config) {
  // Example: loop_interval 60 s and jitter 30 s give 2 × 90 = 180 s.
  return 2 * (zv::utils::to_seconds(config.loop_interval) +
              zv::utils::to_seconds(config.loop_interval_jitter));
}

double steady_seconds() {
  // The steady clock's epoch is arbitrary; only differences between two readings mean anything.
  const std::chrono::duration<double> since_start =
      std::chrono::steady_clock::now().time_since_epoch();
  return since_start.count();
}

zv::Result<std::int64_t> retention_pass(const store::RetentionStore& store,
                                        const RetentionConfig& config, double now,
                                        RetentionLogLimiters& limiters,
                                        const MonotonicSeconds& clock) {
  // The second reading comes after log_outcome, so the measured duration includes the outcome
  // logging.
  const double started = clock();
  auto outcome = run_deletion(store, config, now);
  log_outcome(outcome, limiters);
  log_duration(clock() - started, limiters);
  return outcome;
}

void retention_loop(std::shared_ptr<const store::RetentionStore> store, RetentionConfig config,
                    EpochClock clock) {
  // Static, so every retention_loop in the process shares one set of limiters.
  static RetentionLogLimiters limiters;
  zv::log::info(kTarget,
                "Retention loop starting. Configured alert_evaluation retention interval is {} "
                "seconds",
                zv::utils::to_seconds(config.alert_evaluations));
  zv::utils::sleep_jitter(kInitialPause, kInitialPauseJitter);
  zv::log::info(kTarget, "Starting retention loop");
  while (true) {
    // `now` is read from the epoch clock at each pass's start; the gauge is marked with a fresh
    // reading once the pass succeeds, and a failed pass leaves it unmarked.
    if (retention_pass(*store, config, clock(), limiters)) {
      retention_metrics().seconds_since_last_pass.mark(clock());
    }
    // The loop sleeps after every pass, whether it failed or not.
    zv::utils::sleep_jitter(config.loop_interval, config.loop_interval_jitter);
  }
}

zv::Result<void> spawn(std::shared_ptr<const store::RetentionStore> store, RetentionConfig config,
                       EpochClock clock) {
  // The store, config and clock are moved into the lambda, which keeps them for the thread's whole
  // life.
  return spawn_loop_thread("retention",
                           [store = std::move(store), config = std::move(config),
                            clock = std::move(clock)] { retention_loop(store, config, clock); });
}

}  // namespace zanvil::alerts::retention
