#pragma once

#include <memory>

#include "alerts/src/store/store.hpp"
#include "service/src/database/postgresql/pg_pool.hpp"
#include "utils/src/error.hpp"

namespace zanvil::alerts::store::postgresql {

// The interfaces implemented over the PostgreSQL database of `pool` so far, sharing its
// connections; the ones not implemented yet are null.
Store::Parts postgresql_store_parts(std::shared_ptr<zv::service::postgresql::PgPool> pool);

// The store over the PostgreSQL database of `pool`, or an error naming the interfaces it does
// not implement yet: the program refuses to start on a store that would fail its loops.
zv::Result<Store> open_postgresql_store(std::shared_ptr<zv::service::postgresql::PgPool> pool);

}  // namespace zanvil::alerts::store::postgresql
