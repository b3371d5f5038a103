#include "alerts/src/store/store.hpp"

#include <memory>

#include "alerts/src/store/postgresql/postgresql_store.hpp"
#include "alerts/src/store/sqlite/sqlite_store.hpp"
#include "service/src/database/database.hpp"
#include "service/src/database/database_pool.hpp"
#include "service/src/database/postgresql/pg_pool.hpp"

namespace zanvil::alerts::store {

zv::Result<Store> Store::open(const zv::service::Database& description) {
  if (description.is_postgresql()) {
    return postgresql::open_postgresql_store(
        zv::service::postgresql::PgPool::create(description.connection.url));
  }
  // Every other client is SQLite's to refuse: each unit of work is (the pool checks the client
  // on every request), not start-up.
  return sqlite::open_sqlite_store(std::make_shared<const zv::service::DatabasePool>(description));
}

}  // namespace zanvil::alerts::store
