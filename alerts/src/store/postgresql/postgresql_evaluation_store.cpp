#include "alerts/src/store/postgresql/postgresql_evaluation_store.hpp"

#include <cstdint>
#include <string>

#include "alerts/src/store/postgresql/pg_due_time_sql.hpp"
#include "alerts/src/store/postgresql/pg_rows.hpp"
#include "service/src/database/database_errors.hpp"
#include "service/src/database/postgresql/pg_transaction.hpp"
#include "utils/src/uuid.hpp"

namespace zanvil::alerts::store::postgresql {
namespace {

// Locked: two evaluations of one alert recorded at once count its failures one after the other.
const std::string kReadFailures =
    "SELECT consecutive_failures FROM alerts WHERE id = $1 FOR UPDATE";
// The due time follows the new state in the same statement.
const std::string kSetState =
    "UPDATE alerts SET last_evaluated = $1, consecutive_failures = $2, "
    "scheduling_scale_factor = $3, next_due = " +
    pg_stored_due_time_sql({.last_evaluated = "$1::double precision",
                            .consecutive_failures = "$2::bigint",
                            .scale_factor = "$3::double precision"}) +
    " WHERE id = $4";
// The evaluation with a new uuid and its alert's project, so that history reads find it by
// project.
const std::string kInsertEvaluation = pg_insert_with_project_sql<NewAlertEvaluation>(
    "(SELECT alerts.project_id FROM alerts WHERE alerts.id = $2)");

}  // namespace

zv::Result<std::string> PostgresqlEvaluationStore::record_evaluation(
    const NewAlertEvaluation& record, double final_time, double scheduling_scale_factor,
    const FailureCountReport& report) const {
  return zv::service::postgresql::in_pg_transaction(
      *pool_, [&](PgConnection& conn) -> zv::Result<std::string> {
        const PgResult found =
            ZV_TRY(conn.execute(kReadFailures, PgParams().text(record.alert_id)));
        if (found.rows() == 0) {
          return zv::fail(zv::service::RecordNotFound{});
        }
        const std::int64_t failures = record.error ? ZV_TRY(found.integer(0, 0)) + 1 : 0;
        if (failures > 0) {
          report(failures);
        }
        ZV_TRY(conn.execute(kSetState, PgParams()
                                           .real(final_time)
                                           .integer(failures)
                                           .real(scheduling_scale_factor)
                                           .text(record.alert_id)));
        std::string uuid = zv::utils::uuid::uuid_string();
        PgParams params;
        params.text(uuid).text(record.alert_id);
        ZV_TRY(conn.execute(kInsertEvaluation, bind_record(params, record)));
        return uuid;
      });
}

}  // namespace zanvil::alerts::store::postgresql
