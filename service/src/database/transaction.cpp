#include "service/src/database/transaction.hpp"

#include "service/src/database/in_transaction.hpp"
#include "utils/src/log.hpp"

#include <SQLiteCpp/Database.h>

namespace zv::service {

Result<Transaction> Transaction::begin(SQLite::Database& conn, TransactionBehavior behavior) {
  const char* statement =
      behavior == TransactionBehavior::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED";
  ZV_TRY(catch_sqlite([&] { conn.exec(statement); }));
  return Transaction(conn);
}

Transaction::~Transaction() {
  if (!active_) {
    return;
  }
  if (auto rolled_back = rollback(); !rolled_back) {
    log::error("zv_service::database", "Unable to roll back a transaction: {}",
               rolled_back.error().debug());
  }
}

Result<void> Transaction::commit() {
  ZV_TRY(catch_sqlite([&] { conn_->exec("COMMIT"); }));
  active_ = false;
  return {};
}

Result<void> Transaction::rollback() {
  active_ = false;
  // SQLite ends the transaction by itself after some errors (a full disk, an I/O error);
  // there is then nothing left to roll back.
  if (!in_transaction(*conn_)) {
    return {};
  }
  return catch_sqlite([&] { conn_->exec("ROLLBACK"); });
}

}  // namespace zv::service
