#pragma once

#include <string_view>

#include "alerts/src/definitions/materialized_alert.hpp"
#include "utils/src/error.hpp"

namespace zanvil::alerts {

// ProvisionNotificationsArgs: a recorded evaluation in which some group reached warning or
// critical level, and the definition it was made with.
struct ProvisionNotificationsArgs {
  std::string_view alert_id;
  std::string_view evaluation_id;  // the evaluation's uuid
  const MaterializedAlert& materialized_alert;
};

// NotificationProvisioner: where the evaluation loop hands a triggered evaluation, once it is
// recorded, to become a notification. The loop only calls it for a
// successful evaluation with at least one warning or critical group; deciding whether to
// notify (muting, pacing) and creating the rows is the provisioner's job.
class NotificationProvisioner {
 public:
  virtual ~NotificationProvisioner() = default;
  virtual zv::Result<void> maybe_provision_notifications(
      const ProvisionNotificationsArgs& args) = 0;
};

// NoNotificationProvisioner: creates no notification; the triggered evaluation stays recorded
// with its counts and example groups. The engine runs with it until notifications are
// provisioned.
class NoNotificationProvisioner final : public NotificationProvisioner {
 public:
  zv::Result<void> maybe_provision_notifications(const ProvisionNotificationsArgs& args) override;
};

}  // namespace zanvil::alerts
