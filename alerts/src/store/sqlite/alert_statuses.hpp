#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "alerts/src/store/alert_status.hpp"
#include "alerts/src/store/history_store.hpp"
#include "client/src/ombrex_scope.hpp"
#include "utils/src/error.hpp"

namespace SQLite {
class Database;
}

namespace zanvil::alerts::store::sqlite {

// An alert's latest evaluation (the largest id): the index on (alert_id, id) makes it one seek
// to the alert's last entry, however many evaluations the alert has.
inline constexpr std::string_view kLatestOutcomeStatement =
    "SELECT evaluated_at, error, critical_trigger_count, critical_group_count, "
    "warning_trigger_count, warning_group_count FROM alert_evaluations WHERE alert_id = ? "
    "ORDER BY id DESC LIMIT 1";

// HistoryStore::alert_statuses on one connection, in one snapshot: one keyset page of the
// project's alerts, then per alert one index seek for its latest evaluation, one pass over
// its evaluations that ended in the buckets' range and one read of the winners' outcomes.
zv::Result<std::vector<AlertStatus>> read_alert_statuses(SQLite::Database& conn,
                                                         const zv::client::OmbrexScope& scope,
                                                         std::string_view after_id,
                                                         std::uint32_t limit,
                                                         std::span<const TimeBucket> buckets);

}  // namespace zanvil::alerts::store::sqlite
