#pragma once

#include <type_traits>

#include "service/src/database/in_transaction.hpp"
#include "service/src/database/savepoint.hpp"
#include "service/src/database/transaction.hpp"
#include "utils/src/error.hpp"

namespace SQLite {
class Database;
}

namespace zv::service {

// Runs `body(conn)` as one unit of work: in a transaction of its own with `behavior` when none
// is open, else in a savepoint of the caller's transaction, so that the API can wrap these
// operations in its own transaction and still have a failed body leave nothing behind.
template <class F>
auto with_transaction_or_savepoint(SQLite::Database& conn, TransactionBehavior behavior, F&& body)
    -> std::invoke_result_t<F&, SQLite::Database&> {
  if (in_transaction(conn)) {
    return with_savepoint(conn, body);
  }
  return with_transaction(conn, behavior, body);
}

}  // namespace zv::service
