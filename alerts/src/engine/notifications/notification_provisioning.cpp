/*
 * Turns a handed-over evaluation into a trigger or recovery notification through the store, and
 * wraps that in the provisioner the engine runs with. The free functions check muting first, then
 * make one store call whose boolean says whether anything was created. The provisioner methods
 * read the clock once, call them, and signal the promotion waker only when a notification was
 * actually created.
 */
#include "alerts/src/engine/notifications/notification_provisioning.hpp"

#include <string>

#include "alerts/src/definitions/materialized_alert.hpp"
#include "utils/src/log.hpp"

namespace zanvil::alerts {
namespace {

constexpr std::string_view kTarget = "zanvil_alerts::implementation::notifications";

// Muting is decided from the definition alone, without touching the database.
bool muted(const ProvisionNotificationsArgs& args, double now) {
  // The comparison is strict, so a mute_until equal to now no longer mutes: with mute_until 100.0
  // and now 100.0, provisioning goes on.
  return args.materialized_alert.configuration.mute_until > now;
}

}  // namespace

zv::Result<ProvisionOutcome> provision_notification(const store::NotificationStore& store,
                                                    const ProvisionNotificationsArgs& args,
                                                    double now) {
  if (muted(args, now)) {
    return ProvisionOutcome::Muted;
  }
  // The notification carries a JSON dump of the definition the evaluation used, next to its
  // creation time and interval.
  const bool created = ZV_TRY(store.create_notification(
      {.alert_id = args.alert_id,
       .evaluation_id = args.evaluation_id,
       .materialized_alert = to_json(args.materialized_alert).dump(),
       .created_at = now,
       .min_notification_interval =
           args.materialized_alert.configuration.min_notification_interval}));
  // A false from the store is read as the minimum notification interval not having passed yet.
  return created ? ProvisionOutcome::Created : ProvisionOutcome::TooSoon;
}

zv::Result<RecoveryOutcome> provision_recovery(const store::NotificationStore& store,
                                               const ProvisionNotificationsArgs& args, double now) {
  if (muted(args, now)) {
    return RecoveryOutcome::Muted;
  }
  const bool created = ZV_TRY(store.create_recovery_notification(
      {.alert_id = args.alert_id,
       .evaluation_id = args.evaluation_id,
       .materialized_alert = to_json(args.materialized_alert).dump(),
       .created_at = now}));
  return created ? RecoveryOutcome::Created : RecoveryOutcome::NotFiring;
}

zv::Result<void> StoreNotificationProvisioner::maybe_provision_notifications(
    const ProvisionNotificationsArgs& args) {
  const ProvisionOutcome outcome = ZV_TRY(provision_notification(*store_, args, clock_()));
  if (outcome == ProvisionOutcome::Created) {
    // Muted and TooSoon create nothing, so there is nothing for promotion to complete and no
    // wake-up is sent.
    waker_->signal();
  }
  return {};
}

zv::Result<void> StoreNotificationProvisioner::maybe_provision_recovery(
    const ProvisionNotificationsArgs& args) {
  const RecoveryOutcome outcome = ZV_TRY(provision_recovery(*store_, args, clock_()));
  if (outcome == RecoveryOutcome::Created) {
    zv::log::info(kTarget, "Alert {} recovered with evaluation {}", args.alert_id,
                  args.evaluation_id);
    waker_->signal();
  }
  return {};
}

}  // namespace zanvil::alerts
