#pragma once

#include <memory>
#include <string_view>

#include "alerts/src/engine/notifications/notification_provisioner.hpp"
#include "alerts/src/engine/notifications/promotion_waker.hpp"
#include "alerts/src/epoch_clock.hpp"
#include "alerts/src/store/notification_store.hpp"
#include "utils/src/error.hpp"

namespace zanvil::alerts {

// ProvisionOutcome: what provisioning did with one triggered evaluation.
enum class ProvisionOutcome { Muted, TooSoon, Created };

// RecoveryOutcome: what provisioning did with one quiet evaluation.
enum class RecoveryOutcome { Muted, NotFiring, Created };

// Creates at most one trigger notification for the evaluation at `now`: nothing while the
// alert is muted or within min_notification_interval of its latest trigger notification;
// otherwise the notification, one pending delivery row per target of the alert, and the alert
// firing, all or none. The interval check and the insert share one write transaction, so two
// evaluations of an alert cannot both pass it.
zv::Result<ProvisionOutcome> provision_notification(const store::NotificationStore& store,
                                                    const ProvisionNotificationsArgs& args,
                                                    double now);

// Creates the recovery notification for the quiet evaluation at `now` when the alert is
// firing: the notification, one pending delivery row per target of the alert that is notified
// of recoveries, and the end of firing, all or none. Nothing while the alert is muted: it then
// stays firing until a recovery that is not muted. The minimum notification interval plays no
// part, and the recovery does not restart it.
zv::Result<RecoveryOutcome> provision_recovery(const store::NotificationStore& store,
                                               const ProvisionNotificationsArgs& args, double now);

// StoreNotificationProvisioner: the provisioner the engine runs with. Provisions at the clock's
// reading when the evaluation is handed over (the notification's creation time) and wakes the
// promotion thread when a notification was created, so that one without targets completes at
// once.
class StoreNotificationProvisioner final : public NotificationProvisioner {
 public:
  StoreNotificationProvisioner(std::shared_ptr<const store::NotificationStore> store,
                               std::shared_ptr<PromotionWaker> waker,
                               EpochClock clock = system_epoch_clock())
      : store_(std::move(store)), waker_(std::move(waker)), clock_(std::move(clock)) {}

  zv::Result<void> maybe_provision_notifications(const ProvisionNotificationsArgs& args) override;
  zv::Result<void> maybe_provision_recovery(const ProvisionNotificationsArgs& args) override;

 private:
  std::shared_ptr<const store::NotificationStore> store_;
  std::shared_ptr<PromotionWaker> waker_;
  EpochClock clock_;
};

}  // namespace zanvil::alerts
