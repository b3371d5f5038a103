#pragma once

#include <memory>

#include "alerts/src/store/store.hpp"
#include "service/src/database/database_pool.hpp"

namespace zanvil::alerts::store::sqlite {

// The store over the SQLite database of `pool`: every interface shares its connections.
Store open_sqlite_store(std::shared_ptr<const zv::service::DatabasePool> pool);

}  // namespace zanvil::alerts::store::sqlite
