#include "alerts/src/engine/notifications/pending_notification_loop.hpp"

#include <chrono>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "alerts/src/alert_errors.hpp"
#include "alerts/src/engine/notifications/delivery_completion.hpp"
#include "alerts/src/engine/notifications/delivery_context.hpp"
#include "alerts/src/engine/notifications/delivery_failure.hpp"
#include "alerts/src/engine/notifications/pending_notification_metrics.hpp"
#include "service/src/database/bind_values.hpp"
#include "service/src/database/cached_statement.hpp"
#include "service/src/database/database_errors.hpp"
#include "service/src/service.hpp"
#include "utils/src/log.hpp"
#include "utils/src/rate_limited_logging.hpp"
#include "utils/src/time_helpers.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace zanvil::alerts {

const zv::service::Database& DeliveryServices::database() const {
  return service->framework_config().db();
}

namespace pending_notification_loop {
namespace {

using Row = ScheduledPendingNotificationTarget;

constexpr std::string_view kTarget = "zanvil_alerts::implementation::pending_notification_loop";

const std::string kRescale =
    "UPDATE pending_notification_targets SET scheduling_scale_factor = ? WHERE target_id = ? AND "
    "notification_id = ?";

// Each attempt spreads its row's next retry by a new random factor.
zv::Result<void> rescale_backoff(SQLite::Database& conn, const Row& row) {
  return zv::service::catch_sqlite([&] {
    zv::service::CachedStatement update(conn, kRescale);
    zv::service::bind_values(*update, gen_notification_scale_factor(), row.target_id,
                             row.notification_id);
    update->exec();
  });
}

// Reads what the delivery needs; the connection goes back to the pool before the workflow
// runs, since a run may take seconds.
zv::Result<DeliveryContext> prepare_delivery(const DeliveryServices& services, const Row& row) {
  auto conn = ZV_TRY(services.database().get_sqlite_conn());
  ZV_TRY(rescale_backoff(*conn, row));
  return build_evaluation_context(*conn, row);
}

zv::Result<std::vector<Row>> next_batch(const DeliveryServices& services,
                                        const ScheduledPendingNotificationTargetSet& scheduled,
                                        double now) {
  auto conn = ZV_TRY(services.database().get_sqlite_conn());
  return PendingNotificationScheduler::get_batch(*conn, now, scheduled, kHighWatermark,
                                                 kMaxScheduled);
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

zv::Error pool_not_started(zv::Error cause) {
  return std::move(cause).context(
      alert_errors::StartupError{"the worker pool for notification delivery could not be started"});
}

}  // namespace

zv::Result<void> promote_success(const DeliveryServices& services, const Row& row) {
  auto conn = ZV_TRY(services.database().get_sqlite_conn());
  pending_notification_metrics().successful_notifications.increment();
  return promote(*conn, row.notification_id, row.target_id, std::nullopt, zv::utils::get_time(),
                 *services.waker);
}

zv::Result<void> mark_failed(const DeliveryServices& services, const Row& row,
                             const zv::Error& error) {
  zv::log::warn(kTarget, "Notification for target {} with id {} failed: {}", row.target_id,
                row.notification_id, error.debug());
  auto conn = ZV_TRY(services.database().get_sqlite_conn());
  const RecordedFailure recorded =
      ZV_TRY(record_delivery_failure(*conn, row, error, zv::utils::get_time(), *services.waker));
  auto& metrics = pending_notification_metrics();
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
  auto delivered = run_target_workflow(run, context, row.target_id);
  if (!delivered) {
    return mark_failed(services, row, delivered.error());
  }
  return promote_success(services, row);
}

void run_one_pending_notification(const DeliveryServices& services, DeliveryInFlightSet& in_flight,
                                  const Row& row) {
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
    const std::shared_ptr<DeliveryInFlightSet>& in_flight, double now) {
  const auto start = std::chrono::steady_clock::now();
  const auto already_scheduled = in_flight->snapshot();
  const std::vector<Row> batch = ZV_TRY(next_batch(services, already_scheduled, now));
  warn_if_slow(std::chrono::steady_clock::now() - start);
  if (batch.empty()) {
    return 0;
  }
  in_flight->add_all(batch);
  auto& metrics = pending_notification_metrics();
  metrics.scheduled_batches.increment();
  metrics.scheduled_notifications.increment(batch.size());
  for (const Row& row : batch) {
    pool.post(
        [services, in_flight, row] { run_one_pending_notification(services, *in_flight, row); });
  }
  return batch.size();
}

void pending_notification_thread(DeliveryServices services, std::shared_ptr<WorkerPool> pool) {
  zv::log::info(kTarget, "Pending notification thread starting");
  auto in_flight = std::make_shared<DeliveryInFlightSet>();
  while (true) {
    auto scheduled = pending_notification_iter(services, *pool, in_flight, zv::utils::get_time());
    if (!scheduled) {
      zv::log::error(kTarget, "Pending notification loop error: {}", scheduled.error().debug());
    }
    zv::utils::sleep_jitter(1.0, 1.0);
  }
}

zv::Result<void> spawn(DeliveryServices services, std::size_t workers) {
  auto pool = WorkerPool::create(workers, "notification delivery");
  if (!pool) {
    return std::unexpected(pool_not_started(std::move(pool).error()));
  }
  try {
    std::thread(pending_notification_thread, std::move(services), std::move(*pool)).detach();
  } catch (const std::system_error& error) {
    return zv::fail(zv::Error::from_exception(error).context(
        alert_errors::StartupError{"the notification delivery thread could not be started"}));
  }
  return {};
}

}  // namespace pending_notification_loop
}  // namespace zanvil::alerts
