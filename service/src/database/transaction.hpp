#pragma once

#include <type_traits>
#include <utility>

#include "service/src/database/database_errors.hpp"
#include "utils/src/error.hpp"

namespace SQLite {
class Database;
}

namespace zv::service {

// TransactionBehavior: when SQLite takes the write lock: at the first write (Deferred) or at
// BEGIN (Immediate), which serialises read-then-write sequences against other writers.
enum class TransactionBehavior { Deferred, Immediate };

// Transaction: an open transaction on one connection; rolled back when destroyed unless
// committed. Multi-statement writes use Immediate.
class Transaction {
 public:
  static Result<Transaction> begin(SQLite::Database& conn,
                                   TransactionBehavior behavior = TransactionBehavior::Deferred);
  static Result<Transaction> deferred(SQLite::Database& conn) {
    return begin(conn, TransactionBehavior::Deferred);
  }
  static Result<Transaction> immediate(SQLite::Database& conn) {
    return begin(conn, TransactionBehavior::Immediate);
  }

  Transaction(Transaction&& other) noexcept
      : conn_(other.conn_), active_(std::exchange(other.active_, false)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  Result<void> commit();
  Result<void> rollback();

 private:
  explicit Transaction(SQLite::Database& conn) : conn_(&conn) {}

  SQLite::Database* conn_;
  bool active_ = true;
};

// Runs `body(conn)` (returning a Result) inside a transaction: commits on success, rolls back
// on failure and returns the body's error, or the rollback's error when that fails too.
// SQLite exceptions thrown by the body count as failures.
template <class F>
auto with_transaction(SQLite::Database& conn, TransactionBehavior behavior, F&& body)
    -> std::invoke_result_t<F&, SQLite::Database&> {
  auto transaction = ZV_TRY(Transaction::begin(conn, behavior));
  auto result = catch_sqlite([&] { return body(conn); });
  if (!result) {
    ZV_TRY(transaction.rollback());
    return result;
  }
  ZV_TRY(transaction.commit());
  return result;
}

}  // namespace zv::service
