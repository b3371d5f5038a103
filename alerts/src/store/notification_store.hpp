#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "alerts/src/store/alert_schedule_store.hpp"
#include "alerts/src/store/delivery_context.hpp"
#include "alerts/src/store/notification.hpp"
#include "alerts/src/store/scheduled_pending_notification_target.hpp"
#include "utils/src/error.hpp"

namespace zanvil::alerts::store {

// NotificationRequest: a notification for a triggered evaluation, to be created unless the
// alert was notified less than `min_notification_interval` before `created_at`.
struct NotificationRequest {
  std::string_view alert_id;
  std::string_view evaluation_id;  // the evaluation's uuid
  std::string materialized_alert;  // the definition as JSON at evaluation time
  double created_at = 0;
  double min_notification_interval = 0;
};

// RecoveryRequest: a successful evaluation in which no group reached warning or critical
// level: the recovery of its alert when that alert is firing.
struct RecoveryRequest {
  std::string_view alert_id;
  std::string_view evaluation_id;  // the evaluation's uuid
  std::string materialized_alert;  // the definition as JSON at evaluation time
  double created_at = 0;
};

// The "pending" notification of `kind` that a request (NotificationRequest or RecoveryRequest)
// creates.
template <class Request>
NewNotification pending_notification(const Request& request, std::string_view kind) {
  return NewNotification{
      .alert_evaluation_id = std::string(request.evaluation_id),
      .materialized_alert = request.materialized_alert,
      .state = std::string(Notification::kPending),
      .created_at = request.created_at,
      .kind = std::string(kind),
  };
}

// DeliveryBackoff: how long a delivery row waits after its recorded failures: at most
// `max_backoff_seconds`, `seconds_per_error` per failure, scaled by the row's factor. The row's
// eligible time is last_tried_at plus that wait.
struct DeliveryBackoff {
  double seconds_per_error = 0;
  double max_backoff_seconds = 0;
  bool operator==(const DeliveryBackoff&) const = default;
};

// EligibleDelivery: an eligible delivery row with the universe it competes in. `eligible_at`
// is the stored eligible time it was found by, absent when the back-off condition found it.
struct EligibleDelivery {
  ScheduledPendingNotificationTarget row;
  std::string universe_id;
  std::optional<double> eligible_at;
};

// DeliveryResumePoint: where a universe's next search for an eligible row starts: just after
// the row last handed out of it, in (eligible time, notification, target) order.
struct DeliveryResumePoint {
  double eligible_at = 0;
  ScheduledPendingNotificationTarget row;
};

// DeliveryResumePoints: by universe id.
using DeliveryResumePoints = std::unordered_map<std::string, DeliveryResumePoint>;

// NotificationStore: the notifications with their pending and completed deliveries: creating
// them, picking the rows to deliver, what a delivery needs, recording its outcome, and
// marking notifications complete.
class NotificationStore {
 public:
  virtual ~NotificationStore() = default;

  // In one immediate transaction: when the creation time of the alert's latest trigger
  // notification (0 when it has none; recovery notifications do not count) plus the interval
  // is not after `created_at`, creates the "trigger" notification "pending" and one delivery
  // row per target of the alert, never tried, marks the alert firing, all or none, and
  // answers true; otherwise writes nothing and answers false.
  virtual zv::Result<bool> create_notification(const NotificationRequest& request) const = 0;

  // When the alert is firing (read in an immediate transaction), in that transaction: creates
  // the "recovery" notification "pending" with one delivery row, never tried, per target of
  // the alert that is notified of recoveries (none when no target is), and ends the alert's
  // firing, all or none; answers true. Otherwise, and for a missing alert, writes nothing and
  // answers false. The interval is neither checked nor restarted.
  virtual zv::Result<bool> create_recovery_notification(const RecoveryRequest& request) const = 0;

  // The delivery rows eligible at `time` (last_tried_at + min(failures * seconds_per_error,
  // max_backoff_seconds) * scale factor < time), one per universe, none of `excluded`, in the
  // order of the universes' ids. When every pending row has an eligible time computed with
  // `backoff`, each universe's row is the first eligible one after its resume point in
  // `resume` (wrapping to the earliest); otherwise every eligible row is read and one of each
  // universe picked at random.
  virtual zv::Result<std::vector<EligibleDelivery>> eligible_deliveries_one_per_universe(
      double time, const DeliveryBackoff& backoff,
      const ScheduledPendingNotificationTargetSet& excluded,
      const DeliveryResumePoints& resume) const = 0;

  // Computes the eligible time of every pending row that has none, or of every row when they
  // were computed with another back-off, in batches reported to `progress`, then records
  // `backoff` as that of the stored times. Answers how many rows it computed.
  virtual zv::Result<std::int64_t> fill_eligible_times(const DeliveryBackoff& backoff,
                                                       const FillProgress& progress) const = 0;

  // Sets the row's scheduling factor, which scales its next back-off.
  virtual zv::Result<void> rescale_backoff(const ScheduledPendingNotificationTarget& row,
                                           double scale_factor) const = 0;

  // The target's universe, project and workflow, the evaluation behind the notification and
  // the alert's name, read in one snapshot. A missing row of any of them (the target or the
  // alert deleted meanwhile) is the database's RecordNotFound with what was read as context.
  virtual zv::Result<DeliveryContext> delivery_context(
      const ScheduledPendingNotificationTarget& row) const = 0;

  // Counts a transient failure with its message; last_tried_at stays. A row that is gone is
  // RecordNotFound.
  virtual zv::Result<void> count_transient_failure(const ScheduledPendingNotificationTarget& row,
                                                   std::string_view message) const = 0;

  // Counts a permanent failure at `now` with its message, read and written in one immediate
  // transaction, and returns the new count. A row that is gone is RecordNotFound.
  virtual zv::Result<std::int64_t> count_permanent_failure(
      const ScheduledPendingNotificationTarget& row, std::string_view message,
      double now) const = 0;

  // Ends the delivery at `now`: in one immediate transaction the pending row moves to the
  // completed rows with `error_message` (none for a success). A pending row that is gone is
  // the framework's NotFoundError (zv::utils) "PendingNotificationTarget (target=...,
  // notification_id=...)" and changes nothing.
  virtual zv::Result<void> complete_delivery(const ScheduledPendingNotificationTarget& row,
                                             const std::optional<std::string>& error_message,
                                             double now) const = 0;

  // Marks "complete" every notification that is not yet and has no pending delivery row.
  virtual zv::Result<void> promote_notifications() const = 0;
};

}  // namespace zanvil::alerts::store
