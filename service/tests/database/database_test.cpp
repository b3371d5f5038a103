#include "service/src/database/database.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "service/src/database/database_errors.hpp"
#include "service/src/database/database_pool.hpp"
#include "service/tests/database/sqlite_test_helpers.hpp"
#include "testsupport/src/scoped_env.hpp"
#include "testsupport/src/temp_dir.hpp"
#include "testsupport/src/wait_until.hpp"
#include "utils/src/log.hpp"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

namespace zv::service {
namespace {

using namespace std::chrono_literals;
using test::query_int;
using test::table_exists;

const std::filesystem::path kRepoMigrations = std::filesystem::path(ZV_SOURCE_DIR) / "migrations";

// Waits until `logs` holds a message containing `text`; the truncation thread logs
// asynchronously.
bool eventually_logged(const zv::log::LogCapture& logs, std::string_view text) {
  return zv::testing::wait_until([&] { return logs.contains(text); });
}

// The versions of the migrations shipped in the source tree, read here rather than by the code
// under test: every directory with an up.sql, its version the name's part before "_" without
// its dashes.
std::vector<std::string> shipped_migration_versions() {
  std::vector<std::string> versions;
  for (const auto& entry : std::filesystem::directory_iterator(kRepoMigrations)) {
    if (!std::filesystem::exists(entry.path() / "up.sql")) {
      continue;
    }
    std::string version = entry.path().filename().string();
    version = version.substr(0, version.find('_'));
    std::erase(version, '-');
    versions.push_back(version);
  }
  return versions;
}

class DatabaseTest : public ::testing::Test {
 protected:
  Paths paths() const { return Paths{dir_ / "assets", dir_ / "etc", dir_ / "data"}; }
  Database database() const { return Database::new_((dir_ / "alerts.db").string()); }

  zv::testing::TempDir dir_;
};

TEST_F(DatabaseTest, NewAndDefaultSettings) {
  const Database made = Database::new_("/srv/x.db");
  EXPECT_EQ(made.client, "sqlite3");
  EXPECT_EQ(made.connection.filename, "/srv/x.db");

  const Database by_default = Database::default_(Paths{"/a", "/e", "/var/data"}, "alerts");
  EXPECT_EQ(by_default.connection.filename, "/var/data/alerts.db");
  EXPECT_EQ(by_default, Database::new_("/var/data/alerts.db"));
}

TEST_F(DatabaseTest, MigrationsDirComesFromTheEnvironmentVerbatimElseTheAssetRoot) {
  const Paths roots{"/opt/zanvil/services/zanvil-alerts", "/etc", "/data"};
  {
    zv::testing::ScopedEnv prefix("MIGRATIONS_PREFIX", "relative/../dir");
    EXPECT_EQ(Database::migrations_dir(roots), std::filesystem::path("relative/../dir"));
  }
  zv::testing::ScopedEnv unset("MIGRATIONS_PREFIX", std::nullopt);
  EXPECT_EQ(Database::migrations_dir(roots),
            std::filesystem::path("/opt/zanvil/services/zanvil-alerts/migrations"));
}

TEST_F(DatabaseTest, InitAppliesMigrationsOnceAndStartsTheTruncationThread) {
  zv::testing::ScopedEnv prefix("MIGRATIONS_PREFIX", kRepoMigrations.string());
  const Database settings = database();
  const std::vector<std::string> versions = shipped_migration_versions();
  ASSERT_FALSE(versions.empty());
  const auto shipped = static_cast<int>(versions.size());
  {
    zv::log::LogCapture logs;
    ASSERT_TRUE(settings.init(paths()).has_value());
    EXPECT_TRUE(logs.contains("Initializing database ..."));
    EXPECT_TRUE(logs.contains("Applying migrations in \"" + kRepoMigrations.string() + "\" ..."));
    for (const std::string& version : versions) {
      EXPECT_EQ(logs.count("Running migration " + version), 1u) << version;
    }
    EXPECT_EQ(logs.count("Running migration "), static_cast<std::size_t>(shipped));
    EXPECT_TRUE(eventually_logged(logs, "Sqlite truncation thread started"));
  }
  auto conn = test::open_plain(settings.connection.filename);
  EXPECT_TRUE(table_exists(conn, "alert_evaluations"));
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM __diesel_schema_migrations"), shipped);

  zv::log::LogCapture second_start;
  ASSERT_TRUE(settings.init(paths()).has_value());
  EXPECT_EQ(second_start.count("Running migration "), 0u);
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM __diesel_schema_migrations"), shipped);
}

TEST_F(DatabaseTest, InitTakesMigrationsFromTheAssetRootWithoutAPrefix) {
  zv::testing::ScopedEnv unset("MIGRATIONS_PREFIX", std::nullopt);
  dir_.write("assets/migrations/2024-01-01-000000_first/up.sql", "CREATE TABLE first (x);");
  const Database settings = database();
  ASSERT_TRUE(settings.init(paths()).has_value());
  auto conn = test::open_plain(settings.connection.filename);
  EXPECT_TRUE(table_exists(conn, "first"));
}

TEST_F(DatabaseTest, InitWarnsAndSkipsAMigrationsDirThatIsAFileOrMissing) {
  const auto file = dir_.write("not-a-dir", "");
  for (const auto& dir : {file, dir_ / "missing"}) {
    zv::testing::ScopedEnv prefix("MIGRATIONS_PREFIX", dir.string());
    zv::log::LogCapture logs;
    const Database settings = database();
    ASSERT_TRUE(settings.init(paths()).has_value()) << dir;
    EXPECT_FALSE(logs.contains("Applying migrations"));
    EXPECT_TRUE(logs.contains("No migrations applied: \"" + dir.string() + "\" is not a directory"))
        << dir;
    auto conn = test::open_plain(settings.connection.filename);
    EXPECT_FALSE(table_exists(conn, "__diesel_schema_migrations"));
  }
}

TEST_F(DatabaseTest, InitFailsWhenTheDatabaseCannotBeOpened) {
  zv::log::LogCapture logs;
  const Database settings = Database::new_((dir_ / "missing-dir" / "alerts.db").string());
  auto started = settings.init(paths());
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().message(), "Unable to truncate SQLite WAL");
  EXPECT_NE(started.error().debug().find("unable to open database file"), std::string::npos);
  EXPECT_TRUE(logs.contains("Unable to truncate SQLite WAL: unable to open database file"));
  EXPECT_FALSE(logs.contains("Applying migrations"));
}

TEST_F(DatabaseTest, InitFailsOnABrokenMigrationAndKeepsTheEarlierOnes) {
  dir_.write("m/2024-01-01-000000_good/up.sql", "CREATE TABLE good (x);");
  dir_.write("m/2024-02-01-000000_broken/up.sql", "CREATE TABLE half (x); CREATE TABL oops;");
  dir_.write("m/2024-03-01-000000_later/up.sql", "CREATE TABLE later (x);");
  zv::testing::ScopedEnv prefix("MIGRATIONS_PREFIX", (dir_ / "m").string());
  zv::log::LogCapture logs;
  const Database settings = database();
  auto started = settings.init(paths());
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().message(), "Unable to apply pending migrations");
  EXPECT_TRUE(
      logs.contains("Unable to apply pending migrations: Failed to run migration 20240201000000"));

  auto conn = test::open_plain(settings.connection.filename);
  EXPECT_TRUE(table_exists(conn, "good"));
  EXPECT_FALSE(table_exists(conn, "half"));
  EXPECT_FALSE(table_exists(conn, "later"));
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM __diesel_schema_migrations"), 1);
}

TEST_F(DatabaseTest, InitWarnsWhenTheStartupTruncationIsBlocked) {
  const Database settings = database();
  // The pool stays open, so that its connection keeps the file in WAL mode.
  const DatabasePool pool(settings);
  {
    auto conn = pool.get_sqlite_conn();  // switches the file to WAL
    ASSERT_TRUE(conn.has_value());
    (*conn)->exec("CREATE TABLE t (x); INSERT INTO t VALUES (1)");
  }
  auto reader = test::open_plain(settings.connection.filename);
  reader.exec("BEGIN");
  test::query_int(reader, "SELECT count(*) FROM t");  // holds a read snapshot of the WAL

  zv::testing::ScopedEnv prefix("MIGRATIONS_PREFIX", (dir_ / "none").string());
  zv::log::LogCapture logs;
  ASSERT_TRUE(settings.init(paths()).has_value());
  EXPECT_TRUE(
      logs.contains("Sqlite claims that WAL truncation was blocked, but this is\n"
                    "                startup and zanvil-service should hold the only connection"));
  reader.exec("COMMIT");
}

TEST_F(DatabaseTest, InitSucceedsWithAnotherClientWhichOnlyRequestsRefuse) {
  zv::testing::ScopedEnv prefix("MIGRATIONS_PREFIX", kRepoMigrations.string());
  Database settings = database();
  settings.client = "mysql";
  ASSERT_TRUE(settings.init(paths()).has_value());
  EXPECT_FALSE(DatabasePool(settings).get_sqlite_conn().has_value());
}

}  // namespace
}  // namespace zv::service
