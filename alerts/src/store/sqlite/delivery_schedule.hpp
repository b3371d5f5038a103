#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "alerts/src/store/notification_store.hpp"
#include "utils/src/error.hpp"

namespace SQLite {
class Database;
}

// Picking delivery rows for the delivery scheduler, on one connection, and the start-up fill
// of the rows' eligible times.
namespace zanvil::alerts::store::sqlite {

// One universe's first eligible row after a resume point, else its first eligible row, in
// (next_eligible_at, notification_id, target_id) order. Bound: the universe id, the time, and
// the resume point's time, notification and target (NULL for none).
extern const std::string kEligibleRowProbe;

// One row per universe, in the universes' order (NotificationStore's
// eligible_deliveries_one_per_universe), in one read transaction.
zv::Result<std::vector<EligibleDelivery>> pick_eligible_deliveries(
    SQLite::Database& conn, double time, const DeliveryBackoff& backoff,
    const ScheduledPendingNotificationTargetSet& excluded, const DeliveryResumePoints& resume);

// The same pick by the back-off condition alone, reading every eligible row.
zv::Result<std::vector<EligibleDelivery>> pick_deliveries_by_condition(
    SQLite::Database& conn, double time, const DeliveryBackoff& backoff,
    const ScheduledPendingNotificationTargetSet& excluded);

// NotificationStore's fill_eligible_times.
zv::Result<std::int64_t> fill_eligible_times(SQLite::Database& conn, const DeliveryBackoff& backoff,
                                             const FillProgress& progress);

}  // namespace zanvil::alerts::store::sqlite
