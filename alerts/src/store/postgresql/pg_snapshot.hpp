#pragma once

#include <string_view>
#include <utility>

#include "service/src/database/postgresql/pg_connection.hpp"
#include "service/src/database/postgresql/pg_pool.hpp"
#include "service/src/database/postgresql/pg_transaction.hpp"

namespace zanvil::alerts::store::postgresql {

// Set first in a transaction: every statement after it sees the database as it was at the
// first one, and none of them can write.
inline constexpr std::string_view kReadOnlySnapshot =
    "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY";

// One read of several statements in one snapshot: `work` runs in a REPEATABLE READ READ ONLY
// transaction, so rows that move between tables meanwhile (a delivery that ends) are seen in
// exactly one place. A snapshot that only reads never fails to serialize.
template <class F>
auto in_pg_snapshot(zv::service::postgresql::PgPool& pool, F&& work)
    -> decltype(work(std::declval<zv::service::postgresql::PgConnection&>())) {
  using Answer = decltype(work(std::declval<zv::service::postgresql::PgConnection&>()));
  return zv::service::postgresql::in_pg_transaction(
      pool, [&](zv::service::postgresql::PgConnection& conn) -> Answer {
        ZV_TRY(conn.execute_script(kReadOnlySnapshot));
        return std::forward<F>(work)(conn);
      });
}

}  // namespace zanvil::alerts::store::postgresql
