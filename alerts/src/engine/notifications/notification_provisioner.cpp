#include "alerts/src/engine/notifications/notification_provisioner.hpp"

#include "utils/src/log.hpp"

namespace zanvil::alerts {

zv::Result<void> NoNotificationProvisioner::maybe_provision_notifications(
    const ProvisionNotificationsArgs& args) {
  zv::log::debug("zanvil_alerts::implementation::notifications",
                 "Evaluation {} of alert {} triggered; no notification is provisioned",
                 args.evaluation_id, args.alert_id);
  return {};
}

}  // namespace zanvil::alerts
