#pragma once

#include <functional>
#include <utility>

#include "service/src/database/postgresql/pg_connection.hpp"
#include "service/src/database/postgresql/pg_pool.hpp"
#include "utils/src/error.hpp"

namespace zv::service::postgresql {

// PgTransaction: a transaction on a borrowed connection that rolls back unless committed.
class PgTransaction {
 public:
  static Result<PgTransaction> begin(PgConnection& conn);
  PgTransaction(PgTransaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  PgTransaction& operator=(PgTransaction&&) = delete;
  ~PgTransaction();

  Result<void> commit();

 private:
  explicit PgTransaction(PgConnection& conn) : conn_(&conn) {}
  PgConnection* conn_;  // null once committed or rolled back
};

// One unit of work: a connection from `pool`, a transaction on it, `work` inside it, the
// commit; an error of any step rolls back and is returned.
template <class F>
auto in_pg_transaction(PgPool& pool, F&& work) -> decltype(work(std::declval<PgConnection&>())) {
  auto conn = ZV_TRY(pool.get());
  auto transaction = ZV_TRY(PgTransaction::begin(*conn));
  auto result = work(*conn);
  if (!result) {
    return result;
  }
  ZV_TRY(transaction.commit());
  return result;
}

}  // namespace zv::service::postgresql
