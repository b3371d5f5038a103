#include "service/src/database/postgresql/pg_migrations.hpp"

#include <string>
#include <thread>
#include <vector>

#include "service/src/database/database.hpp"
#include "service/src/database/postgresql/pg_error.hpp"
#include "testsupport/src/postgresql_test_database.hpp"
#include "testsupport/src/scoped_env.hpp"
#include "testsupport/src/temp_dir.hpp"

#include <gtest/gtest.h>

namespace zv::service::postgresql {
namespace {

using zv::testing::PostgresqlTestDatabase;

class PostgreSqlMigrations : public ::testing::Test {
 protected:
  void SetUp() override {
    ZV_SKIP_WITHOUT_POSTGRESQL();
    database_.emplace();
    conn_.emplace(PgConnection::connect(database_->url()).value());
  }

  void write_migration(std::string_view name, std::string_view up) const {
    dir_.write(std::string("m/") + std::string(name) + "/up.sql", up);
  }
  std::filesystem::path migrations() const { return dir_ / "m"; }

  std::vector<std::string> recorded() {
    const PgResult rows =
        conn_->execute("SELECT version FROM __diesel_schema_migrations ORDER BY version").value();
    std::vector<std::string> versions;
    for (int row = 0; row < rows.rows(); ++row) {
      versions.emplace_back(rows.text(row, 0));
    }
    return versions;
  }

  bool table_exists(std::string_view table) {
    return conn_->execute("SELECT to_regclass($1) IS NOT NULL", PgParams().text(table))
        ->boolean(0, 0)
        .value();
  }

  zv::testing::TempDir dir_;
  std::optional<PostgresqlTestDatabase> database_;
  std::optional<PgConnection> conn_;
};

TEST_F(PostgreSqlMigrations, AppliesPendingMigrationsOnceInVersionOrder) {
  write_migration("2024-01-02-000000_b", "INSERT INTO a VALUES (2);");
  write_migration("2024-01-01-000000_a", "CREATE TABLE a (n INT); INSERT INTO a VALUES (1);");
  ASSERT_TRUE(apply_migrations(migrations(), *conn_));
  ASSERT_TRUE(apply_migrations(migrations(), *conn_));
  EXPECT_EQ(recorded(), (std::vector<std::string>{"20240101000000", "20240102000000"}));
  EXPECT_EQ(conn_->execute("SELECT count(*) FROM a")->integer(0, 0).value(), 2);

  // A later run applies only what is new.
  write_migration("2024-01-03-000000_c", "INSERT INTO a VALUES (3);");
  ASSERT_TRUE(apply_migrations(migrations(), *conn_));
  EXPECT_EQ(conn_->execute("SELECT count(*) FROM a")->integer(0, 0).value(), 3);
}

TEST_F(PostgreSqlMigrations, AFailingMigrationIsNeitherAppliedNorRecorded) {
  write_migration("2024-01-01-000000_a", "CREATE TABLE a (n INT);");
  write_migration("2024-01-02-000000_b", "CREATE TABLE b (n INT); INSERT INTO nowhere VALUES (1);");
  write_migration("2024-01-03-000000_c", "CREATE TABLE c (n INT);");
  const auto failed = apply_migrations(migrations(), *conn_);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().debug().find("Failed to run migration 20240102000000 "
                                        "(2024-01-02-000000_b)"),
            std::string::npos)
      << failed.error().debug();
  EXPECT_TRUE(has_sqlstate(failed.error(), "42P01"));  // undefined table
  EXPECT_EQ(recorded(), std::vector<std::string>{"20240101000000"});
  EXPECT_TRUE(table_exists("a"));
  EXPECT_FALSE(table_exists("b"));
  EXPECT_FALSE(table_exists("c"));
  EXPECT_FALSE(conn_->in_transaction());
}

TEST_F(PostgreSqlMigrations, NodesStartingTogetherApplyEachMigrationOnce) {
  // Long enough for the second node to arrive while the first is still migrating; a second
  // run of it would fail on the existing table.
  write_migration("2024-01-01-000000_a", "SELECT pg_sleep(0.3); CREATE TABLE a (n INT);");
  write_migration("2024-01-02-000000_b", "CREATE TABLE b (n INT);");
  std::vector<Result<void>> results(3);
  std::vector<std::jthread> nodes;
  for (auto& result : results) {
    nodes.emplace_back([&, url = database_->url()] {
      auto conn = PgConnection::connect(url);
      result = conn ? apply_migrations(migrations(), *conn) : fail(std::move(conn.error()));
    });
  }
  nodes.clear();
  for (const auto& result : results) {
    EXPECT_TRUE(result) << result.error().debug();
  }
  EXPECT_EQ(recorded(), (std::vector<std::string>{"20240101000000", "20240102000000"}));
}

TEST_F(PostgreSqlMigrations, AMissingDirectoryIsSkipped) {
  EXPECT_TRUE(apply_migrations(dir_ / "none", *conn_));
  EXPECT_FALSE(table_exists("__diesel_schema_migrations"));
}

// The shipped schema: every table of the SQLite schema, with ids ordered byte by byte.
TEST_F(PostgreSqlMigrations, TheShippedSchemaAppliesAndOrdersIdsByteByByte) {
  ASSERT_TRUE(
      apply_migrations(std::filesystem::path(ZV_SOURCE_DIR) / "migrations-postgresql", *conn_));
  for (const std::string_view table :
       {"universes", "projects", "alerts", "alert_due_parameters", "alert_triggers", "targets",
        "workflow1_target_configurations", "alert_targets", "alert_evaluations", "notifications",
        "pending_notification_targets", "delivery_backoff_parameters",
        "completed_notification_targets"}) {
    EXPECT_TRUE(table_exists(table)) << table;
  }
  ASSERT_TRUE(conn_->execute_script(
      "INSERT INTO universes VALUES ('b', 'b'), ('B', 'B'), ('a', 'a'), ('_', '_'), ('é', 'é')"));
  const PgResult ordered = conn_->execute("SELECT id FROM universes ORDER BY id").value();
  std::string ids;
  for (int row = 0; row < ordered.rows(); ++row) {
    ids += std::string(ordered.text(row, 0)) + " ";
  }
  EXPECT_EQ(ids, "B _ a b é ");
}

TEST_F(PostgreSqlMigrations, StartUpConnectsAndMigratesFromItsOwnDirectory) {
  write_migration("2024-01-01-000000_a", "CREATE TABLE a (n INT);");
  zv::testing::ScopedEnv prefix("MIGRATIONS_PREFIX_POSTGRESQL", migrations().string());
  Paths paths;
  EXPECT_EQ(Database::postgresql_migrations_dir(paths), migrations());
  ASSERT_TRUE(Database::postgresql(database_->url()).init(paths));
  EXPECT_TRUE(table_exists("a"));
}

TEST(PostgreSqlStartUp, AnUnreachableDatabaseStopsStartUpNamingItWithoutThePassword) {
  Paths paths;
  paths.asset_root = "/nonexistent";
  const auto failed =
      Database::postgresql("postgresql://alerts:s3cret@127.0.0.1:1/alertsdb").init(paths);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            R"(Unable to connect to the PostgreSQL database "alertsdb" on host 127.0.0.1 port 1)");
  EXPECT_EQ(failed.error().debug().find("s3cret"), std::string::npos);

  zv::testing::ScopedEnv unset("MIGRATIONS_PREFIX_POSTGRESQL", std::nullopt);
  EXPECT_EQ(Database::postgresql_migrations_dir(paths), "/nonexistent/migrations-postgresql");
}

}  // namespace
}  // namespace zv::service::postgresql
