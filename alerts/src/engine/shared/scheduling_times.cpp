/*
 * Runs the start-up fills of stored scheduling times: alert due times derived from the alert
 * scheduler's parameters, and delivery eligible times derived from the pending-notification
 * back-off constant. Each fill reports progress through a logging callback and, on failure, logs
 * the error and returns, so start-up continues.
 */
#include "alerts/src/engine/shared/scheduling_times.hpp"

#include <cstdint>
#include <string_view>

#include "alerts/src/engine/evaluation/alert_scheduler.hpp"
#include "alerts/src/engine/notifications/pending_notification_scheduler.hpp"
#include "utils/src/log.hpp"

namespace zanvil::alerts::scheduling_times {
namespace {

constexpr std::string_view kTarget = "zanvil_alerts::scheduling_times";

// Builds a progress callback that logs rows done of total under the given label. `what` is
// captured as a view, so the label must outlive the fill; the callers here pass string literals,
// which do.
store::FillProgress log_progress(std::string_view what) {
  return [what](std::int64_t done, std::int64_t total) {
    zv::log::info(kTarget, "Computing {}: {} of {} rows done", what, done, total);
  };
}

}  // namespace

void prepare_due_times(const store::AlertScheduleStore& store, const AlertSchedulerConfig& config) {
  auto scheduler = AlertScheduler::create(config);
  // The creation error is discarded here without logging; nothing is filled and the function
  // returns quietly.
  if (!scheduler) {
    return;
  }
  // The parameters come from the scheduler built from `config` rather than from `config` directly.
  const store::DueTimeParameters parameters = scheduler->due_time_parameters();
  zv::log::info(kTarget,
                "Computing alert due times for max_linear_backoff_iters={}, "
                "max_evaluation_interval={}s, jitter_multiplier={} ...",
                parameters.max_linear_backoff_iters, parameters.max_evaluation_interval,
                parameters.jitter_multiplier);
  auto filled = store.fill_due_times(parameters, log_progress("alert due times"));
  if (!filled) {
    zv::log::error(kTarget,
                   "Unable to compute alert due times; the scheduler tests every alert "
                   "instead: {}",
                   filled.error().debug());
    return;
  }
  // `*filled` is the count of rows the fill computed.
  zv::log::info(kTarget, "Alert due times ready ({} computed)", *filled);
}

void prepare_eligible_times(const store::NotificationStore& store) {
  zv::log::info(kTarget, "Computing delivery eligible times ...");
  auto filled = store.fill_eligible_times(PendingNotificationScheduler::kBackoff,
                                          log_progress("delivery eligible times"));
  if (!filled) {
    zv::log::error(kTarget,
                   "Unable to compute delivery eligible times; the delivery scheduler tests "
                   "every pending row instead: {}",
                   filled.error().debug());
    return;
  }
  // As for due times, `*filled` is the number of rows that got an eligible time.
  zv::log::info(kTarget, "Delivery eligible times ready ({} computed)", *filled);
}

}  // namespace zanvil::alerts::scheduling_times
