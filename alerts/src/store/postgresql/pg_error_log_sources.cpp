/*
 * Reads an error log from up to three sources (evaluations, ended deliveries and, when asked,
 * pending deliveries) by running each source's generated statement and appending its rows to one
 * vector in that order. A failing source stops the read and returns its error, and the rows
 * gathered so far are dropped.
 */
#include "alerts/src/store/postgresql/pg_error_log_sources.hpp"

#include <string>
#include <utility>
#include <variant>

#include "alerts/src/store/error_source.hpp"
#include "alerts/src/store/postgresql/pg_project_rows.hpp"
#include "alerts/src/store/postgresql/pg_rows.hpp"

#include <fmt/format.h>

namespace zanvil::alerts::store::postgresql {
namespace {

const ErrorSources kSources = error_sources("INNER JOIN");

// Placeholder namer handed to error_source_statement: position 3 gives "$3", PostgreSQL's numbered
// parameter form.
std::string numbered(int position) {
  return fmt::format("${}", position);
}

zv::Result<void> read_source(PgConnection& conn, const ErrorSource& source,
                             const zv::client::OmbrexScope& scope, const ErrorLogFilter& filter,
                             std::vector<ErrorLogEntry>& out) {
  const ErrorSourceStatement statement =
      error_source_statement(source, scope, filter, kScopeProject, numbered);
  PgParams params;
  for (const SqlValue& value : statement.values) {
    // Visiting each variant picks the bind_field overload for the type it holds, and the loop
    // keeps the values in the same order as their placeholders.
    std::visit([&](const auto& bound) { bind_field(params, bound); }, value);
  }
  const PgResult rows = ZV_TRY(conn.execute(statement.sql, params));
  for (int row = 0; row < rows.rows(); ++row) {
    ErrorLogEntry entry;
    entry.alert_id = std::string(rows.text(row, 0));
    entry.target_id = rows.optional_text(row, 1);
    entry.timestamp = ZV_TRY(rows.real(row, 2));
    // The flag comes from the source, not from a column, so every row read from one source shares
    // it.
    entry.transient = source.transient;
    entry.message = rows.text(row, 3);
    out.push_back(std::move(entry));
  }
  return {};
}

}  // namespace

zv::Result<std::vector<ErrorLogEntry>> read_error_log(PgConnection& conn,
                                                      const zv::client::OmbrexScope& scope,
                                                      const ErrorLogFilter& filter) {
  std::vector<ErrorLogEntry> entries;
  ZV_TRY(read_source(conn, kSources.evaluations, scope, filter, entries));
  ZV_TRY(read_source(conn, kSources.completed_deliveries, scope, filter, entries));
  if (filter.include_transient) {
    ZV_TRY(read_source(conn, kSources.pending_deliveries, scope, filter, entries));
  }
  return entries;
}

}  // namespace zanvil::alerts::store::postgresql
