#include "alerts/src/definitions/alert_definitions.hpp"

#include <cstdint>
#include <string>
#include <unordered_set>

#include "alerts/src/alert_errors.hpp"
#include "alerts/src/engine/evaluation/alert_scheduler.hpp"
#include "alerts/src/store/alert.hpp"
#include "alerts/src/store/alert_target.hpp"
#include "alerts/src/store/alert_trigger.hpp"
#include "alerts/src/store/bound_id_list.hpp"
#include "alerts/src/store/project.hpp"
#include "alerts/src/store/store_record.hpp"
#include "crdb/src/request/request.hpp"
#include "service/src/database/bind_values.hpp"
#include "service/src/database/cached_statement.hpp"
#include "service/src/database/database_errors.hpp"
#include "service/src/database/transaction.hpp"
#include "service/src/database/transaction_or_savepoint.hpp"
#include "utils/src/uuid.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

namespace zanvil::alerts::alert_definitions {
namespace {

using zv::service::CachedStatement;
using zv::service::catch_sqlite;
using zv::service::TransactionBehavior;

const std::string kCountProjectTargets = fmt::format(
    "SELECT count(*) FROM targets WHERE project_id = ? AND id IN ({})", kBoundIdListRows);
const std::string kAlertInProject = "SELECT 1 FROM alerts WHERE id = ? AND project_id = ?";
// Only the definition's columns and the factor: the evaluation state is left as it is.
const std::string kUpdateDefinition =
    "UPDATE alerts SET name = ?, enabled = ?, query = ?, query_period = ?, "
    "min_notification_interval = ?, mute_until = ?, scheduling_scale_factor = ? "
    "WHERE id = ? AND project_id = ?";
const std::string kDeleteTargets = "DELETE FROM alert_targets WHERE alert_id = ?";
const std::string kDeleteTriggers = "DELETE FROM alert_triggers WHERE alert_id = ?";

// NaN is refused too: it compares false with everything and would pass a plain "< minimum".
zv::Result<void> check_minimum_period(std::string_view arg, double seconds) {
  if (!(seconds >= kMinimumPeriod)) {
    return zv::fail(alert_errors::err_invalid_arg(
        std::string(arg), fmt::format("Must be at least {}", kMinimumPeriod)));
  }
  return {};
}

bool has_duplicates(const std::vector<std::string>& ids) {
  std::unordered_set<std::string_view> seen;
  for (const std::string& id : ids) {
    if (!seen.insert(id).second) {
      return true;
    }
  }
  return false;
}

zv::Result<std::int64_t> count_project_targets(SQLite::Database& conn, std::string_view project_id,
                                               const std::vector<std::string>& ids) {
  return catch_sqlite([&] {
    CachedStatement query(conn, kCountProjectTargets);
    zv::service::bind_values(*query, project_id, bound_id_list(ids));
    query->executeStep();
    return query->getColumn(0).getInt64();
  });
}

zv::Result<bool> alert_in_project(SQLite::Database& conn, std::string_view alert_id,
                                  std::string_view project_id) {
  return catch_sqlite([&] {
    CachedStatement query(conn, kAlertInProject);
    zv::service::bind_values(*query, alert_id, project_id);
    return query->executeStep();
  });
}

store::Alert new_alert_row(const std::string& project_id,
                           const MaterializedAlertConfiguration& configuration) {
  return store::Alert{.id = zv::utils::uuid::uuid_string(),
                      .project_id = project_id,
                      .name = configuration.name,
                      .enabled = configuration.enabled,
                      .query = configuration.query,
                      .query_period = configuration.query_period,
                      .min_notification_interval = configuration.min_notification_interval,
                      .mute_until = configuration.mute_until,
                      .last_evaluated = 0,
                      .last_triggered_time = 0,
                      .consecutive_failures = 0,
                      .scheduling_scale_factor = gen_scale_factor()};
}

zv::Result<void> write_definition(SQLite::Database& conn, std::string_view alert_id,
                                  std::string_view project_id,
                                  const MaterializedAlertConfiguration& configuration) {
  return catch_sqlite([&] {
    CachedStatement statement(conn, kUpdateDefinition);
    zv::service::bind_values(*statement, configuration.name, configuration.enabled,
                             configuration.query, configuration.query_period,
                             configuration.min_notification_interval, configuration.mute_until,
                             gen_scale_factor(), alert_id, project_id);
    statement->exec();
  });
}

zv::Result<void> delete_by_alert(SQLite::Database& conn, const std::string& sql,
                                 std::string_view alert_id) {
  return catch_sqlite([&] {
    CachedStatement statement(conn, sql);
    zv::service::bind_values(*statement, alert_id);
    statement->exec();
  });
}

store::AlertTrigger trigger_row(std::string_view alert_id, const Trigger& trigger) {
  return store::AlertTrigger{
      .id = zv::utils::uuid::uuid_string(),
      .alert_id = std::string(alert_id),
      .comparison_type = std::string(wire_name(trigger.comparison_operator)),
      .warning_threshold = trigger.warning_threshold,
      .critical_threshold = trigger.critical_threshold,
      .aggregation_column = trigger.aggregation.column,
      .aggregation_index = static_cast<std::int64_t>(trigger.aggregation.index)};
}

}  // namespace

zv::Result<void> check_crud_preconditions(SQLite::Database& conn, std::string_view project_id,
                                          const MaterializedAlertConfiguration& configuration) {
  ZV_TRY(check_minimum_period("query_period", configuration.query_period));
  ZV_TRY(
      check_minimum_period("min_notification_interval", configuration.min_notification_interval));
  if (auto request = zv::crdb::Request::from_json_str(configuration.query); !request) {
    return zv::fail(alert_errors::err_invalid_arg("query", request.error().message()));
  }
  if (has_duplicates(configuration.targets)) {
    return zv::fail(alert_errors::err_invalid_arg("targets", "cannot have duplicate targets"));
  }
  const std::int64_t found = ZV_TRY(count_project_targets(conn, project_id, configuration.targets));
  if (found != static_cast<std::int64_t>(configuration.targets.size())) {
    return zv::fail(alert_errors::NotFoundError{"target"});
  }
  return {};
}

zv::Result<MaterializedAlert> create(SQLite::Database& conn, std::string_view universe,
                                     std::string_view project,
                                     const MaterializedAlertConfiguration& configuration) {
  // A transaction of its own: the universe and project stay even when the alert is refused.
  const std::string project_id = ZV_TRY(store::Project::ensure_project(conn, universe, project));
  return zv::service::with_transaction(
      conn, TransactionBehavior::Immediate,
      [&](SQLite::Database& tx) -> zv::Result<MaterializedAlert> {
        ZV_TRY(check_crud_preconditions(tx, project_id, configuration));
        const store::Alert row = new_alert_row(project_id, configuration);
        ZV_TRY(store::insert(tx, row));
        ZV_TRY(recreate_associated_items(tx, row.id, configuration));
        return materialize_alert_noauth(tx, row.id);
      });
}

zv::Result<MaterializedAlert> update(SQLite::Database& conn, std::string_view universe,
                                     std::string_view project, std::string_view alert_id,
                                     const MaterializedAlertConfiguration& configuration) {
  return zv::service::with_transaction_or_savepoint(
      conn, TransactionBehavior::Immediate,
      [&](SQLite::Database& tx) -> zv::Result<MaterializedAlert> {
        const std::string project_id =
            ZV_TRY(store::Project::project_id_from_names(tx, universe, project));
        if (!ZV_TRY(alert_in_project(tx, alert_id, project_id))) {
          return zv::fail(alert_errors::NotFoundError{"alert"});
        }
        ZV_TRY(check_crud_preconditions(tx, project_id, configuration));
        ZV_TRY(write_definition(tx, alert_id, project_id, configuration));
        ZV_TRY(recreate_associated_items(tx, alert_id, configuration));
        return materialize_alert_noauth(tx, alert_id);
      });
}

zv::Result<void> recreate_associated_items(SQLite::Database& conn, std::string_view alert_id,
                                           const MaterializedAlertConfiguration& configuration) {
  ZV_TRY(delete_by_alert(conn, kDeleteTargets, alert_id));
  ZV_TRY(delete_by_alert(conn, kDeleteTriggers, alert_id));
  for (const Trigger& trigger : configuration.triggers) {
    ZV_TRY(store::insert(conn, trigger_row(alert_id, trigger)));
  }
  for (const std::string& target : configuration.targets) {
    ZV_TRY(store::insert(conn, store::AlertTarget{std::string(alert_id), target}));
  }
  return {};
}

}  // namespace zanvil::alerts::alert_definitions
