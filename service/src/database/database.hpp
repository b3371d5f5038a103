#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "service/src/config/paths.hpp"
#include "service/src/database/connection_pool.hpp"
#include "service/src/database/pool_slot.hpp"
#include "service/src/database/pooled_connection.hpp"
#include "utils/src/error.hpp"

namespace zv::service {

// DatabaseConnection: where the SQLite file lives.
struct DatabaseConnection {
  std::string filename;

  bool operator==(const DatabaseConnection&) const = default;
};

// Database: the "database" settings of the configuration file, and the connection pool built
// from them on first use. The pool is never read from or written to the file; copies of the
// settings share it.
struct Database {
  std::string client;
  DatabaseConnection connection;
  PoolSlot pool;

  // Settings for an SQLite file, without a pool yet.
  static Database new_(std::string filename);
  // The service's default: "<name>.db" in the data root.
  static Database default_(const Paths& paths, std::string_view name);
  // Where start-up looks for migrations: MIGRATIONS_PREFIX verbatim when set, else the
  // "migrations" directory of the asset root.
  static std::filesystem::path migrations_dir(const Paths& paths);

  // A pooled connection for one unit of work. The client is checked on every call, and the
  // pool is created by the first call.
  Result<PooledConnection> get_sqlite_conn() const;

  // Start-up preparation: a TRUNCATE checkpoint, the pending migrations, then the WAL
  // truncation thread. Takes no connection from the pool.
  Result<void> init(const Paths& paths) const;

  // Makes these settings use the pool of `running` (for a configuration read again from the
  // file, which would otherwise come with a slot of its own).
  void share_pool_with(const Database& running) { pool = running.pool; }

  bool operator==(const Database&) const = default;
};

}  // namespace zv::service
