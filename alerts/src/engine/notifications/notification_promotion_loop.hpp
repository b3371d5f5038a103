#pragma once

#include <memory>

#include "alerts/src/engine/notifications/promotion_waker.hpp"
#include "service/src/database/database.hpp"
#include "utils/src/error.hpp"

// The promotion loop: marks a notification "complete" once none of its delivery rows is still
// pending. It runs a pass when woken (a notification was created or a delivery row completed)
// and otherwise every 1 to 1.5 s.
namespace zanvil::alerts::notification_promotion_loop {

inline constexpr std::string_view kPromoteStatement =
    "UPDATE notifications SET state = 'complete' WHERE id NOT IN "
    "(SELECT notification_id FROM pending_notification_targets) AND state != 'complete'";

// One pass: a single update on a pooled connection. Notifications already complete are never
// touched.
zv::Result<void> promote_notifications(const zv::service::Database& database);

// The thread body: a pass, then a wait for the waker or 1 to 1.5 s, forever. A failing pass is
// logged and retried at the next wake-up.
[[noreturn]] void promote_notification_thread(std::shared_ptr<const zv::service::Database> database,
                                              std::shared_ptr<PromotionWaker> waker);

// Starts promote_notification_thread on a detached thread.
void spawn(std::shared_ptr<const zv::service::Database> database,
           std::shared_ptr<PromotionWaker> waker);

}  // namespace zanvil::alerts::notification_promotion_loop
