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
  }
}

}  // namespace
}  // namespace zanvil::alerts
