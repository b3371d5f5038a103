/*
 * Makes the connection pool for one database description the first time a connection is requested.
 * It checks the client on every request and adds the writer gate for connections used for writing.
 */
#include "service/src/database/database_pool.hpp"

#include <utility>

#include "utils/src/error_kinds.hpp"

namespace zv::service {

DatabasePool::DatabasePool(Database description, PoolOptions options)
    : description_(std::move(description)), options_(std::move(options)) {}

Result<PooledConnection> DatabasePool::get_sqlite_conn() const {
  // The client is checked on every call, so a non-SQLite description fails each request here.
  if (description_.client != "sqlite3") {
    return fail(utils::InvalidArgError{"client", description_.client});
  }
  auto pool = ZV_TRY(get_or_create());
  return pool->get();
}

Result<WriterConnection> DatabasePool::get_writer_conn() const {
  auto conn = ZV_TRY(get_sqlite_conn());
  // The connection is taken before the gate turn, so no turn is held while waiting on the pool.
  return WriterConnection(std::move(conn), writer_gate_.enter());
}

Result<std::shared_ptr<ConnectionPool>> DatabasePool::get_or_create() const {
  // Once the pool exists, this atomic load returns it without taking the lock.
  if (auto pool = pool_.load()) {
    return pool;
  }
  std::lock_guard lock(creating_);
  // Checked again under the lock, so concurrent first callers create only one pool.
  if (auto pool = pool_.load()) {
    return pool;  // another caller created it while this one waited
  }
  // A failed creation stores nothing, so the next call tries again.
  auto pool = ZV_TRY(ConnectionPool::create(description_.connection.filename, options_));
  pool_.store(pool);
  return pool;
}

}  // namespace zv::service
