#include "service/src/database/postgresql/pg_migrations.hpp"

#include <set>
#include <string>
#include <system_error>

#include "service/src/database/migrations.hpp"
#include "service/src/database/postgresql/pg_transaction.hpp"
#include "utils/src/log.hpp"
#include "utils/src/whole_file.hpp"

#include <fmt/format.h>

namespace zv::service::postgresql {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "zv_service::database";
// The advisory lock every node of this service takes around its migrations (any fixed number
// no other user of the database takes).
constexpr std::int64_t kMigrationLock = 0x7a616e76'696c6d67;  // "zanvilmg"

// MigrationLock: holds the advisory lock for its lifetime. A connection that breaks releases
// it on the server's side.
class MigrationLock {
 public:
  static Result<MigrationLock> take(PgConnection& conn) {
    ZV_TRY(conn.execute("SELECT pg_advisory_lock($1)", PgParams().integer(kMigrationLock)));
    return MigrationLock(conn);
  }
  MigrationLock(MigrationLock&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  MigrationLock& operator=(MigrationLock&&) = delete;
  ~MigrationLock() {
    if (conn_ != nullptr && !conn_->broken()) {
      (void)conn_->execute("SELECT pg_advisory_unlock($1)", PgParams().integer(kMigrationLock));
    }
  }

 private:
  explicit MigrationLock(PgConnection& conn) : conn_(&conn) {}
  PgConnection* conn_;
};

Result<void> ensure_bookkeeping_table(PgConnection& conn) {
  return conn.execute_script(
      fmt::format("CREATE TABLE IF NOT EXISTS {} (version VARCHAR(50) PRIMARY KEY NOT NULL, "
                  "run_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP)",
                  kMigrationsTable));
}

Result<std::set<std::string>> applied_versions(PgConnection& conn) {
  const PgResult rows =
      ZV_TRY(conn.execute(fmt::format("SELECT version FROM {}", kMigrationsTable)));
  std::set<std::string> versions;
  for (int row = 0; row < rows.rows(); ++row) {
    versions.emplace(rows.text(row, 0));
  }
  return versions;
}

Result<void> run_migration(PgConnection& conn, const Migration& migration) {
  const std::string up = ZV_TRY(utils::read_whole_file(migration.directory / "up.sql"));
  auto transaction = ZV_TRY(PgTransaction::begin(conn));
  ZV_TRY(conn.execute_script(up));
  ZV_TRY(conn.execute(fmt::format("INSERT INTO {} (version) VALUES ($1)", kMigrationsTable),
                      PgParams().text(migration.version)));
  return transaction.commit();
}

}  // namespace

Result<void> apply_migrations(const fs::path& dir, PgConnection& conn) {
  std::error_code error;
  if (!fs::is_directory(dir, error)) {
    return {};
  }
  const auto migrations = ZV_TRY(find_migrations(dir));
  const MigrationLock lock = ZV_TRY(MigrationLock::take(conn));
  ZV_TRY(ensure_bookkeeping_table(conn));
  const auto applied = ZV_TRY(applied_versions(conn));
  for (const Migration& migration : migrations) {
    if (applied.contains(migration.version)) {
      continue;
    }
    log::info(kTarget, "Running migration {}", migration.version);
    auto ran = run_migration(conn, migration);
    if (!ran) {
      return fail(std::move(ran.error())
                      .context(fmt::format("Failed to run migration {} ({})", migration.version,
                                           migration.directory.filename().string())));
    }
  }
  return {};
}

}  // namespace zv::service::postgresql
