/*
 * Records one alert evaluation in a single immediate write transaction. It reads the alert's
 * consecutive failure count and then advances or resets it. It reports a nonzero count through the
 * callback, writes the new scheduling state and its due time in one update, and inserts the
 * evaluation row. An unknown alert id fails with RecordNotFound before any write.
 */
#include "alerts/src/store/sqlite/sqlite_evaluation_store.hpp"

#include <cstdint>
#include <string>

#include "alerts/src/store/sqlite/due_time_sql.hpp"
#include "alerts/src/store/sqlite/record_operations.hpp"
#include "service/src/database/bind_values.hpp"
#include "service/src/database/cached_statement.hpp"
#include "service/src/database/database_errors.hpp"
#include "service/src/database/transaction.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace zanvil::alerts::store::sqlite {
namespace {

const std::string kReadFailures = "SELECT consecutive_failures FROM alerts WHERE id = ?";
// The due time follows the new state in the same statement.
const std::string kSetState =
    "UPDATE alerts SET last_evaluated = ?1, consecutive_failures = ?2, "
    "scheduling_scale_factor = ?3, next_due = " +
    stored_due_time_sql(with_recorded_parameters(
        {.last_evaluated = "?1", .consecutive_failures = "?2", .scale_factor = "?3"})) +
    " WHERE id = ?4";

}  // namespace

zv::Result<std::string> SqliteEvaluationStore::record_evaluation(
    const NewAlertEvaluation& record, double final_time, double scheduling_scale_factor,
    const FailureCountReport& report) const {
  const std::string_view alert_id = record.alert_id;
  auto conn = ZV_TRY(pool_->get_writer_conn());
  // Immediate takes the write lock at the start, so no other writer can change the failure count
  // between the read and the update.
  return zv::service::with_transaction(
      *conn, zv::service::TransactionBehavior::Immediate,
      [&](SQLite::Database& db) -> zv::Result<std::string> {
        std::int64_t failures = 0;
        {
          zv::service::CachedStatement read(db, kReadFailures);
          zv::service::bind_values(*read, alert_id);
          if (!read->executeStep()) {
            return zv::fail(zv::service::RecordNotFound{});
          }
          // An error adds one to the stored count, e.g. 2 becomes 3; a success resets it to 0.
          failures = record.error ? read->getColumn(0).getInt64() + 1 : 0;
        }
        if (failures > 0) {
          report(failures);
        }
        {
          zv::service::CachedStatement write(db, kSetState);
          // These bind ?1 to ?4 in order, and the due time expression in kSetState reuses ?1 to
          // ?3.
          zv::service::bind_values(*write, final_time, failures, scheduling_scale_factor, alert_id);
          write->exec();
        }
        return create_alert_evaluation(db, record);
      });
}

}  // namespace zanvil::alerts::store::sqlite
