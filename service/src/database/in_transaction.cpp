#include "service/src/database/in_transaction.hpp"

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

namespace zv::service {

bool in_transaction(const SQLite::Database& conn) {
  return sqlite3_get_autocommit(conn.getHandle()) == 0;
}

}  // namespace zv::service
