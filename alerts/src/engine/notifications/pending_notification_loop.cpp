/*
 * Runs notification delivery. One scheduling thread picks due delivery rows each pass, adds them
 * to a shared in-flight set and posts one attempt per row to a worker pool. Each attempt rescales
 * the row's back-off, reads its delivery context, runs the target workflow and records success or
 * failure through the store. The row leaves the in-flight set when the attempt ends, whatever
 * happened. The in-flight set and the resume points outlive each pass, so exclusions and each
 * universe's position carry over.
 */
#include "alerts/src/engine/notifications/pending_notification_loop.hpp"

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "alerts/src/alert_errors.hpp"
#include "alerts/src/engine/notifications/delivery_completion.hpp"
#include "alerts/src/engine/notifications/delivery_failure.hpp"
#include "alerts/src/engine/notifications/pending_notification_metrics.hpp"
#include "alerts/src/engine/shared/backlog_sampler.hpp"
#include "alerts/src/engine/shared/loop_thread.hpp"
#include "utils/src/log.hpp"
#include "utils/src/rate_limited_logging.hpp"
#include "utils/src/time_helpers.hpp"

namespace zanvil::alerts::pending_notification_loop {
namespace {

using Row = ScheduledPendingNotificationTarget;

constexpr std::string_view kTarget = "zanvil_alerts::implementation::pending_notification_loop";

// Each attempt spreads its row's next retry by a new random factor, then reads what the
// delivery needs. The store holds no connection once this returns: the workflow may run for
// seconds.
zv::Result<DeliveryContext> prepare_delivery(const DeliveryServices& services, const Row& row) {
  // The rescale is written before the context is read; if it fails, ZV_TRY returns the error and
  // the workflow never runs.
  ZV_TRY(services.notifications->rescale_backoff(row, gen_notification_scale_factor()));
  return services.notifications->delivery_context(row);
}

void warn_if_slow(std::chrono::steady_clock::duration elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  if (seconds > kSlowSchedulingSeconds) {
    ZV_RATELIMITED(kSlowWarningPeriod, [&] {
      zv::log::warn(kTarget, "Slow pending notification scheduling extraction. Took {} seconds",
                    seconds);
    });
  }
}

// After a pass: marks it completed when it succeeded, and counts the pending rows now and then.
void after_pass(const zv::Result<std::size_t>& scheduled, const DeliveryServices& services,
                BacklogSampler& sampler) {
  // A failed pass neither marks the last-pass gauge nor samples the backlog, so
  // seconds_since_last_pass keeps growing until a pass succeeds.
  if (!scheduled) {
    zv::log::error(kTarget, "Pending notification loop error: {}", scheduled.error().debug());
    return;
  }
  pending_notification_metrics().seconds_since_last_pass.mark(services.clock());
  auto sampled = sampler.sample_pending_deliveries();
  // A failed count is only logged; the pass has already been marked as completed.
  if (!sampled) {
    zv::log::error(kTarget, "Unable to count the pending deliveries: {}", sampled.error().debug());
  }
}

zv::Error pool_not_started(zv::Error cause) {
  // The pool's own error stays the cause and is wrapped in a StartupError context, so spawn's
  // caller sees a start-up failure.
  return std::move(cause).context(
      alert_errors::StartupError{"the worker pool for notification delivery could not be started"});
}

}  // namespace

zv::Result<void> promote_success(const DeliveryServices& services, const Row& row) {
  // The counter goes up before promote is called, so a success is counted even when recording it
  // fails.
  pending_notification_metrics().successful_notifications.increment();
  return promote(*services.notifications, row, std::nullopt, services.clock(), *services.waker);
}

zv::Result<void> mark_failed(const DeliveryServices& services, const Row& row,
                             const zv::Error& error) {
  zv::log::warn(kTarget, "Notification for target {} with id {} failed: {}", row.target_id,
                row.notification_id, error.debug());
  const RecordedFailure recorded = ZV_TRY(record_delivery_failure(
      *services.notifications, row, error, services.clock(), *services.waker));
  auto& metrics = pending_notification_metrics();
  // Any other recorded outcome, such as a permanent failure that does not yet complete the row,
  // changes no counter.
  if (recorded == RecordedFailure::Transient) {
    metrics.transient_errors.increment();
  } else if (recorded == RecordedFailure::Completed) {
    metrics.failed_notifications.increment();
  }
  return {};
}

zv::Result<void> run_one_pending_notification_unguarded(const DeliveryServices& services,
                                                        const Row& row) {
  zv::log::info(kTarget, "Dispatching notification for target {} with id{}", row.target_id,
                row.notification_id);
  const DeliveryContext context = ZV_TRY(prepare_delivery(services, row));
  const TargetWorkflowRun run{.service = *services.service,
                              .notification_config = services.notification_config,
                              .timeout = services.workflow_timeout};
  // No store call is made while the workflow runs. Its failure is not returned but recorded as a
  // delivery failure, so only an error from recording reaches the caller.
  auto delivered = run_target_workflow(run, context, row.target_id);
  if (!delivered) {
    return mark_failed(services, row, delivered.error());
  }
  return promote_success(services, row);
}

void run_one_pending_notification(const DeliveryServices& services, DeliveryInFlightSet& in_flight,
                                  const Row& row) {
  // Constructed first, so the row is released from the in-flight set on every path out, including
  // early returns through ZV_TRY.
  const InFlightRelease release(in_flight, row);
  auto attempted = run_one_pending_notification_unguarded(services, row);
  if (!attempted) {
    zv::log::error(kTarget,
                   "Unable to complete pending notification (target={}, notification={}) and "
                   "unable to record failure to the database: {}",
                   row.target_id, row.notification_id, attempted.error().debug());
    pending_notification_metrics().unrecorded_errors.increment();
  }
}

zv::Result<std::size_t> pending_notification_iter(
    const DeliveryServices& services, WorkerPool& pool,
    const std::shared_ptr<DeliveryInFlightSet>& in_flight, double now,
    store::DeliveryResumePoints& resume) {
  const auto start = std::chrono::steady_clock::now();
  // The rows already queued are passed to the scheduler, so it neither picks them again nor goes
  // past its limits.
  const auto already_scheduled = in_flight->snapshot();
  const std::vector<Row> batch = ZV_TRY(PendingNotificationScheduler::get_batch(
      *services.notifications, now, already_scheduled, kHighWatermark, kMaxScheduled, resume));
  warn_if_slow(std::chrono::steady_clock::now() - start);
  if (batch.empty()) {
    return 0;
  }
  // Rows enter the in-flight set before any task is posted, so a worker that finishes quickly only
  // ever releases a row that is already there.
  in_flight->add_all(batch);
  auto& metrics = pending_notification_metrics();
  metrics.scheduled_batches.increment();
  metrics.scheduled_notifications.increment(batch.size());
  for (const Row& row : batch) {
    // Each task captures services and the row by value and holds its own in_flight pointer, so
    // nothing it uses depends on this pass's stack frame.
    pool.post(
        [services, in_flight, row] { run_one_pending_notification(services, *in_flight, row); });
  }
  return batch.size();
}

void pending_notification_thread(DeliveryServices services, std::shared_ptr<WorkerPool> pool,
                                 std::shared_ptr<const store::LoopBacklogStore> backlog) {
  zv::log::info(kTarget, "Pending notification thread starting");
  auto in_flight = std::make_shared<DeliveryInFlightSet>();
  store::DeliveryResumePoints resume;
  BacklogSampler sampler(std::move(backlog));
  while (true) {
    // Each pass reads the clock anew, while resume and in_flight persist across iterations.
    auto scheduled =
        pending_notification_iter(services, *pool, in_flight, services.clock(), resume);
    after_pass(scheduled, services, sampler);
    zv::utils::sleep_jitter(1.0, 1.0);
  }
}

zv::Result<void> spawn(DeliveryServices services, std::size_t workers,
                       std::shared_ptr<const store::LoopBacklogStore> backlog) {
  auto pool = WorkerPool::create(workers, "notification delivery");
  if (!pool) {
    return std::unexpected(pool_not_started(std::move(pool).error()));
  }
  // The lambda takes ownership of the services, pool and backlog, so they live as long as the
  // detached thread.
  return spawn_loop_thread(
      "notification delivery",
      [services = std::move(services), pool = std::move(*pool), backlog = std::move(backlog)] {
        pending_notification_thread(services, pool, backlog);
      });
}

}  // namespace zanvil::alerts::pending_notification_loop
