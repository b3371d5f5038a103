#pragma once

#include <vector>

#include "alerts/src/store/error_log_entry.hpp"
#include "alerts/src/store/history_store.hpp"
#include "client/src/ombrex_scope.hpp"
#include "service/src/database/postgresql/pg_connection.hpp"
#include "utils/src/error.hpp"

namespace zanvil::alerts::store::postgresql {

// HistoryStore::error_log on one connection (the caller holds the snapshot): the newest `limit`
// evaluation errors, then the newest `limit` final errors of ended deliveries and, with
// include_transient, the newest `limit` last errors of pending ones, each newest first.
zv::Result<std::vector<ErrorLogEntry>> read_error_log(zv::service::postgresql::PgConnection& conn,
                                                      const zv::client::OmbrexScope& scope,
                                                      const ErrorLogFilter& filter);

}  // namespace zanvil::alerts::store::postgresql
