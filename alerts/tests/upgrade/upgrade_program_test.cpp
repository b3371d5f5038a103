// Starts the built zanvil-alerts executable on databases that earlier versions left behind (the
// fixtures of upgrade_fixture.hpp): every newer migration applies, and every fixture row reads
// back unchanged, through the API and in the tables, while the program's loops run.

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "alerts/tests/program_harness.hpp"
#include "alerts/tests/upgrade/upgrade_fixture.hpp"
#include "service/src/database/migrations.hpp"
#include "testsupport/src/curl_client.hpp"
#include "testsupport/src/temp_dir.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zanvil::alerts {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kConfig = R"({"locations_allowed": ["^127\\.0\\.0\\.1$"]})";

class ProgramUpgrade : public test::Program {
 protected:
  fs::path database_file() const { return data_root() / "alerts.db"; }

  // A GET of the API as ada, in universe "demo", project "backend".
  nlohmann::json get(const std::string& ombrexd_url, const std::string& path,
                     const std::string& query) {
    const auto answer = zv::testing::curl(
        {.url = fmt::format("http://127.0.0.1:{}/api/alerts/{}?universe=demo&project=backend{}{}",
                            port_, path, query.empty() ? "" : "&", query),
         .headers = {"X-Ombrex-Token: ada-token", "X-Ombrex-Location: " + ombrexd_url}});
    EXPECT_EQ(answer.status, 200) << path << "?" << query << "\n" << answer.body;
    return nlohmann::json::parse(answer.body, nullptr, false);
  }

  // The versions of the repository's migrations, as the bookkeeping table records them.
  static std::vector<std::string> shipped_versions() {
    const auto migrations = zv::service::find_migrations(test::repository_migrations());
    EXPECT_TRUE(migrations.has_value()) << migrations.error().debug();
    std::vector<std::string> versions;
    for (const auto& migration : migrations.value_or(std::vector<zv::service::Migration>{})) {
      versions.push_back(migration.version);
    }
    return versions;
  }
};

// An enabled alert, in a universe of its own (so that the fixture's API answers stay as they
// are), last evaluated so far ahead that no pass hands it out: start-up computes its due time.
void add_enabled_alert(SQLite::Database& conn) {
  conn.exec(
      "INSERT INTO universes (id, name) VALUES ('upgrade-u', 'upgrade-check');"
      "INSERT INTO projects (id, universe_id, name) VALUES ('upgrade-p', 'upgrade-u', 'p');"
      "INSERT INTO alerts (id, project_id, name, enabled, query, query_period, "
      "min_notification_interval, mute_until, last_evaluated, last_triggered_time, "
      "consecutive_failures, scheduling_scale_factor) VALUES ('upgrade-a', 'upgrade-p', 'n', 1, "
      "'{}', 900, 60, 0, 4e9, 0, 2, 0.4)");
}

std::int64_t count(SQLite::Database& conn, const std::string& sql) {
  SQLite::Statement query(conn, sql);
  EXPECT_TRUE(query.executeStep()) << sql;
  return query.getColumn(0).getInt64();
}

// Start-up has placed every alert and delivery row in its universe and computed their due and
// eligible times with the default configuration, which it recorded.
void expect_scheduling_times_filled(SQLite::Database& conn) {
  EXPECT_EQ(count(conn,
                  "SELECT count(*) FROM alerts WHERE universe_id IS NOT (SELECT universe_id FROM "
                  "projects WHERE projects.id = alerts.project_id)"),
            0);
  EXPECT_EQ(count(conn,
                  "SELECT count(*) FROM alerts WHERE enabled AND next_due IS NOT "
                  "last_evaluated + min(consecutive_failures + 1, 100) * "
                  "min(query_period, 3600.0) * (scheduling_scale_factor * 1.0 + (1.0 - 1.0) "
                  "* 0.5)"),
            0);
  EXPECT_EQ(count(conn, "SELECT count(*) FROM alerts WHERE NOT enabled AND next_due IS NOT NULL"),
            0);
  EXPECT_EQ(count(conn, "SELECT next_due = 4e9 + 3 * 900 * 0.4 FROM alerts WHERE id = 'upgrade-a'"),
            1);
  EXPECT_EQ(count(conn,
                  "SELECT count(*) FROM alert_due_parameters WHERE "
                  "max_linear_backoff_iters = 100 AND max_evaluation_interval = 3600 AND "
                  "jitter_multiplier = 1"),
            1);
  EXPECT_GT(count(conn, "SELECT count(*) FROM pending_notification_targets"), 0);
  EXPECT_EQ(count(conn,
                  "SELECT count(*) FROM pending_notification_targets WHERE universe_id IS NOT "
                  "(SELECT projects.universe_id FROM targets INNER JOIN projects ON projects.id "
                  "= targets.project_id WHERE targets.id = pending_notification_targets.target_id) "
                  "OR next_eligible_at IS NOT last_tried_at + min((transient_error_count + "
                  "permanent_error_count) * 1.0, 600.0) * scheduling_scale_factor"),
            0);
  EXPECT_EQ(count(conn,
                  "SELECT count(*) FROM delivery_backoff_parameters WHERE "
                  "seconds_per_error = 1 AND max_backoff_seconds = 600"),
            1);
}

TEST_F(ProgramUpgrade, NewerMigrationsApplyAndEveryFixtureRowReadsBackUnchanged) {
  const auto fixtures = test::upgrade_fixtures();
  ASSERT_FALSE(fixtures.empty());
  for (const test::UpgradeFixture& fixture : fixtures) {
    SCOPED_TRACE(fixture.version);
    fs::remove_all(data_root());
    const zv::testing::TempDir scratch;
    const auto built = test::build_fixture_database(fixture, database_file(), scratch.path());
    ASSERT_TRUE(built.has_value()) << built.error().debug();

    test::TableColumns columns;
    test::TableRows rows;
    std::vector<std::string> fixture_versions;
    {
      SQLite::Database conn(database_file().string(), SQLite::OPEN_READWRITE);
      add_enabled_alert(conn);
      columns = test::store_columns(conn);
      rows = test::store_rows(conn, columns);
      fixture_versions = test::applied_versions(conn);
    }
    const std::vector<std::string> shipped = shipped_versions();
    ASSERT_LE(fixture_versions.size(), shipped.size());
    ASSERT_TRUE(std::equal(fixture_versions.begin(), fixture_versions.end(), shipped.begin()))
        << "the fixture is not at one of the repository's versions";
    for (const auto& [table, table_rows] : rows) {
      EXPECT_FALSE(table_rows.empty()) << "the fixture has no row in " << table;
    }

    test::EndToEndQueryServer ombrexd(dir_ / "descriptor.json", 0);
    auto child = start_serving(kConfig, {{"ZANVIL_ALERTS_DISABLE_RETENTION", "1"}});

    const std::vector<std::string> newer(shipped.begin() + fixture_versions.size(), shipped.end());
    for (const std::string& version : newer) {
      EXPECT_NE(stderr_text().find("Running migration " + version), std::string::npos) << version;
    }
    const auto calls = nlohmann::json::parse(zv::testing::read_file(fixture.dir / "api.json"));
    for (const auto& call : calls) {
      const std::string path = call.at("path");
      const std::string query = call.at("query");
      EXPECT_EQ(get(ombrexd.url(), path, query), call.at("answer")) << path << "?" << query;
    }
    // Every loop has made a pass by now (the evaluation loop every second, delivery every one
    // to two, promotion at least every 1.5 s); none may have touched a fixture row.
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(stop(child).code(), 0);

    SQLite::Database conn(database_file().string(), SQLite::OPEN_READWRITE);
    EXPECT_EQ(test::applied_versions(conn), shipped);
    const test::TableRows after = test::store_rows(conn, columns);
    for (const auto& [table, table_rows] : rows) {
      EXPECT_EQ(after.at(table), table_rows) << table;
    }
    // The columns added since the fixture's version hold their value for the existing rows.
    for (const auto& [table, values] : test::new_column_values(fixture)) {
      for (const auto& [column, value] : values) {
        const test::TableRows added = test::store_rows(conn, {{table, {column}}});
        EXPECT_EQ(added.at(table).size(), rows.at(table).size()) << table;
        for (const nlohmann::json& row : added.at(table)) {
          EXPECT_EQ(row, nlohmann::json::array({value})) << table << "." << column;
        }
      }
    }
    EXPECT_NE(stderr_text().find("Alert due times ready"), std::string::npos);
    EXPECT_NE(stderr_text().find("Delivery eligible times ready"), std::string::npos);
    expect_scheduling_times_filled(conn);
  }
}

}  // namespace
}  // namespace zanvil::alerts
