#pragma once

#include <memory>

#include "alerts/src/engine/notifications/promotion_waker.hpp"
#include "alerts/src/store/notification_store.hpp"
#include "utils/src/error.hpp"

// The promotion loop: marks a notification "complete" once none of its delivery rows is still
// pending. It runs a pass when woken (a notification was created or a delivery row completed)
// and otherwise every 1 to 1.5 s.
namespace zanvil::alerts::notification_promotion_loop {

// One pass: a single update by the store. Notifications already complete are never touched.
zv::Result<void> promote_notifications(const store::NotificationStore& store);

// The thread body: a pass, then a wait for the waker or 1 to 1.5 s, forever. A failing pass is
// logged and retried at the next wake-up.
[[noreturn]] void promote_notification_thread(std::shared_ptr<const store::NotificationStore> store,
                                              std::shared_ptr<PromotionWaker> waker);

// Starts promote_notification_thread on a detached, guarded thread; failing to create it is a
// StartupError.
zv::Result<void> spawn(std::shared_ptr<const store::NotificationStore> store,
                       std::shared_ptr<PromotionWaker> waker);

}  // namespace zanvil::alerts::notification_promotion_loop
