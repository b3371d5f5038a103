#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "alerts/src/store/delivery_context.hpp"
#include "alerts/src/store/scheduled_pending_notification_target.hpp"
#include "utils/src/error.hpp"

namespace SQLite {
class Database;
}

// One delivery row on one connection: what its delivery needs, and the recording of its
// outcome. The notification store's delivery operations are built from them.
namespace zanvil::alerts::store::sqlite {

// The four reads of a delivery, in one deferred transaction so that they agree; each must
// find exactly one row.
zv::Result<DeliveryContext> read_delivery_context(SQLite::Database& conn,
                                                  const ScheduledPendingNotificationTarget& row);

// A transient failure counted with its message; a row that is gone is RecordNotFound.
zv::Result<void> count_transient(SQLite::Database& conn,
                                 const ScheduledPendingNotificationTarget& row,
                                 std::string_view message);

// A permanent failure counted at `now` under the write lock; the new count.
zv::Result<std::int64_t> count_permanent(SQLite::Database& conn,
                                         const ScheduledPendingNotificationTarget& row,
                                         std::string_view message, double now);

// The pending row moved to the completed rows, in one immediate transaction.
zv::Result<void> move_to_completed(SQLite::Database& conn,
                                   const ScheduledPendingNotificationTarget& row,
                                   const std::optional<std::string>& error_message, double now);

}  // namespace zanvil::alerts::store::sqlite
