#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "service/src/config/paths.hpp"
#include "utils/src/error.hpp"

namespace zv::service {

// DatabaseConnection: where the database is: the SQLite file, or the PostgreSQL connection URL
// (a libpq URI, which may carry a password: show it only through redact_database_url).
struct DatabaseConnection {
  std::string filename;
  std::string url;

  bool operator==(const DatabaseConnection&) const = default;
};

// Database: the "database" settings of the configuration file: a description of the database
// (its kind, where it lives and where its migrations are), not a running one. The running
// connection pool of a service is a DatabasePool made from it.
struct Database {
  std::string client;
  DatabaseConnection connection;

  // The client names of the two kinds of database.
  static constexpr std::string_view kSqlite = "sqlite3";
  static constexpr std::string_view kPostgresql = "postgresql";

  // Settings for an SQLite file.
  static Database new_(std::string filename);
  // Settings for a PostgreSQL database reached by a libpq connection URL.
  static Database postgresql(std::string url);
  bool is_postgresql() const { return client == kPostgresql; }
  // The service's default: "<name>.db" in the data root.
  static Database default_(const Paths& paths, std::string_view name);
  // Where start-up looks for migrations: MIGRATIONS_PREFIX verbatim when set, else the
  // "migrations" directory of the asset root.
  static std::filesystem::path migrations_dir(const Paths& paths);
  // Where start-up looks for PostgreSQL's migrations: MIGRATIONS_PREFIX_POSTGRESQL verbatim when
  // set, else the "migrations-postgresql" directory of the asset root. They live beside, not
  // inside, SQLite's: that runner takes every subdirectory of its directory for a migration.
  static std::filesystem::path postgresql_migrations_dir(const Paths& paths);

  // Start-up preparation. SQLite: a TRUNCATE checkpoint, the pending migrations, then the WAL
  // truncation thread, each on a plain connection of its own (no pool exists yet). PostgreSQL:
  // a first connection (a server that cannot be reached stops start-up), then the pending
  // migrations on it.
  Result<void> init(const Paths& paths) const;

  bool operator==(const Database&) const = default;
};

}  // namespace zv::service
