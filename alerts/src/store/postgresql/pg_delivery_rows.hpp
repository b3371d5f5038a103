#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "alerts/src/store/delivery_context.hpp"
#include "alerts/src/store/scheduled_pending_notification_target.hpp"
#include "service/src/database/postgresql/pg_connection.hpp"
#include "utils/src/error.hpp"

// One delivery row on PostgreSQL: what its delivery needs, and the recording of its outcome.
// The notification store's delivery operations are built from them.
namespace zanvil::alerts::store::postgresql {

// The four reads of a delivery, inside the caller's snapshot; each must find exactly one row.
zv::Result<DeliveryContext> read_delivery_context(zv::service::postgresql::PgConnection& conn,
                                                  const ScheduledPendingNotificationTarget& row);

// A transient failure counted with its message; a row that is gone is RecordNotFound.
zv::Result<void> count_transient(zv::service::postgresql::PgConnection& conn,
                                 const ScheduledPendingNotificationTarget& row,
                                 std::string_view message);

// A permanent failure counted at `now`; the new count. A row that is gone is RecordNotFound.
zv::Result<std::int64_t> count_permanent(zv::service::postgresql::PgConnection& conn,
                                         const ScheduledPendingNotificationTarget& row,
                                         std::string_view message, double now);

// The pending row moved to the completed rows, inside the caller's transaction.
zv::Result<void> move_to_completed(zv::service::postgresql::PgConnection& conn,
                                   const ScheduledPendingNotificationTarget& row,
                                   const std::optional<std::string>& error_message, double now);

}  // namespace zanvil::alerts::store::postgresql
