#include "service/src/database/migrations.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "service/src/database/database_errors.hpp"
#include "service/tests/database/sqlite_test_helpers.hpp"
#include "testsupport/src/temp_dir.hpp"
#include "utils/src/log.hpp"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

namespace zv::service {
namespace {

using test::query_int;
using test::table_exists;

TEST(MigrationVersionTest, IsTheNameBeforeTheFirstUnderscoreWithoutDashes) {
  const struct {
    std::string_view name;
    std::string_view version;
  } cases[] = {
      {"2024-01-15-120000_create_alerts", "20240115120000"},
      {"00000000000000_initial_setup", "00000000000000"},
      {"1_two_parts", "1"},
      {"2024-01-15", "20240115"},
      {"_no_version", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(migration_version(c.name), c.version) << c.name;
  }
}

class MigrationsTest : public ::testing::Test {
 protected:
  void write_migration(std::string_view name, std::string_view up) const {
    dir_.write(std::string("m/") + std::string(name) + "/up.sql", up);
  }
  std::filesystem::path migrations() const { return dir_ / "m"; }
  std::vector<std::string> recorded() {
    std::vector<std::string> versions;
    SQLite::Statement query(conn_,
                            "SELECT version FROM __diesel_schema_migrations ORDER BY version");
    while (query.executeStep()) {
      versions.push_back(query.getColumn(0).getString());
    }
    return versions;
  }

  zv::testing::TempDir dir_;
  SQLite::Database conn_ = test::open_plain((dir_ / "db.sqlite").string());
};

TEST_F(MigrationsTest, FindsMigrationDirectoriesInVersionOrder) {
  write_migration("2024-03-01-000000_c", "");
  write_migration("2024-01-01-000000_a", "");
  write_migration("2024-02-01-000000_b", "");
  dir_.write("m/README", "plain files are not migrations");
  dir_.write("m/.hidden_dir/up.sql", "");
  auto found = find_migrations(migrations());
  ASSERT_TRUE(found.has_value()) << found.error().debug();
  std::vector<std::string> versions;
  for (const auto& migration : *found) {
    versions.push_back(migration.version);
  }
  EXPECT_EQ(versions,
            (std::vector<std::string>{"20240101000000", "20240201000000", "20240301000000"}));
  EXPECT_EQ(found->front().directory.filename(), "2024-01-01-000000_a");
}

TEST_F(MigrationsTest, MalformedDirectoriesAreErrors) {
  dir_.write("missing_up/m/2024-01-01_a/down.sql", "");
  dir_.write("duplicate/m/2024-01-01_a/up.sql", "");
  dir_.write("duplicate/m/20240101_b/up.sql", "");
  dir_.write("no_version/m/_a/up.sql", "");
  const struct {
    const char* dir;
    const char* message;
  } cases[] = {
      {"missing_up", "has no up.sql"},
      {"duplicate", "Two migrations have the version 20240101"},
      {"no_version", "has no version"},
  };
  for (const auto& c : cases) {
    auto found = find_migrations(dir_ / c.dir / "m");
    ASSERT_FALSE(found.has_value()) << c.dir;
    EXPECT_NE(found.error().message().find(c.message), std::string::npos)
        << found.error().message();
    EXPECT_FALSE(apply_migrations(dir_ / c.dir / "m", conn_).has_value());
  }
}

TEST_F(MigrationsTest, AppliesEachMigrationOnceAndLogsItsVersion) {
  write_migration("2024-01-01-000000_a", "CREATE TABLE a (x); INSERT INTO a VALUES (1);");
  write_migration("2024-02-01-000000_b", "CREATE TABLE b (x);");
  {
    zv::log::LogCapture logs;
    ASSERT_TRUE(apply_migrations(migrations(), conn_).has_value());
    std::vector<zv::log::Record> records;
    std::ranges::copy_if(logs.records(), std::back_inserter(records), [](const auto& record) {
      return record.target == "zv_service::database";
    });
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, "Running migration 20240101000000");
    EXPECT_EQ(records[1].message, "Running migration 20240201000000");
    EXPECT_EQ(records[0].level, zv::log::Level::Info);
  }
  zv::log::LogCapture second_run;
  ASSERT_TRUE(apply_migrations(migrations(), conn_).has_value());
  EXPECT_EQ(second_run.count("Running migration"), 0u);
  EXPECT_EQ(query_int(conn_, "SELECT count(*) FROM a"), 1);  // not run twice
  EXPECT_EQ(recorded(), (std::vector<std::string>{"20240101000000", "20240201000000"}));
  EXPECT_EQ(
      query_int(conn_, "SELECT count(*) FROM __diesel_schema_migrations WHERE run_on IS NULL"), 0);
}

TEST_F(MigrationsTest, BookkeepingTableKeepsItsEstablishedShape) {
  write_migration("2024-01-01-000000_a", "");
  ASSERT_TRUE(apply_migrations(migrations(), conn_).has_value());
  SQLite::Statement columns(conn_, "PRAGMA table_info(__diesel_schema_migrations)");
  std::vector<std::string> shape;
  while (columns.executeStep()) {
    shape.push_back(columns.getColumn(1).getString() + " " + columns.getColumn(2).getString() +
                    " notnull=" + columns.getColumn(3).getString() +
                    " pk=" + columns.getColumn(5).getString());
  }
  EXPECT_EQ(shape, (std::vector<std::string>{"version VARCHAR(50) notnull=1 pk=1",
                                             "run_on TIMESTAMP notnull=1 pk=0"}));
}

TEST_F(MigrationsTest, FailingMigrationIsNeitherAppliedNorRecordedAndEarlierOnesStay) {
  write_migration("2024-01-01-000000_good", "CREATE TABLE good (x);");
  write_migration("2024-02-01-000000_broken",
                  "CREATE TABLE half (x); INSERT INTO nowhere VALUES (1);");
  write_migration("2024-03-01-000000_later", "CREATE TABLE later (x);");
  zv::log::LogCapture logs;
  auto applied = apply_migrations(migrations(), conn_);
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(applied.error().message(),
            "Failed to run migration 20240201000000 (2024-02-01-000000_broken)");
  EXPECT_NE(applied.error().debug().find("no such table: nowhere"), std::string::npos);
  // Each migration is announced as it starts, the failing one too.
  EXPECT_EQ(logs.count("Running migration"), 2u);
  EXPECT_EQ(logs.count("Running migration 20240201000000"), 1u);
  EXPECT_TRUE(table_exists(conn_, "good"));
  EXPECT_FALSE(table_exists(conn_, "half"));
  EXPECT_FALSE(table_exists(conn_, "later"));
  EXPECT_EQ(recorded(), std::vector<std::string>{"20240101000000"});

  // Once repaired, the run continues where it stopped.
  write_migration("2024-02-01-000000_broken", "CREATE TABLE half (x);");
  zv::log::LogCapture repaired;
  ASSERT_TRUE(apply_migrations(migrations(), conn_).has_value());
  EXPECT_EQ(repaired.count("Running migration"), 2u);
  EXPECT_TRUE(table_exists(conn_, "later"));
}

TEST_F(MigrationsTest, VersionsRecordedByAnEarlierDeploymentAreNotRunAgain) {
  conn_.exec(
      "CREATE TABLE __diesel_schema_migrations (version VARCHAR(50) PRIMARY KEY NOT NULL, "
      "run_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP);"
      "INSERT INTO __diesel_schema_migrations (version) VALUES ('20240101000000');");
  write_migration("2024-01-01-000000_done", "this would fail if it ran");
  write_migration("2024-02-01-000000_new", "CREATE TABLE fresh (x);");
  ASSERT_TRUE(apply_migrations(migrations(), conn_).has_value());
  EXPECT_TRUE(table_exists(conn_, "fresh"));
  EXPECT_EQ(recorded(), (std::vector<std::string>{"20240101000000", "20240201000000"}));
}

TEST_F(MigrationsTest, LockedDatabaseFailsTheRunWithoutRecordingAnything) {
  write_migration("2024-01-01-000000_a", "CREATE TABLE a (x);");
  auto holder = test::open_plain((dir_ / "db.sqlite").string());
  holder.exec("BEGIN EXCLUSIVE");
  auto applied = apply_migrations(migrations(), conn_);
  ASSERT_FALSE(applied.has_value());
  EXPECT_TRUE(is_busy(applied.error())) << applied.error().debug();
  holder.exec("ROLLBACK");

  ASSERT_TRUE(apply_migrations(migrations(), conn_).has_value());
  EXPECT_EQ(recorded(), std::vector<std::string>{"20240101000000"});
}

TEST_F(MigrationsTest, DirectoryThatIsMissingOrAFileIsSkipped) {
  const auto file = dir_.write("file", "");
  for (const auto& dir : {dir_ / "missing", file}) {
    ASSERT_TRUE(apply_migrations(dir, conn_).has_value());
  }
  EXPECT_FALSE(table_exists(conn_, "__diesel_schema_migrations"));
}

}  // namespace
}  // namespace zv::service
