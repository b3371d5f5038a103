/*
 * Deletes alert evaluations older than a cut-off in batches of at most `limit`, using the writer
 * connection.
 */
#include "alerts/src/store/sqlite/sqlite_retention_store.hpp"

#include <string>

#include "service/src/database/bind_values.hpp"
#include "service/src/database/cached_statement.hpp"
#include "service/src/database/database_errors.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace zanvil::alerts::store::sqlite {

zv::Result<std::int64_t> SqliteRetentionStore::delete_expired_evaluations(
    double cutoff, std::int32_t limit) const {
  auto conn = ZV_TRY(pool_->get_writer_conn());
  return zv::service::catch_sqlite([&] {
    static const std::string sql(kDeleteExpiredEvaluations);
    zv::service::CachedStatement statement(*conn, sql);
    zv::service::bind_values(*statement, cutoff, limit);
    // exec returns how many rows the DELETE removed, widened to 64 bits so the caller can loop
    // until a batch comes back short.
    return static_cast<std::int64_t>(statement->exec());
  });
}

}  // namespace zanvil::alerts::store::sqlite
