/*
 * Clears or rewrites a single-row parameters table; the rewrite takes the table's lock, deletes
 * the old row and inserts the new one before a single commit.
 */
#include "alerts/src/store/postgresql/pg_recorded_row.hpp"

#include "service/src/database/postgresql/pg_transaction.hpp"

#include <fmt/format.h>

namespace zanvil::alerts::store::postgresql {

using zv::service::postgresql::PgConnection;
using zv::service::postgresql::PgParams;

zv::Result<void> forget_recorded_row(PgConnection& conn, std::string_view table) {
  ZV_TRY(conn.execute(fmt::format("DELETE FROM {}", table)));
  return {};
}

zv::Result<void> replace_recorded_row(PgConnection& conn, std::string_view table,
                                      std::string_view insert, const PgParams& values) {
  auto transaction = ZV_TRY(zv::service::postgresql::PgTransaction::begin(conn));
  // The lock comes before the delete, so a second recorder waits here until this transaction
  // commits, then deletes the row just inserted instead of adding a second one.
  ZV_TRY(conn.execute(fmt::format("LOCK TABLE {} IN EXCLUSIVE MODE", table)));
  ZV_TRY(forget_recorded_row(conn, table));
  ZV_TRY(conn.execute(insert, values));
  return transaction.commit();
}

}  // namespace zanvil::alerts::store::postgresql
