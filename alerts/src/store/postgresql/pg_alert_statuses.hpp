#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "alerts/src/store/alert_status.hpp"
#include "alerts/src/store/history_store.hpp"
#include "client/src/ombrex_scope.hpp"
#include "service/src/database/postgresql/pg_connection.hpp"
#include "utils/src/error.hpp"

namespace zanvil::alerts::store::postgresql {

// HistoryStore::alert_statuses on one connection (the caller holds the snapshot): one keyset
// page of the project's alerts, each with its latest evaluation, then the buckets' winners of
// every alert of the page in one statement.
zv::Result<std::vector<AlertStatus>> read_alert_statuses(
    zv::service::postgresql::PgConnection& conn, const zv::client::OmbrexScope& scope,
    std::string_view after_id, std::uint32_t limit, std::span<const TimeBucket> buckets);

}  // namespace zanvil::alerts::store::postgresql
