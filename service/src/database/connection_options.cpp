#include "service/src/database/connection_options.hpp"

#include <string>

#include "service/src/database/database_errors.hpp"

#include <SQLiteCpp/Database.h>

namespace zv::service {

Result<void> ConnectionOptions::on_acquire(SQLite::Database& conn) {
  return with_context(catch_sqlite([&] { conn.exec(std::string(kPragmas)); }),
                      "applying the connection settings");
}

}  // namespace zv::service
