#pragma once

#include <string_view>

#include "utils/src/error.hpp"

namespace SQLite {
class Database;
}

namespace zv::service {

// ConnectionOptions: the settings every pooled connection receives before its first use:
// foreign keys enforced, synchronous NORMAL, WAL journal and a 60 s busy wait.
struct ConnectionOptions {
  // Executed as one batch; the text is kept exactly as operators know it from the logs.
  static constexpr std::string_view kPragmas =
      "PRAGMA foreign_keys = ON;\n"
      "            PRAGMA synchronous = NORMAL;\n"
      "            PRAGMA journal_mode = WAL;\n"
      "            PRAGMA busy_timeout = 60000;\n"
      "        ";

  // Runs the batch; a failure means the connection must not be used.
  static Result<void> on_acquire(SQLite::Database& conn);
};

}  // namespace zv::service
