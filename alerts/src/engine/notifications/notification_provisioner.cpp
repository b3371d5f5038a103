/*
 * Implements the provisioner that provisions nothing: both hand-overs only log the evaluation and
 * alert ids at debug level and return success, so the evaluation loop carries on as if
 * provisioning had run.
 */
#include "alerts/src/engine/notifications/notification_provisioner.hpp"

#include "utils/src/log.hpp"

namespace zanvil::alerts {
namespace {

constexpr std::string_view kTarget = "zanvil_alerts::implementation::notifications";

}  // namespace

zv::Result<void> NoNotificationProvisioner::maybe_provision_notifications(
    const ProvisionNotificationsArgs& args) {
  zv::log::debug(kTarget, "Evaluation {} of alert {} triggered; no notification is provisioned",
                 args.evaluation_id, args.alert_id);
  return {};
}

zv::Result<void> NoNotificationProvisioner::maybe_provision_recovery(
    const ProvisionNotificationsArgs& args) {
  zv::log::debug(kTarget, "Evaluation {} of alert {} was quiet; no recovery is provisioned",
                 args.evaluation_id, args.alert_id);
  return {};
}

}  // namespace zanvil::alerts
