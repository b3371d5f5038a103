#include "alerts/src/engine/evaluation/evaluation_recorder.hpp"

#include <cstdint>
#include <utility>

#include "alerts/src/engine/evaluation/alert_scheduler.hpp"
#include "alerts/src/engine/evaluation/evaluation_window.hpp"
#include "service/src/database/bind_values.hpp"
#include "service/src/database/cached_statement.hpp"
#include "service/src/database/database_errors.hpp"
#include "service/src/database/transaction.hpp"
#include "utils/src/log.hpp"
#include "utils/src/rate_limited_logging.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace zanvil::alerts {
namespace {

constexpr std::string_view kTarget = "zanvil_alerts::implementation::alert_evaluation_loop";
constexpr double kFailureLogPeriodSeconds = 10;

const std::string kReadFailures = "SELECT consecutive_failures FROM alerts WHERE id = ?";
const std::string kSetState =
    "UPDATE alerts SET last_evaluated = ?, consecutive_failures = ?, scheduling_scale_factor = ? "
    "WHERE id = ?";

// One limiter for all alerts together: a flood of failures shows as one line per period.
zv::utils::RateLimiter failure_log_limiter;

std::int64_t count(std::uint32_t value) {
  return static_cast<std::int64_t>(value);
}

}  // namespace

store::NewAlertEvaluation build_new_alert_evaluation_common(
    std::string_view alert_id, const MaterializedAlert* materialized,
    std::span<const EvaluatedGroup> example_groups, const std::optional<Totals>& totals, double now,
    std::optional<std::string> error) {
  store::NewAlertEvaluation record{
      .alert_id = std::string(alert_id),
      .evaluated_at = now,
      .evaluation_start = now,
      .evaluation_end = now,
      .query = std::nullopt,
      .example_groups = example_groups_json(example_groups),
      .error = std::move(error),
  };
  if (materialized != nullptr) {
    record.query = materialized->configuration.query;
    auto window = query_period(now, materialized->configuration.query_period);
    if (window) {
      record.evaluation_start = window->start;
      record.evaluation_end = window->end;
    } else if (!record.error) {
      record.error = window.error().debug();
    }
  }
  if (totals) {
    record.warning_trigger_count = count(totals->warning_triggers);
    record.critical_trigger_count = count(totals->critical_triggers);
    record.warning_group_count = count(totals->warning_groups);
    record.critical_group_count = count(totals->critical_groups);
  }
  return record;
}

zv::Result<std::string> record_evaluation(SQLite::Database& conn,
                                          const store::NewAlertEvaluation& record,
                                          double final_time) {
  const std::string_view alert_id = record.alert_id;
  return zv::service::with_transaction(
      conn, zv::service::TransactionBehavior::Immediate,
      [&](SQLite::Database& db) -> zv::Result<std::string> {
        std::int64_t failures = 0;
        {
          zv::service::CachedStatement read(db, kReadFailures);
          zv::service::bind_values(*read, alert_id);
          if (!read->executeStep()) {
            return zv::fail(zv::service::RecordNotFound{});
          }
          failures = record.error ? read->getColumn(0).getInt64() + 1 : 0;
        }
        if (failures > 0) {
          zv::utils::rate_limited_logging::run_ratelimited_closure(
              failure_log_limiter, kFailureLogPeriodSeconds, [&] {
                zv::log::info(kTarget,
                              "setting consecutive failures. alert_id={} consecutive_failures={}",
                              alert_id, failures);
              });
        }
        {
          zv::service::CachedStatement write(db, kSetState);
          zv::service::bind_values(*write, final_time, failures, gen_scale_factor(), alert_id);
          write->exec();
        }
        return store::AlertEvaluation::create(db, record);
      });
}

}  // namespace zanvil::alerts
