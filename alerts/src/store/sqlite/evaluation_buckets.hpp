#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "alerts/src/store/alert_evaluation.hpp"
#include "alerts/src/store/history_store.hpp"
#include "client/src/ombrex_scope.hpp"
#include "utils/src/error.hpp"

namespace SQLite {
class Database;
}

namespace zanvil::alerts::store::sqlite {

// The id of each bucket's most important evaluation of the alert (none when no evaluation ended
// in it), ranked in one pass over an index. Throws like a statement does (run it inside
// zv::service::catch_sqlite); the caller checks that the alert is the caller's.
std::vector<std::optional<std::int64_t>> most_severe_evaluation_ids(
    SQLite::Database& conn, const std::string& alert_id, std::span<const TimeBucket> buckets);

// HistoryStore::most_important_evaluation_per_bucket on one connection: ranks the alert's
// evaluations that ended in the buckets' range in one pass over an index, then reads the
// winner of each bucket whole, all in one snapshot. No buckets: nothing is read.
zv::Result<std::vector<std::optional<AlertEvaluation>>> most_important_evaluations(
    SQLite::Database& conn, const zv::client::OmbrexScope& scope, const std::string& alert_id,
    std::span<const TimeBucket> buckets);

}  // namespace zanvil::alerts::store::sqlite
