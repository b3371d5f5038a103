#include "service/src/database/postgresql/pg_transaction.hpp"

namespace zv::service::postgresql {

Result<PgTransaction> PgTransaction::begin(PgConnection& conn) {
  ZV_TRY(conn.execute_script("BEGIN"));
  return PgTransaction(conn);
}

PgTransaction::~PgTransaction() {
  if (conn_ != nullptr && !conn_->broken()) {
    // A failed rollback leaves the connection inside the transaction; the pool closes it.
    (void)conn_->execute_script("ROLLBACK");
  }
}

Result<void> PgTransaction::commit() {
  PgConnection* conn = std::exchange(conn_, nullptr);
  return conn->execute_script("COMMIT");
}

}  // namespace zv::service::postgresql
