// Runs the built zanvil-alerts executable on PostgreSQL with the substitute query server: the
// whole service on the server database, and what it does while that database restarts.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "alerts/tests/delivery_program_harness.hpp"
#include "service/src/database/postgresql/pg_connection.hpp"
#include "testsupport/src/curl_client.hpp"
#include "testsupport/src/postgresql_test_cluster.hpp"
#include "testsupport/src/postgresql_test_database.hpp"
#include "testsupport/src/wait_until.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zanvil::alerts {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::EndToEndQueryServer;
using ::testing::HasSubstr;
using zv::service::postgresql::PgConnection;

// Evaluates every alert about once a second, storing everything in the database at `url`.
std::string postgresql_config(const std::string& url) {
  return fmt::format(
      R"({{"locations_allowed": ["^127\\.0\\.0\\.1$"],
          "database": {{"client": "postgresql", "connection": {{"url": {}}}}},
          "evaluation": {{"scheduler": {{"jitter_multiplier": 0,
                                         "max_evaluation_interval": "1s"}}}}}})",
      nlohmann::json(url).dump());
}

// The first column of the first row of `sql` in the database at `url`; none while the database
// cannot be reached.
std::optional<std::int64_t> count_in(const std::string& url, std::string_view sql) {
  auto conn = PgConnection::connect(url);
  if (!conn) {
    return std::nullopt;
  }
  const auto rows = conn->execute(sql);
  if (!rows || rows->rows() == 0) {
    return std::nullopt;
  }
  const auto value = rows->integer(0, 0);
  return value ? std::optional<std::int64_t>(*value) : std::nullopt;
}

class ProgramOnPostgreSql : public test::DeliveryProgram {
 protected:
  // The alerts of project "backend" as the service lists them: id -> name.
  std::map<std::string, std::string> listed_alerts(const std::string& ombrexd_url) {
    const auto answer = api("GET", "alerts", ombrexd_url);
    EXPECT_EQ(answer.status, 200) << answer.body;
    std::map<std::string, std::string> alerts;
    const auto body = nlohmann::json::parse(answer.body, nullptr, false);
    if (body.is_object() && body.contains("values")) {
      for (const auto& alert : body["values"]) {
        alerts[alert.value("id", "")] = alert.value("name", "");
      }
    }
    return alerts;
  }
};

TEST_F(ProgramOnPostgreSql, ATriggeredAlertIsEvaluatedNotifiedAndDelivered) {
  const zv::testing::PostgresqlTestDatabase database;
  const fs::path runs = dir_ / "runs.txt";
  const fs::path script = write_script(
      "workflow.sh", fmt::format(R"(printf '%s\n' "$*" >> "{}"; exit 0)", runs.string()));
  EndToEndQueryServer ombrexd(dir_ / "descriptor.json", 0,
                              test::workflow_watchers({{"ops-workflow", script}}));
  ombrexd.add_crashes("SIGSEGV", 150);
  auto child = start_serving(postgresql_config(database.url()));
  ombrexd.shake_hands();
  const std::string target = create_target(ombrexd.url(), "ops-workflow");
  const std::string alert = create_alert(ombrexd.url(), "crash spike", {target});
  ASSERT_FALSE(alert.empty());

  EXPECT_TRUE(zv::testing::wait_until(
      [&] {
        return count_in(database.url(),
                        "SELECT count(*) FROM notifications WHERE state = 'complete'") == 1;
      },
      30s))
      << stderr_text();
  EXPECT_EQ(count_in(database.url(),
                     "SELECT count(*) FROM completed_notification_targets "
                     "WHERE error_message IS NULL"),
            1);
  EXPECT_EQ(count_in(database.url(), "SELECT count(*) FROM pending_notification_targets"), 0);
  EXPECT_THAT(zv::testing::read_file(runs),
              HasSubstr("--alert-name crash spike --alert-critical-group-count 1"));
  // No SQLite file beside the server database.
  EXPECT_FALSE(fs::exists(data_root() / "alerts.db"));
  EXPECT_EQ(stop(child).code(), 0);
}

// The database server shuts down while evaluations are in flight and comes back a few seconds
// later: the outcomes that could not be stored are logged and counted, the loops go on without
// a restart, and every write answered 200 before the shutdown is there after it.
TEST_F(ProgramOnPostgreSql, KeepsRunningWhileItsDatabaseRestarts) {
  zv::testing::PostgresqlTestCluster cluster;
  const std::string url = cluster.url();
  EndToEndQueryServer ombrexd(dir_ / "descriptor.json", 0);
  ombrexd.add_crashes("SIGSEGV", 150);
  auto child = start_serving(postgresql_config(url));
  ombrexd.shake_hands();

  // Writes answered 200: the alerts as they must be found after the restart.
  std::map<std::string, std::string> expected;
  for (int i = 0; i < 4; ++i) {
    const std::string name = fmt::format("alert {}", i);
    expected[create_alert(ombrexd.url(), name, {})] = name;
  }
  const auto first = expected.begin();
  nlohmann::json renamed =
      nlohmann::json::parse(api("GET", "alerts/" + first->first, ombrexd.url()).body);
  renamed["name"] = "renamed";
  ASSERT_EQ(api("PUT", "alerts/" + first->first, ombrexd.url(), renamed.dump()).status, 200);
  first->second = "renamed";
  const std::string deleted = std::prev(expected.end())->first;
  ASSERT_EQ(api("DELETE", "alerts/" + deleted, ombrexd.url()).status, 200);
  expected.erase(deleted);
  const std::string target = create_target(ombrexd.url(), "ops-workflow");
  ASSERT_FALSE(target.empty());

  ASSERT_TRUE(zv::testing::wait_until(
      [&] { return count_in(url, "SELECT count(*) FROM alert_evaluations").value_or(0) >= 3; },
      30s))
      << stderr_text();

  // Queries held at the query server keep evaluations in flight across the shutdown.
  ombrexd.set_faults(R"({"hold": true})");
  ASSERT_TRUE(zv::testing::wait_until([&] { return ombrexd.queries_in_flight() > 0; }, 20s));
  cluster.pause();
  ombrexd.set_faults("{}");
  EXPECT_TRUE(wait_for_log("it was not possible to record this failure")) << stderr_text();
  const auto during = api("POST", "targets", ombrexd.url(),
                          R"({"name": "lost", "target_type": "workflow1",
                              "workflow1": {"workflow_name": "ops-workflow"}})");
  EXPECT_EQ(during.status, 503) << during.body;
  std::this_thread::sleep_for(2s);  // a few passes of every loop against no database
  cluster.resume();

  // Evaluations are stored again by the same process.
  const std::int64_t before =
      zv::testing::wait_until([&] { return count_in(url, "SELECT 1").has_value(); }, 20s)
          ? *count_in(url, "SELECT count(*) FROM alert_evaluations")
          : 0;
  EXPECT_TRUE(zv::testing::wait_until(
      [&] {
        return count_in(url, "SELECT count(*) FROM alert_evaluations").value_or(0) >= before + 3;
      },
      30s))
      << stderr_text();
  const auto ended = child.try_wait();
  EXPECT_TRUE(ended && !*ended) << "the program stopped";
  EXPECT_THAT(get_metrics(), ::testing::ContainsRegex("unrecorded_errors[^\n]* [1-9]"));
  EXPECT_EQ(listed_alerts(ombrexd.url()), expected);
  EXPECT_EQ(api("GET", "targets/" + target, ombrexd.url()).status, 200);
  EXPECT_EQ(count_in(url, "SELECT count(*) FROM targets WHERE name = 'lost'"), 0);
  EXPECT_EQ(stop(child).code(), 0);
}

}  // namespace
}  // namespace zanvil::alerts
