#pragma once

#include <memory>
#include <string_view>

#include "alerts/src/engine/notifications/notification_provisioner.hpp"
#include "alerts/src/engine/notifications/promotion_waker.hpp"
#include "utils/src/error.hpp"

namespace SQLite {
class Database;
}

namespace zanvil::alerts {

// The creation time of the alert's latest notification, whatever its state; 0.0 when the
// alert was never notified.
zv::Result<double> alert_last_notified_at(SQLite::Database& conn, std::string_view alert_id);

// ProvisionOutcome: what provisioning did with one triggered evaluation.
enum class ProvisionOutcome { Muted, TooSoon, Created };

// Creates at most one notification for the evaluation at `now`: nothing while the alert is
// muted or within min_notification_interval of its latest notification; otherwise the
// notification and one pending delivery row per target of the alert, all or none. The
// interval check and the insert share one write transaction, so two evaluations of an alert
// cannot both pass it.
zv::Result<ProvisionOutcome> provision_notification(SQLite::Database& conn,
                                                    const ProvisionNotificationsArgs& args,
                                                    double now);

// StoreNotificationProvisioner: the provisioner the engine runs with. Provisions at the current
// time and wakes the promotion thread when a notification was created, so that one without
// targets completes at once.
class StoreNotificationProvisioner final : public NotificationProvisioner {
 public:
  explicit StoreNotificationProvisioner(std::shared_ptr<PromotionWaker> waker)
      : waker_(std::move(waker)) {}

  zv::Result<void> maybe_provision_notifications(SQLite::Database& conn,
                                                 const ProvisionNotificationsArgs& args) override;

 private:
  std::shared_ptr<PromotionWaker> waker_;
};

}  // namespace zanvil::alerts
