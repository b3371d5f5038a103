// Runs the built zanvil-alerts executable with the substitute query server and real workflow
// commands while the server's data crosses an alert's threshold and leaves it again: the alert
// fires, every target hears of it, and once it is back under its thresholds the targets that
// opted in hear of its recovery, with the same command line and all counts 0.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "alerts/tests/delivery_program_harness.hpp"
#include "alerts/tests/program_harness.hpp"
#include "testsupport/src/wait_until.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zanvil::alerts {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::EndToEndQueryServer;
using ::testing::EndsWith;
using ::testing::StartsWith;

// Evaluates every alert about once a second.
constexpr std::string_view kFastConfig = R"({"locations_allowed": ["^127\\.0\\.0\\.1$"],
    "evaluation": {"scheduler": {"jitter_multiplier": 0, "max_evaluation_interval": "2s"}}})";

// Ends the arguments of one run in a script's file.
constexpr std::string_view kEndOfRun = "--end-of-run--";

// NotificationRow: a notification as the store holds it, with the targets whose delivery
// ended (in id order) and the number still pending.
struct NotificationRow {
  std::string kind;
  std::string state;
  std::vector<std::string> delivered;
  std::int64_t pending = 0;
};

std::vector<NotificationRow> read_notifications(const fs::path& db_path) {
  std::vector<NotificationRow> rows;
  try {
    SQLite::Database db(db_path.string(), SQLite::OPEN_READONLY);
    db.setBusyTimeout(5000);
    SQLite::Transaction snapshot(db);
    SQLite::Statement select(
        db,
        "SELECT n.kind, n.state, "
        "coalesce((SELECT group_concat(target_id, ' ') FROM (SELECT target_id FROM "
        "completed_notification_targets WHERE notification_id = n.id ORDER BY target_id)), ''), "
        "(SELECT count(*) FROM pending_notification_targets WHERE notification_id = n.id) "
        "FROM notifications n ORDER BY n.id");
    while (select.executeStep()) {
      NotificationRow row{select.getColumn(0).getString(),
                          select.getColumn(1).getString(),
                          {},
                          select.getColumn(3).getInt64()};
      std::istringstream targets(select.getColumn(2).getString());
      for (std::string target; targets >> target;) {
        row.delivered.push_back(target);
      }
      rows.push_back(std::move(row));
    }
  } catch (const SQLite::Exception&) {
    // not created yet
  }
  return rows;
}

std::int64_t scalar(const fs::path& db_path, const std::string& sql) {
  SQLite::Database db(db_path.string(), SQLite::OPEN_READONLY);
  db.setBusyTimeout(5000);
  SQLite::Statement query(db, sql);
  query.executeStep();
  return query.getColumn(0).getInt64();
}

// The command lines a script was run with, oldest first.
std::vector<std::vector<std::string>> runs_of(const fs::path& file) {
  std::vector<std::vector<std::string>> runs(1);
  std::istringstream text(fs::exists(file) ? zv::testing::read_file(file) : "");
  for (std::string line; std::getline(text, line);) {
    if (line == kEndOfRun) {
      runs.emplace_back();
    } else {
      runs.back().push_back(line);
    }
  }
  runs.pop_back();
  return runs;
}

class ProgramRecovery : public test::DeliveryProgram {
 protected:
  // A workflow script that writes each of its arguments on a line of `runs_file`.
  fs::path recording_script(std::string_view name, const fs::path& runs_file) {
    return write_script(name, fmt::format(R"(for argument in "$@"; do
  printf '%s\n' "$argument"
done >> "{0}"
echo '{1}' >> "{0}")",
                                          runs_file.string(), kEndOfRun));
  }

  // An alert on the mean memory used at crash time by the application "checkout": warning
  // from 500, critical from 800. New crashes that used little memory bring the mean down:
  // the data crosses the threshold and leaves it again.
  std::string create_alert(const std::string& ombrexd_url,
                           const std::vector<std::string>& targets) {
    const nlohmann::json alert = {
        {"name", "checkout memory"},
        {"enabled", true},
        {"query", R"({"filter": [{"application": [["equal", "checkout"]]}],
                      "group": ["application"], "fold": {"memory.used": [["mean"]]}})"},
        {"query_period", 3600},
        {"min_notification_interval", 3600},
        {"mute_until", 0},
        {"triggers",
         {{{"aggregation", {{"column", "memory.used"}, {"index", 0}}},
           {"comparison_operator", "ge"},
           {"warning_threshold", 500},
           {"critical_threshold", 800}}}},
        {"targets", targets}};
    return create(ombrexd_url, "alerts", alert);
  }

  // One crash at 1000 bytes: the mean is critical.
  static void cross(EndToEndQueryServer& ombrexd) {
    ombrexd.add_records({{"application", "checkout"}, {"memory.used", 1000}});
  }
  // Nineteen crashes at 100 bytes: the mean falls to 145, below both thresholds.
  static void leave(EndToEndQueryServer& ombrexd) {
    ombrexd.add_records({{"application", "checkout"}, {"memory.used", 100}, {"count", 19}});
  }

  // Waits until the store holds `count` notifications, all complete; returns them.
  std::vector<NotificationRow> wait_for_complete_notifications(std::size_t count) {
    std::vector<NotificationRow> rows;
    const bool done = zv::testing::wait_until(
        [&] {
          rows = read_notifications(db_path());
          return rows.size() == count && std::ranges::all_of(rows, [](const NotificationRow& row) {
                   return row.state == "complete";
                 });
        },
        30s);
    EXPECT_TRUE(done) << rows.size() << " notifications\n" << stderr_text();
    return rows;
  }

  std::int64_t successful_evaluations() {
    return scalar(db_path(), "SELECT count(*) FROM alert_evaluations WHERE error IS NULL");
  }
  bool firing(const std::string& alert_id) {
    return scalar(db_path(), "SELECT firing FROM alerts WHERE id = '" + alert_id + "'") != 0;
  }
};

// The command line of a delivery to watcher `watcher` of alert `alert_id` with the four
// counts, as the workflow receives it; the session token and the settings file's path vary
// from run to run and are compared by shape.
std::vector<std::string> expected_run(const std::string& ombrexd_url, std::string_view watcher,
                                      const std::string& alert_url, int critical_groups,
                                      int critical_triggers) {
  return {ombrexd_url,
          "--token",
          "<token>",
          "--universe",
          "demo",
          "--project",
          "backend",
          "--watcher-name",
          std::string(watcher),
          "--transaction",
          "0,0",
          "--group",
          std::string(64, '0'),
          "--event",
          "group",
          "--is-alert",
          "--alert-name",
          "checkout memory",
          "--alert-critical-group-count",
          std::to_string(critical_groups),
          "--alert-warning-group-count",
          "0",
          "--alert-critical-trigger-count",
          std::to_string(critical_triggers),
          "--alert-warning-trigger-count",
          "0",
          "--alert-url",
          alert_url,
          "--config",
          "<config>"};
}

// The run with its token and settings file replaced by placeholders, once checked.
std::vector<std::string> comparable(std::vector<std::string> run) {
  for (std::size_t i = 0; i + 1 < run.size(); ++i) {
    if (run[i] == "--token") {
      EXPECT_FALSE(run[i + 1].empty());
      run[i + 1] = "<token>";
    }
    if (run[i] == "--config") {
      EXPECT_THAT(run[i + 1], StartsWith(fs::temp_directory_path().string()));
      run[i + 1] = "<config>";
    }
  }
  return run;
}

TEST_F(ProgramRecovery, FiresToEveryTargetAndRecoversToTheOptedInTargetOnly) {
  const fs::path ops_runs = dir_ / "ops-runs.txt";
  const fs::path pager_runs = dir_ / "pager-runs.txt";
  EndToEndQueryServer ombrexd(
      dir_ / "descriptor.json", 0,
      test::workflow_watchers({{"ops-workflow", recording_script("ops.sh", ops_runs)},
                               {"pager-workflow", recording_script("pager.sh", pager_runs)}}));
  cross(ombrexd);
  auto child = start_serving(kFastConfig);
  ombrexd.shake_hands();
  const std::string ops = create_target(ombrexd.url(), "ops-workflow");
  const std::string pager =
      create_target(ombrexd.url(), "pager-workflow", {{"notify_on_recovery", true}});
  const std::string alert = create_alert(ombrexd.url(), {ops, pager});
  ASSERT_FALSE(alert.empty());
  std::vector<std::string> both{ops, pager};
  std::ranges::sort(both);

  const auto fired = wait_for_complete_notifications(1);
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].kind, "trigger");
  EXPECT_EQ(fired[0].delivered, both);
  ASSERT_TRUE(firing(alert));
  const auto ops_fired = runs_of(ops_runs);
  ASSERT_EQ(ops_fired.size(), 1u);
  const auto url_at = std::ranges::find(ops_fired[0], "--alert-url");
  ASSERT_NE(url_at, ops_fired[0].end());
  const std::string alert_url = *std::next(url_at);
  EXPECT_THAT(alert_url, EndsWith("/p/backend/settings/alerts?id=" + alert));
  EXPECT_EQ(comparable(ops_fired[0]), expected_run(ombrexd.url(), "ops-workflow", alert_url, 1, 1));

  leave(ombrexd);
  const auto recovered = wait_for_complete_notifications(2);
  ASSERT_EQ(recovered.size(), 2u);
  EXPECT_EQ(recovered[1].kind, "recovery");
  EXPECT_EQ(recovered[1].delivered, std::vector<std::string>{pager});
  EXPECT_FALSE(firing(alert));
  EXPECT_EQ(runs_of(ops_runs).size(), 1u) << "ops did not opt in";
  const auto pager_run = runs_of(pager_runs);
  ASSERT_EQ(pager_run.size(), 2u);
  EXPECT_EQ(comparable(pager_run[0]),
            expected_run(ombrexd.url(), "pager-workflow", alert_url, 1, 1));
  EXPECT_EQ(comparable(pager_run[1]),
            expected_run(ombrexd.url(), "pager-workflow", alert_url, 0, 0));

  // Further quiet evaluations send nothing.
  const std::int64_t evaluated = successful_evaluations();
  ASSERT_TRUE(
      zv::testing::wait_until([&] { return successful_evaluations() >= evaluated + 3; }, 20s));
  EXPECT_EQ(read_notifications(db_path()).size(), 2u);
  EXPECT_EQ(runs_of(pager_runs).size(), 2u);

  // The history tells the two apart.
  const auto listed = api("GET", "notifications", ombrexd.url());
  ASSERT_EQ(listed.status, 200) << listed.body;
  const auto values = nlohmann::json::parse(listed.body)["values"];
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0]["kind"], "recovery");
  EXPECT_EQ(values[0]["critical_group_count"], 0);
  EXPECT_EQ(values[1]["kind"], "trigger");
  EXPECT_EQ(stop(child).code(), 0);
}

TEST_F(ProgramRecovery, ARestartBetweenFiringAndRecoveryKeepsTheAlertFiring) {
  const fs::path pager_runs = dir_ / "pager-runs.txt";
  EndToEndQueryServer ombrexd(
      dir_ / "descriptor.json", 0,
      test::workflow_watchers({{"pager-workflow", recording_script("pager.sh", pager_runs)}}));
  cross(ombrexd);
  std::optional<test::ph::ChildProcess> child(start_serving(kFastConfig));
  ombrexd.shake_hands();
  const std::string pager =
      create_target(ombrexd.url(), "pager-workflow", {{"notify_on_recovery", true}});
  const std::string alert = create_alert(ombrexd.url(), {pager});
  ASSERT_EQ(wait_for_complete_notifications(1).size(), 1u);
  EXPECT_EQ(stop(*child).code(), 0);
  child.reset();
  ASSERT_TRUE(firing(alert));

  leave(ombrexd);
  child.emplace(start_serving(kFastConfig));
  ombrexd.shake_hands();

  const auto recovered = wait_for_complete_notifications(2);
  ASSERT_EQ(recovered.size(), 2u);
  EXPECT_EQ(recovered[1].kind, "recovery");
  EXPECT_EQ(recovered[1].delivered, std::vector<std::string>{pager});
  const auto runs = runs_of(pager_runs);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_THAT(runs[1], ::testing::Contains("--alert-critical-group-count"));
  EXPECT_EQ(comparable(runs[1]), comparable([&] {
              auto zeroed = runs[0];
              for (std::size_t i = 0; i + 1 < zeroed.size(); ++i) {
                if (zeroed[i].ends_with("-count")) {
                  zeroed[i + 1] = "0";
                }
              }
              return zeroed;
            }()));
  EXPECT_EQ(stop(*child).code(), 0);
}

}  // namespace
}  // namespace zanvil::alerts
