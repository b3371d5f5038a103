/*
 * Describes and prepares the service's database. Factory functions build SQLite or PostgreSQL
 * settings, and helpers find the migration directories. init runs start-up preparation: for
 * SQLite, a WAL truncation, then migrations, then the background truncation thread; for
 * PostgreSQL, a connection check, then migrations. Each step opens its own connection because no
 * pool exists yet.
 */
#include "service/src/database/database.hpp"

#include <cstdlib>
#include <system_error>
#include <utility>

#include "service/src/database/database_errors.hpp"
#include "service/src/database/migrations.hpp"
#include "service/src/database/postgresql/pg_connection.hpp"
#include "service/src/database/postgresql/pg_migrations.hpp"
#include "service/src/database/sqlite_truncation.hpp"
#include "utils/src/log.hpp"

#include <SQLiteCpp/Database.h>
#include <fmt/format.h>
#include <fmt/std.h>

namespace zv::service {
namespace {

constexpr std::string_view kTarget = "zv_service::database";

// Start-up connections are plain: no pool, no pragmas, no busy wait.
Result<SQLite::Database> open_plain(const std::string& filename) {
  // OPEN_CREATE makes a missing file into a new, empty database instead of failing.
  return catch_sqlite(
      [&] { return SQLite::Database(filename, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE); });
}

Result<void> truncate_at_startup(const std::string& filename) {
  auto conn = ZV_TRY(open_plain(filename));
  const auto checkpoint = ZV_TRY(truncate_sqlite(conn, TruncationMode::Truncate));
  // A blocked checkpoint only warns: start-up continues, because the truncation itself did not
  // fail.
  if (checkpoint.busy == 1) {
    log::warn(kTarget,
              "Sqlite claims that WAL truncation was blocked, but this is\n"
              "                startup and zanvil-service should hold the only connection");
  }
  return {};
}

Result<void> migrate_at_startup(const std::string& filename, const std::filesystem::path& dir) {
  std::error_code error;
  // The error_code overload does not throw. A path that cannot be checked counts as not a
  // directory, and the missing migrations are only warned about, not treated as a failure.
  if (!std::filesystem::is_directory(dir, error)) {
    // An installed service without its migrations would run on an empty schema; say where
    // they were looked for.
    log::warn(kTarget, "No migrations applied: {:?} is not a directory", dir.string());
    return {};
  }
  log::info(kTarget, "Applying migrations in {:?} ...", dir.string());
  auto conn = ZV_TRY(open_plain(filename));
  // The connection closes when this function returns, before the truncation thread opens its own.
  return apply_migrations(dir, conn);
}

Result<void> init_postgresql(const std::string& url, const std::filesystem::path& dir) {
  log::info(kTarget, "Initializing database ...");
  auto conn = postgresql::PgConnection::connect(url);
  // A server that cannot be reached fails init and so stops start-up, after the error is logged.
  if (!conn) {
    log::error(kTarget, "{}", conn.error().debug());
    return fail(std::move(conn.error()));
  }
  log::info(kTarget, "Connected to the PostgreSQL {}", postgresql::describe_target(url));
  std::error_code error;
  if (!std::filesystem::is_directory(dir, error)) {
    log::warn(kTarget, "No migrations applied: {:?} is not a directory", dir.string());
    return {};
  }
  log::info(kTarget, "Applying migrations in {:?} ...", dir.string());
  // Migrations run on the same connection that proved the server reachable.
  if (auto migrated = postgresql::apply_migrations(dir, *conn); !migrated) {
    log::error(kTarget, "Unable to apply pending migrations: {}", migrated.error().debug());
    return fail(std::move(migrated.error()).context("Unable to apply pending migrations"));
  }
  return {};
}

}  // namespace

Database Database::new_(std::string filename) {
  return Database{std::string(kSqlite), DatabaseConnection{.filename = std::move(filename)}};
}

Database Database::postgresql(std::string url) {
  return Database{std::string(kPostgresql), DatabaseConnection{.url = std::move(url)}};
}

// For example, the name "service" gives a file "service.db" at the path data_subpath returns for
// it.
Database Database::default_(const Paths& paths, std::string_view name) {
  return new_(paths.data_subpath(fmt::format("{}.db", name)).string());
}

std::filesystem::path Database::migrations_dir(const Paths& paths) {
  // When the variable is set, even to an empty value, its text is used as the path unchanged.
  if (const char* prefix = std::getenv("MIGRATIONS_PREFIX")) {
    return prefix;
  }
  return paths.asset_root / "migrations";
}

std::filesystem::path Database::postgresql_migrations_dir(const Paths& paths) {
  if (const char* prefix = std::getenv("MIGRATIONS_PREFIX_POSTGRESQL")) {
    return prefix;
  }
  return paths.asset_root / "migrations-postgresql";
}

// The steps run in order and each must succeed before the next: truncation, then migrations, then
// the thread.
Result<void> Database::init(const Paths& paths) const {
  if (is_postgresql()) {
    return init_postgresql(connection.url, postgresql_migrations_dir(paths));
  }
  log::info(kTarget, "Initializing database ...");
  if (auto truncated = truncate_at_startup(connection.filename); !truncated) {
    log::error(kTarget, "Unable to truncate SQLite WAL: {}", truncated.error().debug());
    return fail(std::move(truncated.error()).context("Unable to truncate SQLite WAL"));
  }
  if (auto migrated = migrate_at_startup(connection.filename, migrations_dir(paths)); !migrated) {
    log::error(kTarget, "Unable to apply pending migrations: {}", migrated.error().debug());
    return fail(std::move(migrated.error()).context("Unable to apply pending migrations"));
  }
  // This third plain connection is handed to the truncation thread, which takes ownership of it.
  auto conn = ZV_TRY(open_plain(connection.filename));
  return spawn_truncation_thread(connection.filename, std::move(conn));
}

}  // namespace zv::service
