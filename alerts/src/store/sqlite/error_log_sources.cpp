/*
 * Reads error log entries for a scope from source definitions shared with error_sources. Each
 * source's statement is built with plain "?" placeholders, its values are bound in order, and each
 * result row is read into an ErrorLogEntry. Notification errors append completed deliveries and
 * then, optionally, pending ones to one vector. error_log_statements renders the same statement
 * texts without touching a database.
 */
#include "alerts/src/store/sqlite/error_log_sources.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "alerts/src/store/error_source.hpp"
#include "service/src/database/bind_values.hpp"
#include "service/src/database/cached_statement.hpp"
#include "service/src/database/database_errors.hpp"
#include "service/src/database/row_reader.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace zanvil::alerts::store::sqlite {
namespace {

// The scope's project, bound as the universe's name, then the project's.
constexpr std::string_view kScopeProject =
    "(SELECT projects.id FROM universes INNER JOIN projects ON projects.universe_id = "
    "universes.id WHERE universes.name = ? AND projects.name = ?)";

// CROSS JOIN keeps SQLite to the order written: the delivery rows start from the project's
// notifications and are sorted by time.
const ErrorSources kSources = error_sources("CROSS JOIN");

// Every value gets a plain "?", so parameter positions follow the order of statement.values, which
// read_source binds from 1.
std::string question_mark(int /*position*/) {
  return "?";
}

ErrorSourceStatement source_statement(const ErrorSource& source,
                                      const zv::client::OmbrexScope& scope,
                                      const ErrorLogFilter& filter) {
  // kScopeProject is the subquery that stands for the scope's project; its two values are bound
  // like the others.
  return error_source_statement(source, scope, filter, kScopeProject, question_mark);
}

// Appends to `out` rather than replacing it, so several sources can gather into one vector, each
// in its own statement's order.
zv::Result<void> read_source(SQLite::Database& conn, const ErrorSource& source,
                             const zv::client::OmbrexScope& scope, const ErrorLogFilter& filter,
                             std::vector<ErrorLogEntry>& out) {
  const ErrorSourceStatement statement = source_statement(source, scope, filter);
  return zv::service::catch_sqlite([&] {
    zv::service::CachedStatement query(conn, statement.sql);
    int index = 1;
    for (const SqlValue& value : statement.values) {
      // Each variant alternative goes to the matching bind_value overload, and the index advances
      // once per value.
      std::visit([&](const auto& bound) { zv::service::bind_value(*query, index++, bound); },
                 value);
    }
    while (query->executeStep()) {
      // The reader's calls must follow the statement's column order: alert id, optional target id,
      // timestamp, message.
      zv::service::RowReader reader(*query);
      ErrorLogEntry entry;
      entry.alert_id = reader.text();
      entry.target_id = reader.optional_text();
      entry.timestamp = reader.real();
      // Whether an entry is transient comes from its source, not from the row.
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
  // On error, ZV_TRY returns early and the partial entries are dropped.
  ZV_TRY(read_source(conn, kSources.evaluations, scope, filter, entries));
  return entries;
}

std::vector<std::string> error_log_statements(const ErrorLogFilter& filter) {
  // The scope gives values only: the statements are the same for every scope.
  const zv::client::OmbrexScope any_scope("u", "p");
  // Order: evaluations, completed deliveries, pending deliveries.
  return {source_statement(kSources.evaluations, any_scope, filter).sql,
          source_statement(kSources.completed_deliveries, any_scope, filter).sql,
          source_statement(kSources.pending_deliveries, any_scope, filter).sql};
}

zv::Result<std::vector<ErrorLogEntry>> get_notification_errors(SQLite::Database& conn,
                                                               const zv::client::OmbrexScope& scope,
                                                               const ErrorLogFilter& filter) {
  std::vector<ErrorLogEntry> entries;
  ZV_TRY(read_source(conn, kSources.completed_deliveries, scope, filter, entries));
  // Pending deliveries hold only their last error, so they are read only when transient errors are
  // asked for, and always after the completed ones.
  if (filter.include_transient) {
    ZV_TRY(read_source(conn, kSources.pending_deliveries, scope, filter, entries));
  }
  return entries;
}

}  // namespace zanvil::alerts::store::sqlite
