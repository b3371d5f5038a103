#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "alerts/src/store/alert_evaluation.hpp"
#include "alerts/src/store/history_store.hpp"
#include "client/src/ombrex_scope.hpp"
#include "service/src/database/postgresql/pg_connection.hpp"
#include "utils/src/error.hpp"

namespace zanvil::alerts::store::postgresql {

// The statement that finds, for each alert and bucket, the evaluation of the alert whose
// evaluation_end lies in the bucket with the most critical triggers, then critical groups,
// warning triggers and warning groups (of equals, the one that ended first, then the lowest
// id). Each row holds the alert's id, the bucket's position (from 0) and `columns` of the
// winner (qualified by alert_evaluations), ordered by alert then bucket. Only alerts of the
// scope's project are read.
std::string bucket_winners_sql(std::string_view columns);

// Runs a bucket_winners_sql statement for the alerts and the buckets (consecutive, in time
// order, at least one).
zv::Result<zv::service::postgresql::PgResult> read_bucket_winners(
    zv::service::postgresql::PgConnection& conn, const std::string& sql,
    const zv::client::OmbrexScope& scope, const std::vector<std::string>& alert_ids,
    std::span<const TimeBucket> buckets);

// The bucket position of row `row` of a bucket_winners_sql statement's result, checked against
// the number of buckets.
zv::Result<std::size_t> winner_bucket(const zv::service::postgresql::PgResult& rows, int row,
                                      std::size_t bucket_count);

// HistoryStore::most_important_evaluation_per_bucket for buckets that are not empty, in one
// statement (which sees one snapshot by itself).
zv::Result<std::vector<std::optional<AlertEvaluation>>> most_important_evaluations(
    zv::service::postgresql::PgConnection& conn, const zv::client::OmbrexScope& scope,
    const std::string& alert_id, std::span<const TimeBucket> buckets);

}  // namespace zanvil::alerts::store::postgresql
