#pragma once

#include <string_view>

#include "alerts/src/definitions/materialized_alert.hpp"
#include "utils/src/error.hpp"

namespace zanvil::alerts {

// ProvisionNotificationsArgs: a recorded successful evaluation and the definition it was made
// with.
struct ProvisionNotificationsArgs {
  std::string_view alert_id;
  std::string_view evaluation_id;  // the evaluation's uuid
  const MaterializedAlert& materialized_alert;
};

// NotificationProvisioner: where the evaluation loop hands every successful evaluation, once
// it is recorded, to become a notification: a triggered one (at least one warning or critical
// group) to maybe_provision_notifications, a quiet one to maybe_provision_recovery. A failed
// evaluation is never handed over. Deciding whether to notify (muting, pacing, whether the
// alert is firing) and creating the rows is the provisioner's job.
class NotificationProvisioner {
 public:
  virtual ~NotificationProvisioner() = default;
  virtual zv::Result<void> maybe_provision_notifications(
      const ProvisionNotificationsArgs& args) = 0;
  virtual zv::Result<void> maybe_provision_recovery(const ProvisionNotificationsArgs& args) = 0;
};

// NoNotificationProvisioner: creates no notification; the evaluation stays recorded with its
// counts and example groups.
class NoNotificationProvisioner final : public NotificationProvisioner {
 public:
  zv::Result<void> maybe_provision_notifications(const ProvisionNotificationsArgs& args) override;
  zv::Result<void> maybe_provision_recovery(const ProvisionNotificationsArgs& args) override;
};

}  // namespace zanvil::alerts
