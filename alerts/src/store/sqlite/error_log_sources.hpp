#pragma once

#include <string>
#include <vector>

#include "alerts/src/store/error_log_entry.hpp"
#include "alerts/src/store/history_store.hpp"
#include "client/src/ombrex_scope.hpp"
#include "utils/src/error.hpp"

namespace SQLite {
class Database;
}

// The two readers of the error log, on one connection (the caller holds the snapshot).
namespace zanvil::alerts::store::sqlite {

// The newest `limit` errors of the project's failed evaluations, by evaluated_at.
zv::Result<std::vector<ErrorLogEntry>> get_evaluation_errors(SQLite::Database& conn,
                                                             const zv::client::OmbrexScope& scope,
                                                             const ErrorLogFilter& filter);

// The newest `limit` final errors of ended deliveries (by completed_at), followed, with
// `include_transient`, by the newest `limit` last errors of pending ones (by last_tried_at).
zv::Result<std::vector<ErrorLogEntry>> get_notification_errors(SQLite::Database& conn,
                                                               const zv::client::OmbrexScope& scope,
                                                               const ErrorLogFilter& filter);

// The statements of the three sources (evaluations, completed, pending deliveries) for the
// filters that are given, for plan checks.
std::vector<std::string> error_log_statements(const ErrorLogFilter& filter);

}  // namespace zanvil::alerts::store::sqlite
