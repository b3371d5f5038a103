#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "service/src/config/paths.hpp"
#include "utils/src/error.hpp"

namespace zv::service {

// DatabaseConnection: where the SQLite file lives.
struct DatabaseConnection {
  std::string filename;

  bool operator==(const DatabaseConnection&) const = default;
};

// Database: the "database" settings of the configuration file: a description of the database
// (its kind, where it lives and where its migrations are), not a running one. The running
// connection pool of a service is a DatabasePool made from it.
struct Database {
  std::string client;
  DatabaseConnection connection;

  // Settings for an SQLite file.
  static Database new_(std::string filename);
  // The service's default: "<name>.db" in the data root.
  static Database default_(const Paths& paths, std::string_view name);
  // Where start-up looks for migrations: MIGRATIONS_PREFIX verbatim when set, else the
  // "migrations" directory of the asset root.
  static std::filesystem::path migrations_dir(const Paths& paths);

  // Start-up preparation: a TRUNCATE checkpoint, the pending migrations, then the WAL
  // truncation thread, each on a plain connection of its own (no pool exists yet).
  Result<void> init(const Paths& paths) const;

  bool operator==(const Database&) const = default;
};

}  // namespace zv::service
