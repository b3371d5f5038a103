#pragma once

#include "alerts/src/engine/notifications/pending_notification_scheduler.hpp"
#include "alerts/src/engine/notifications/workflow/workflow_command.hpp"
#include "utils/src/error.hpp"

namespace SQLite {
class Database;
}

namespace zanvil::alerts {

// What the store says about one delivery row, read in one transaction so that the four
// parts agree: the target's universe and project, its workflow, the evaluation behind the
// notification and the alert's name. A missing row of any of them is an error (the target or
// the alert may have been deleted meanwhile).
zv::Result<DeliveryContext> build_evaluation_context(SQLite::Database& conn,
                                                     const ScheduledPendingNotificationTarget& row);

}  // namespace zanvil::alerts
