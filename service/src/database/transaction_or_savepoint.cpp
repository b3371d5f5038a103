/*
 * Reports whether a connection has a transaction open, which is when SQLite's autocommit flag is
 * off.
 */
#include "service/src/database/transaction_or_savepoint.hpp"

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

namespace zv::service {

bool in_transaction(SQLite::Database& conn) {
  return sqlite3_get_autocommit(conn.getHandle()) == 0;
}

}  // namespace zv::service
