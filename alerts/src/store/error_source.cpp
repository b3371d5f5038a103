/*
 * Builds the SQL that the error log runs against each table of stored errors. error_sources
 * describes the three tables, writing each join with the word a database supplies.
 * error_source_statement turns one description and a filter into SQL and an ordered value list.
 * Placeholder positions follow the value list: universe and project first, then each given filter,
 * then the limit.
 */
#include "alerts/src/store/error_source.hpp"

#include <utility>

#include <fmt/format.h>

namespace zanvil::alerts::store {
namespace {

// The delivery rows of `table` start from the project's notifications: the read costs what the
// project has notified, not what every project has.
std::string delivery_select(std::string_view join, std::string_view table,
                            std::string_view time_column, std::string_view message_column) {
  // {0} is the join word and {1} the table. With "INNER JOIN" and pending_notification_targets
  // this selects pending_notification_targets.last_tried_at and .last_error_message, joined from
  // notifications to alert_evaluations.
  return fmt::format(
      "SELECT alert_evaluations.alert_id, {1}.target_id, {1}.{2}, {1}.{3} FROM notifications "
      "{0} {1} ON {1}.notification_id = notifications.id "
      "{0} alert_evaluations ON alert_evaluations.uuid = notifications.alert_evaluation_id",
      join, table, time_column, message_column);
}

}  // namespace

ErrorSources error_sources(std::string_view join) {
  // Fields follow ErrorSource's order: select_from, project, message, time, alert and target
  // columns, end_inclusive, transient. Evaluations get an empty target column, an exclusive end
  // and no transient flag. The string_views point at string literals.
  return ErrorSources{
      // Failed evaluations are read newest first from the partial index on (project_id,
      // evaluated_at) that holds only them: the read stops after `limit` rows of the project.
      .evaluations = {"SELECT alert_evaluations.alert_id, NULL, alert_evaluations.evaluated_at, "
                      "alert_evaluations.error FROM alert_evaluations",
                      "alert_evaluations.project_id", "alert_evaluations.error",
                      "alert_evaluations.evaluated_at", "alert_evaluations.alert_id", "", false,
                      false},
      .completed_deliveries =
          {delivery_select(join, "completed_notification_targets", "completed_at", "error_message"),
           "notifications.project_id", "completed_notification_targets.error_message",
           "completed_notification_targets.completed_at", "alert_evaluations.alert_id",
           "completed_notification_targets.target_id", true, false},
      .pending_deliveries = {delivery_select(join, "pending_notification_targets", "last_tried_at",
                                             "last_error_message"),
                             "notifications.project_id",
                             "pending_notification_targets.last_error_message",
                             "pending_notification_targets.last_tried_at",
                             "alert_evaluations.alert_id", "pending_notification_targets.target_id",
                             true, true},
  };
}

ErrorSourceStatement error_source_statement(const ErrorSource& source,
                                            const zv::client::OmbrexScope& scope,
                                            const ErrorLogFilter& filter,
                                            std::string_view scope_project,
                                            Placeholder placeholder) {
  ErrorSourceStatement statement;
  // Positions 1 and 2, taken by the placeholders inside scope_project.
  statement.values = {scope.get_universe(), scope.get_project()};
  std::string& sql = statement.sql;
  // Filtering on a non-NULL message keeps only rows that hold an error.
  sql = fmt::format("{} WHERE {} = {} AND {} IS NOT NULL", source.select_from,
                    source.project_column, scope_project, source.message_column);
  // The value is pushed before the placeholder is written, so its position equals the list's new
  // size. For example, with "$n" placeholders and an alert filter, the values become universe,
  // project, alert id and the clause reads " AND alert_evaluations.alert_id = $3".
  const auto add = [&](std::string_view column, std::string_view op, SqlValue value) {
    statement.values.push_back(std::move(value));
    sql += fmt::format(" AND {}{}{}", column, op,
                       placeholder(static_cast<int>(statement.values.size())));
  };
  if (filter.alert_id) {
    add(source.alert_column, " = ", *filter.alert_id);
  }
  // Evaluations have an empty target column, so a target filter never narrows them.
  if (filter.target_id && !source.target_column.empty()) {
    add(source.target_column, " = ", *filter.target_id);
  }
  if (filter.start_time) {
    add(source.time_column, " >= ", *filter.start_time);
  }
  if (filter.end_time) {
    // Deliveries include the end time with "<=", while evaluations exclude it with "<".
    add(source.time_column, source.end_inclusive ? " <= " : " < ", *filter.end_time);
  }
  // The limit is always the last value, stored as int64.
  statement.values.emplace_back(filter.limit);
  // Newest first, so LIMIT keeps the most recent errors.
  sql += fmt::format(" ORDER BY {} DESC LIMIT {}", source.time_column,
                     placeholder(static_cast<int>(statement.values.size())));
  return statement;
}

}  // namespace zanvil::alerts::store
