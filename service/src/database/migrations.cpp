#include "service/src/database/migrations.hpp"

#include <algorithm>
#include <iterator>
#include <set>
#include <system_error>

#include "service/src/database/database_errors.hpp"
#include "service/src/database/transaction.hpp"
#include "utils/src/log.hpp"
#include "utils/src/whole_file.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

namespace zv::service {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "zv_service::database";

Result<Migration> migration_in(const fs::directory_entry& entry) {
  const std::string name = entry.path().filename().string();
  std::string version = migration_version(name);
  if (version.empty()) {
    return fail(fmt::format("Migration directory {} has no version before its \"_\"", name));
  }
  std::error_code error;
  if (!fs::is_regular_file(entry.path() / "up.sql", error)) {
    return fail(fmt::format("Migration directory {} has no up.sql", entry.path().string()));
  }
  return Migration{std::move(version), entry.path()};
}

Result<void> ensure_bookkeeping_table(SQLite::Database& conn) {
  return catch_sqlite([&] {
    conn.exec(
        fmt::format("CREATE TABLE IF NOT EXISTS {} (version VARCHAR(50) PRIMARY KEY NOT NULL, "
                    "run_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP)",
                    kMigrationsTable));
  });
}

Result<std::set<std::string>> applied_versions(SQLite::Database& conn) {
  return catch_sqlite([&] {
    std::set<std::string> versions;
    SQLite::Statement query(conn, fmt::format("SELECT version FROM {}", kMigrationsTable));
    while (query.executeStep()) {
      versions.insert(query.getColumn(0).getString());
    }
    return versions;
  });
}

Result<void> run_migration(SQLite::Database& conn, const Migration& migration) {
  const std::string up = ZV_TRY(utils::read_whole_file(migration.directory / "up.sql"));
  auto ran = with_transaction(
      conn, TransactionBehavior::Immediate, [&](SQLite::Database& tx) -> Result<void> {
        tx.exec(up);
        SQLite::Statement record(
            tx, fmt::format("INSERT INTO {} (version) VALUES (?)", kMigrationsTable));
        record.bind(1, migration.version);
        record.exec();
        return {};
      });
  return with_context(std::move(ran),
                      fmt::format("Failed to run migration {} ({})", migration.version,
                                  migration.directory.filename().string()));
}

}  // namespace

std::string migration_version(std::string_view directory_name) {
  const std::string_view prefix = directory_name.substr(0, directory_name.find('_'));
  std::string version;
  std::ranges::copy_if(prefix, std::back_inserter(version), [](char c) { return c != '-'; });
  return version;
}

Result<std::vector<Migration>> find_migrations(const fs::path& dir) {
  std::vector<Migration> migrations;
  std::error_code error;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    std::error_code kind_error;
    if (it->path().filename().string().starts_with('.') || !it->is_directory(kind_error)) {
      continue;
    }
    migrations.push_back(ZV_TRY(migration_in(*it)));
  }
  if (error) {
    return fail(Error(error.message()).context(fmt::format("Unable to list {}", dir.string())));
  }
  std::ranges::sort(migrations, {}, &Migration::version);
  const auto duplicate = std::ranges::adjacent_find(migrations, {}, &Migration::version);
  if (duplicate != migrations.end()) {
    return fail(fmt::format("Two migrations have the version {}", duplicate->version));
  }
  return migrations;
}

Result<void> apply_migrations(const fs::path& dir, SQLite::Database& conn) {
  std::error_code error;
  if (!fs::is_directory(dir, error)) {
    return {};
  }
  const auto migrations = ZV_TRY(find_migrations(dir));
  ZV_TRY(ensure_bookkeeping_table(conn));
  const auto applied = ZV_TRY(applied_versions(conn));
  for (const Migration& migration : migrations) {
    if (applied.contains(migration.version)) {
      continue;
    }
    // Said before it starts: a migration over a large table takes a while.
    log::info(kTarget, "Running migration {}", migration.version);
    ZV_TRY(run_migration(conn, migration));
  }
  return {};
}

}  // namespace zv::service
