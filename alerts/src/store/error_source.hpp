#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "alerts/src/store/history_store.hpp"
#include "client/src/ombrex_scope.hpp"

// What the error log reads, whatever database holds it: the three tables of stored errors and
// the statement that reads one of them under a filter. Each store runs the statements with its
// own placeholders and joins.
namespace zanvil::alerts::store {

// ErrorSource: one table of stored errors and how the log reads it. Every source selects the
// alert id, the target id (NULL for evaluations), the time and the message, in that order.
struct ErrorSource {
  std::string select_from;          // the columns and the joins
  std::string_view project_column;  // the project of a row, the first step of the plan
  std::string_view message_column;
  std::string_view time_column;
  std::string_view alert_column;
  std::string_view target_column;  // empty: the source has no target to filter by
  bool end_inclusive = false;
  bool transient = false;
};

// ErrorSources: the three sources in the order the log lists them.
struct ErrorSources {
  ErrorSource evaluations;
  ErrorSource completed_deliveries;
  ErrorSource pending_deliveries;  // read only with include_transient
};

// The sources with their joins written with `join`: "CROSS JOIN" where SQLite must keep the
// order of the tables as written, "INNER JOIN" where the planner chooses.
ErrorSources error_sources(std::string_view join);

// SqlValue: a value bound to one placeholder.
using SqlValue = std::variant<std::string, double, std::int64_t>;

// ErrorSourceStatement: the statement that reads one source, and the values of its
// placeholders in order.
struct ErrorSourceStatement {
  std::string sql;
  std::vector<SqlValue> values;
};

// How a database writes the placeholder at `position` (from 1): "?" or "$1", "$2", ...
using Placeholder = std::string (*)(int position);

// The statement that reads the newest `limit` errors of `source` of the scope's project under
// the filter. `scope_project` is the database's subquery of the scope's project, whose first
// two placeholders take the universe's then the project's name. Each given filter adds its
// condition, and its value is bound in the same order.
ErrorSourceStatement error_source_statement(const ErrorSource& source,
                                            const zv::client::OmbrexScope& scope,
                                            const ErrorLogFilter& filter,
                                            std::string_view scope_project,
                                            Placeholder placeholder);

}  // namespace zanvil::alerts::store
