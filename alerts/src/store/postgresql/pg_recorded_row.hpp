#pragma once

#include <string_view>

#include "service/src/database/postgresql/pg_connection.hpp"
#include "utils/src/error.hpp"

// The single-row tables that record the parameters the stored times were computed with
// (alert_due_parameters, delivery_backoff_parameters).
namespace zanvil::alerts::store::postgresql {

// Deletes the table's row: until the next record, no stored time is used.
zv::Result<void> forget_recorded_row(zv::service::postgresql::PgConnection& conn,
                                     std::string_view table);

// Replaces the table's row by the one `insert` writes with `values`, in one transaction. Another
// node may record at the same time: the table's lock (which readers do not wait for) makes the
// two records one after the other, so the table never holds two rows.
zv::Result<void> replace_recorded_row(zv::service::postgresql::PgConnection& conn,
                                      std::string_view table, std::string_view insert,
                                      const zv::service::postgresql::PgParams& values);

}  // namespace zanvil::alerts::store::postgresql
