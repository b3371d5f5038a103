#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "alerts/src/config.hpp"
#include "alerts/src/engine/notifications/pending_notification_scheduler.hpp"
#include "alerts/src/engine/notifications/promotion_waker.hpp"
#include "alerts/src/engine/notifications/workflow/target_workflow.hpp"
#include "alerts/src/engine/shared/in_flight_set.hpp"
#include "alerts/src/engine/shared/worker_pool.hpp"
#include "alerts/src/epoch_clock.hpp"
#include "alerts/src/store/loop_backlog_store.hpp"
#include "alerts/src/store/notification_store.hpp"
#include "utils/src/error.hpp"

namespace zv::service {
class ServiceCore;
}  // namespace zv::service

namespace zanvil::alerts {

// DeliveryInFlightSet: the delivery rows whose attempt has been queued and has not ended.
using DeliveryInFlightSet =
    BasicInFlightSet<ScheduledPendingNotificationTarget, ScheduledPendingNotificationTargetHash>;

// DeliveryServices: what every delivery attempt uses: the service (its logins and query-server
// clients), the store's notifications, the link settings, the waker of the promotion thread,
// the workflow command's time limit, and the clock each pass and each recorded outcome reads.
struct DeliveryServices {
  std::shared_ptr<const zv::service::ServiceCore> service;
  std::shared_ptr<const store::NotificationStore> notifications;
  std::optional<NotificationConfig> notification_config;
  std::shared_ptr<PromotionWaker> waker;
  zv::utils::Duration workflow_timeout = kWorkflowTimeout;
  EpochClock clock = system_epoch_clock();
};

}  // namespace zanvil::alerts

// The delivery loop: one thread asks the scheduler for due delivery rows and hands each to a
// small pool of workers, which run the target's workflow command once and record the outcome.
namespace zanvil::alerts::pending_notification_loop {

inline constexpr std::size_t kWorkers = 4;
// Fixed limits of the scheduler: no database work from this many rows in flight on, and never
// more than kMaxScheduled rows in flight.
inline constexpr std::size_t kHighWatermark = 100;
inline constexpr std::size_t kMaxScheduled = 200;
// A scheduling query slower than this is reported, at most once per kSlowWarningPeriod.
inline constexpr double kSlowSchedulingSeconds = 0.5;
inline constexpr double kSlowWarningPeriod = 30.0;

// Records a successful delivery: counted, and the row moves to the completed rows at the
// clock's reading.
zv::Result<void> promote_success(const DeliveryServices& services,
                                 const ScheduledPendingNotificationTarget& row);

// Records a failed delivery (transient, permanent, or the fifth permanent one that completes
// the row with its message) at the clock's reading, and counts it.
zv::Result<void> mark_failed(const DeliveryServices& services,
                             const ScheduledPendingNotificationTarget& row, const zv::Error& error);

// One attempt: re-draws the row's back-off factor, reads what the delivery needs, runs the
// workflow (holding no database connection meanwhile) and records the outcome. The error is
// what could not be recorded: the row then stays as it was.
zv::Result<void> run_one_pending_notification_unguarded(
    const DeliveryServices& services, const ScheduledPendingNotificationTarget& row);

// The attempt as a worker runs it: an unrecorded outcome is logged and counted, never thrown,
// and the row leaves `in_flight` at the end whatever happened.
void run_one_pending_notification(const DeliveryServices& services, DeliveryInFlightSet& in_flight,
                                  const ScheduledPendingNotificationTarget& row);

// One scheduling pass at `now`: asks the scheduler for a batch, puts the batch into
// `in_flight` and queues one attempt per row on `pool` without waiting for them. `resume` is
// where each universe's search goes on, kept from pass to pass. Returns the batch's size;
// database errors are returned.
zv::Result<std::size_t> pending_notification_iter(
    const DeliveryServices& services, WorkerPool& pool,
    const std::shared_ptr<DeliveryInFlightSet>& in_flight, double now,
    store::DeliveryResumePoints& resume);

// The thread body: creates the in-flight set, then runs a pass every 1 to 2 s, forever, each at
// the clock's reading when it starts. A failing pass is logged and the next one tried; each
// pass that succeeds marks the loop's last-pass gauge, and the pending rows are counted from
// `backlog` now and then.
[[noreturn]] void pending_notification_thread(
    DeliveryServices services, std::shared_ptr<WorkerPool> pool,
    std::shared_ptr<const store::LoopBacklogStore> backlog = nullptr);

// Builds the worker pool and starts the delivery thread, detached. A pool or thread that
// cannot be started is a start-up error.
zv::Result<void> spawn(DeliveryServices services, std::size_t workers = kWorkers,
                       std::shared_ptr<const store::LoopBacklogStore> backlog = nullptr);

}  // namespace zanvil::alerts::pending_notification_loop
