#include "alerts/src/engine/notifications/notification_provisioning.hpp"

#include <string>

#include "alerts/src/definitions/materialized_alert.hpp"

namespace zanvil::alerts {

zv::Result<ProvisionOutcome> provision_notification(const store::NotificationStore& store,
                                                    const ProvisionNotificationsArgs& args,
                                                    double now) {
  const MaterializedAlertConfiguration& configuration = args.materialized_alert.configuration;
  // Muting is decided from the definition alone, without touching the database.
  if (configuration.mute_until > now) {
    return ProvisionOutcome::Muted;
  }
  const bool created = ZV_TRY(store.create_notification(
      {.alert_id = args.alert_id,
       .evaluation_id = args.evaluation_id,
       .materialized_alert = to_json(args.materialized_alert).dump(),
       .created_at = now,
       .min_notification_interval = configuration.min_notification_interval}));
  return created ? ProvisionOutcome::Created : ProvisionOutcome::TooSoon;
}

zv::Result<void> StoreNotificationProvisioner::maybe_provision_notifications(
    const ProvisionNotificationsArgs& args) {
  const ProvisionOutcome outcome = ZV_TRY(provision_notification(*store_, args, clock_()));
  if (outcome == ProvisionOutcome::Created) {
    waker_->signal();
  }
  return {};
}

}  // namespace zanvil::alerts
