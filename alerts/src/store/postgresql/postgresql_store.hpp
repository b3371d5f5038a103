#pragma once

#include <memory>

#include "alerts/src/store/store.hpp"
#include "service/src/database/postgresql/pg_pool.hpp"

namespace zanvil::alerts::store::postgresql {

// Every interface implemented over the PostgreSQL database of `pool`, sharing its connections.
Store::Parts postgresql_store_parts(std::shared_ptr<zv::service::postgresql::PgPool> pool);

// The store over the PostgreSQL database of `pool`. Opens no connection: the first unit of
// work does.
Store open_postgresql_store(std::shared_ptr<zv::service::postgresql::PgPool> pool);

}  // namespace zanvil::alerts::store::postgresql
