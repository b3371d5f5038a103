#include "alerts/src/store/sqlite/error_log_sources.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "service/src/database/bind_values.hpp"
#include "service/src/database/cached_statement.hpp"
#include "service/src/database/database_errors.hpp"
#include "service/src/database/row_reader.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

namespace zanvil::alerts::store::sqlite {
namespace {

// ErrorSource: one table of stored errors and how the log reads it. Every source selects the
// alert id, the target id (NULL for evaluations), the time and the message, in that order.
struct ErrorSource {
  std::string_view select_from;     // the columns and the joins
  std::string_view project_column;  // the project of a row, the first step of the plan
  std::string_view message_column;
  std::string_view time_column;
  std::string_view alert_column;
  std::string_view target_column;  // empty: the source has no target to filter by
  bool end_inclusive = false;
  bool transient = false;
};

// The scope's project, bound as the universe's name, then the project's.
constexpr std::string_view kScopeProject =
    "(SELECT projects.id FROM universes INNER JOIN projects ON projects.universe_id = "
    "universes.id WHERE universes.name = ? AND projects.name = ?)";

// Failed evaluations are read newest first from the partial index on (project_id,
// evaluated_at) that holds only them: the read stops after `limit` rows of the project.
const ErrorSource kEvaluationErrors{
    "SELECT alert_evaluations.alert_id, NULL, alert_evaluations.evaluated_at, "
    "alert_evaluations.error FROM alert_evaluations",
    "alert_evaluations.project_id",
    "alert_evaluations.error",
    "alert_evaluations.evaluated_at",
    "alert_evaluations.alert_id",
    "",
    false,
    false};

// The delivery rows of `table` start from the project's notifications (CROSS JOIN keeps SQLite
// to that order) and are sorted by time: the read costs what the project has notified, not
// what every project has.
std::string delivery_select(std::string_view table, std::string_view time_column,
                            std::string_view message_column) {
  return fmt::format(
      "SELECT alert_evaluations.alert_id, {0}.target_id, {0}.{1}, {0}.{2} FROM notifications "
      "CROSS JOIN {0} ON {0}.notification_id = notifications.id "
      "CROSS JOIN alert_evaluations ON alert_evaluations.uuid = notifications.alert_evaluation_id",
      table, time_column, message_column);
}

const std::string kCompletedSelect =
    delivery_select("completed_notification_targets", "completed_at", "error_message");
const ErrorSource kCompletedDeliveryErrors{kCompletedSelect,
                                           "notifications.project_id",
                                           "completed_notification_targets.error_message",
                                           "completed_notification_targets.completed_at",
                                           "alert_evaluations.alert_id",
                                           "completed_notification_targets.target_id",
                                           true,
                                           false};

const std::string kPendingSelect =
    delivery_select("pending_notification_targets", "last_tried_at", "last_error_message");
const ErrorSource kPendingDeliveryErrors{kPendingSelect,
                                         "notifications.project_id",
                                         "pending_notification_targets.last_error_message",
                                         "pending_notification_targets.last_tried_at",
                                         "alert_evaluations.alert_id",
                                         "pending_notification_targets.target_id",
                                         true,
                                         true};

// The source's query for the filters that are given: each given filter adds its condition, and
// its value is bound in the same order.
std::string source_sql(const ErrorSource& source, const ErrorLogFilter& filter) {
  std::string sql(source.select_from);
  sql += " WHERE ";
  sql += source.project_column;
  sql += " = ";
  sql += kScopeProject;
  sql += " AND ";
  sql += source.message_column;
  sql += " IS NOT NULL";
  const auto add = [&](std::string_view column, std::string_view op) {
    sql += " AND ";
    sql += column;
    sql += op;
  };
  if (filter.alert_id) {
    add(source.alert_column, " = ?");
  }
  if (filter.target_id && !source.target_column.empty()) {
    add(source.target_column, " = ?");
  }
  if (filter.start_time) {
    add(source.time_column, " >= ?");
  }
  if (filter.end_time) {
    add(source.time_column, source.end_inclusive ? " <= ?" : " < ?");
  }
  sql += " ORDER BY ";
  sql += source.time_column;
  sql += " DESC LIMIT ?";
  return sql;
}

void bind_filter(SQLite::Statement& query, const ErrorSource& source,
                 const zv::client::OmbrexScope& scope, const ErrorLogFilter& filter) {
  zv::service::bind_values(query, scope.get_universe(), scope.get_project());
  int next = 3;
  if (filter.alert_id) {
    zv::service::bind_value(query, next++, *filter.alert_id);
  }
  if (filter.target_id && !source.target_column.empty()) {
    zv::service::bind_value(query, next++, *filter.target_id);
  }
  if (filter.start_time) {
    zv::service::bind_value(query, next++, *filter.start_time);
  }
  if (filter.end_time) {
    zv::service::bind_value(query, next++, *filter.end_time);
  }
  zv::service::bind_value(query, next, filter.limit);
}

zv::Result<void> read_source(SQLite::Database& conn, const ErrorSource& source,
                             const zv::client::OmbrexScope& scope, const ErrorLogFilter& filter,
                             std::vector<ErrorLogEntry>& out) {
  return zv::service::catch_sqlite([&] {
    zv::service::CachedStatement query(conn, source_sql(source, filter));
    bind_filter(*query, source, scope, filter);
    while (query->executeStep()) {
      zv::service::RowReader reader(*query);
      ErrorLogEntry entry;
      entry.alert_id = reader.text();
      entry.target_id = reader.optional_text();
      entry.timestamp = reader.real();
      entry.transient = source.transient;
      entry.message = reader.text();
      out.push_back(std::move(entry));
    }
  });
}

}  // namespace

zv::Result<std::vector<ErrorLogEntry>> get_evaluation_errors(SQLite::Database& conn,
                                                             const zv::client::OmbrexScope& scope,
                                                             const ErrorLogFilter& filter) {
  std::vector<ErrorLogEntry> entries;
  ZV_TRY(read_source(conn, kEvaluationErrors, scope, filter, entries));
  return entries;
}

std::vector<std::string> error_log_statements(const ErrorLogFilter& filter) {
  return {source_sql(kEvaluationErrors, filter), source_sql(kCompletedDeliveryErrors, filter),
          source_sql(kPendingDeliveryErrors, filter)};
}

zv::Result<std::vector<ErrorLogEntry>> get_notification_errors(SQLite::Database& conn,
                                                               const zv::client::OmbrexScope& scope,
                                                               const ErrorLogFilter& filter) {
  std::vector<ErrorLogEntry> entries;
  ZV_TRY(read_source(conn, kCompletedDeliveryErrors, scope, filter, entries));
  if (filter.include_transient) {
    ZV_TRY(read_source(conn, kPendingDeliveryErrors, scope, filter, entries));
  }
  return entries;
}

}  // namespace zanvil::alerts::store::sqlite
