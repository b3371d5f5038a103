#pragma once

#include <cstdint>
#include <vector>

#include "alerts/src/store/notification_store.hpp"
#include "service/src/database/postgresql/pg_connection.hpp"
#include "utils/src/error.hpp"

// Picking delivery rows for the delivery scheduler on PostgreSQL, and the start-up fill of the
// rows' eligible times.
namespace zanvil::alerts::store::postgresql {

// One row per universe, in the universes' order (NotificationStore's
// eligible_deliveries_one_per_universe), inside the caller's snapshot.
zv::Result<std::vector<EligibleDelivery>> pick_eligible_deliveries(
    zv::service::postgresql::PgConnection& conn, double time, const DeliveryBackoff& backoff,
    const ScheduledPendingNotificationTargetSet& excluded, const DeliveryResumePoints& resume);

// NotificationStore's fill_eligible_times.
zv::Result<std::int64_t> fill_eligible_times(zv::service::postgresql::PgConnection& conn,
                                             const DeliveryBackoff& backoff,
                                             const FillProgress& progress);

}  // namespace zanvil::alerts::store::postgresql
