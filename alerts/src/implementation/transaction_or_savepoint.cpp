/*
 * Reports whether the connection is inside a transaction: SQLite's autocommit flag is zero exactly
 * then.
 */
#include "alerts/src/implementation/transaction_or_savepoint.hpp"

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

namespace zanvil::alerts {

bool in_transaction(SQLite::Database& conn) {
  return sqlite3_get_autocommit(conn.getHandle()) == 0;
}

}  // namespace zanvil::alerts
