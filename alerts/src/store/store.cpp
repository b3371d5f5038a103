#include "alerts/src/store/store.hpp"

#include <memory>

#include "alerts/src/store/sqlite/sqlite_store.hpp"
#include "service/src/database/database.hpp"
#include "service/src/database/database_pool.hpp"

namespace zanvil::alerts::store {

zv::Result<Store> Store::open(const zv::service::Database& description) {
  // SQLite is the one kind of store. Another client is refused by each unit of work (the pool
  // checks it on every request), not at start-up.
  return sqlite::open_sqlite_store(std::make_shared<const zv::service::DatabasePool>(description));
}

}  // namespace zanvil::alerts::store
