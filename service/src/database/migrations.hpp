#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "utils/src/error.hpp"

namespace SQLite {
class Database;
}

namespace zv::service {

// Migration: one schema step, a directory named "<version>_<name>" that holds "up.sql" (and a
// "down.sql" that is never run here).
struct Migration {
  std::string version;
  std::filesystem::path directory;
};

// The bookkeeping table of applied versions. Databases migrated by earlier deployments
// already carry it with this name and shape, so it is kept as it is.
inline constexpr std::string_view kMigrationsTable = "__diesel_schema_migrations";

// The version of a migration directory: the part of its name before the first "_", with
// every "-" removed ("2024-01-15-120000_create_alerts" is version "20240115120000").
std::string migration_version(std::string_view directory_name);

// The migrations in `dir`, in ascending version order. Hidden entries and plain files are
// ignored; a migration directory without "up.sql" and two directories with the same version
// are errors.
Result<std::vector<Migration>> find_migrations(const std::filesystem::path& dir);

// Runs every migration of `dir` whose version is not yet recorded, in ascending version order,
// and logs "Running migration <version>" for each once all have succeeded. Each migration runs
// in its own transaction together with its bookkeeping row, so a failing one is neither applied
// nor recorded, and those before it stay applied. A `dir` that is not a directory is skipped.
Result<void> apply_migrations(const std::filesystem::path& dir, SQLite::Database& conn);

}  // namespace zv::service
