/*
 * Turns SQLiteCpp exceptions into DatabaseError values and detects lock contention from their
 * result codes.
 */
#include "service/src/database/database_errors.hpp"

#include <sqlite3.h>

namespace zv::service {

Error database_error(const SQLite::Exception& exception) {
  return Error(
      DatabaseError{exception.getErrorCode(), exception.getExtendedErrorCode(), exception.what()});
}

bool is_busy(const Error& error) {
  const auto* database = error.find<DatabaseError>();
  // Only the primary code is compared, so every extended busy or locked variant also counts.
  return database != nullptr && (database->code == SQLITE_BUSY || database->code == SQLITE_LOCKED);
}

}  // namespace zv::service
