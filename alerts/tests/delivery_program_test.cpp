// Runs the built zanvil-alerts executable with the substitute query server and a real workflow
// command: alerts turn into notifications that are delivered, also across hard kills.

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "alerts/tests/delivery_program_harness.hpp"
#include "alerts/tests/program_harness.hpp"
#include "testsupport/src/curl_client.hpp"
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
using ::testing::HasSubstr;

// Evaluates every alert about once a second.
constexpr std::string_view kFastConfig = R"({"locations_allowed": ["^127\\.0\\.0\\.1$"],
    "evaluation": {"scheduler": {"jitter_multiplier": 0, "max_evaluation_interval": "2s"}}})";

// DeliveryCounts: the delivery rows of the store, as one reader sees them at once.
struct DeliveryCounts {
  std::int64_t notifications = 0;
  std::int64_t complete_notifications = 0;
  std::int64_t pending_rows = 0;
  std::int64_t completed_rows = 0;
  std::int64_t completed_with_error = 0;
  // (notification, alert target) pairs without exactly one pending or completed row.
  std::int64_t broken_pairs = 0;
};

std::int64_t count(SQLite::Database& db, const std::string& sql) {
  SQLite::Statement query(db, sql);
  query.executeStep();
  return query.getColumn(0).getInt64();
}

// The pairs a notification must have rows for: every target of its alert, and of a recovery
// only those that opted in.
constexpr std::string_view kBrokenPairs = R"(
  SELECT count(*) FROM (
    SELECT n.id, t.target_id,
      (SELECT count(*) FROM pending_notification_targets p
        WHERE p.notification_id = n.id AND p.target_id = t.target_id) +
      (SELECT count(*) FROM completed_notification_targets c
        WHERE c.notification_id = n.id AND c.target_id = t.target_id) AS rows
    FROM notifications n
    JOIN alert_evaluations e ON e.uuid = n.alert_evaluation_id
    JOIN alert_targets t ON t.alert_id = e.alert_id
    JOIN targets ON targets.id = t.target_id
    WHERE n.kind = 'trigger' OR targets.notify_on_recovery)
  WHERE rows != 1)";

std::optional<DeliveryCounts> read_counts(const fs::path& db_path) {
  try {
    SQLite::Database db(db_path.string(), SQLite::OPEN_READONLY);
    db.setBusyTimeout(5000);
    SQLite::Transaction snapshot(db);  // one consistent view of the four tables
    DeliveryCounts counts;
    counts.notifications = count(db, "SELECT count(*) FROM notifications");
    counts.complete_notifications =
        count(db, "SELECT count(*) FROM notifications WHERE state = 'complete'");
    counts.pending_rows = count(db, "SELECT count(*) FROM pending_notification_targets");
    counts.completed_rows = count(db, "SELECT count(*) FROM completed_notification_targets");
    counts.completed_with_error = count(
        db, "SELECT count(*) FROM completed_notification_targets WHERE error_message IS NOT NULL");
    counts.broken_pairs = count(db, std::string(kBrokenPairs));
    return counts;
  } catch (const SQLite::Exception&) {
    return std::nullopt;  // not created yet
  }
}

// A watcher of project "backend" that runs `script`.
std::string watcher(std::string_view name, const fs::path& script) {
  return test::workflow_watchers({{std::string(name), script}});
}

class ProgramDelivery : public test::DeliveryProgram {
 protected:
  // Waits until `wanted` holds for the store's counts; the last counts read.
  std::optional<DeliveryCounts> wait_for_counts(
      const std::function<bool(const DeliveryCounts&)>& wanted, std::chrono::milliseconds limit) {
    std::optional<DeliveryCounts> last;
    zv::testing::wait_until(
        [&] {
          last = read_counts(db_path());
          return last && wanted(*last);
        },
        limit);
    return last;
  }
};

TEST_F(ProgramDelivery, ATriggeredAlertRunsTheWorkflowAndItsNotificationCompletes) {
  const fs::path runs = dir_ / "runs.txt";
  const fs::path script = write_script(
      "workflow.sh", fmt::format(R"(printf '%s\n' "$*" >> "{}"; exit 0)", runs.string()));
  EndToEndQueryServer ombrexd(dir_ / "descriptor.json", 0, watcher("ops-workflow", script));
  ombrexd.add_crashes("SIGSEGV", 150);
  auto child = start_serving(kFastConfig);
  ASSERT_TRUE(wait_for_log("Pending notification thread starting"));
  ombrexd.shake_hands();
  const std::string target = create_target(ombrexd.url(), "ops-workflow");
  const std::string alert = create_alert(ombrexd.url(), "crash spike", {target});
  ASSERT_FALSE(alert.empty());

  const auto counts = wait_for_counts(
      [](const DeliveryCounts& c) { return c.notifications == 1 && c.complete_notifications == 1; },
      30s);
  ASSERT_TRUE(counts) << stderr_text();
  EXPECT_EQ(counts->complete_notifications, 1) << stderr_text();
  EXPECT_EQ(counts->completed_rows, 1);
  EXPECT_EQ(counts->completed_with_error, 0);
  EXPECT_EQ(counts->pending_rows, 0);
  const std::string ran = zv::testing::read_file(runs);
  EXPECT_THAT(ran, HasSubstr("--universe demo --project backend --watcher-name ops-workflow"));
  EXPECT_THAT(ran, HasSubstr("--alert-name crash spike --alert-critical-group-count 1"));
  EXPECT_THAT(ran, HasSubstr("/p/backend/settings/alerts?id=" + alert));
  EXPECT_EQ(stop(child).code(), 0);
}

TEST_F(ProgramDelivery, ATargetCanBeTriedOutWithoutStoringOrCountingAnything) {
  const fs::path runs = dir_ / "runs.txt";
  const fs::path succeeds = write_script(
      "succeeds.sh", fmt::format(R"(printf '%s\n' "$*" >> "{}"; exit 0)", runs.string()));
  const fs::path fails = write_script("fails.sh", "exit 3");
  const std::string watchers =
      nlohmann::json::array({nlohmann::json::parse(watcher("ok", succeeds))[0],
                             nlohmann::json::parse(watcher("broken", fails))[0]})
          .dump();
  EndToEndQueryServer ombrexd(dir_ / "descriptor.json", 0, watchers);
  auto child = start_serving(kFastConfig);
  ombrexd.shake_hands();
  const std::string working = create_target(ombrexd.url(), "ok");
  const std::string broken = create_target(ombrexd.url(), "broken");

  const auto tried = api("POST", "targets/" + working + "/test", ombrexd.url());
  EXPECT_EQ(tried.status, 200);
  EXPECT_EQ(tried.body, R"({"ok":true})");
  const std::string ran = zv::testing::read_file(runs);
  EXPECT_THAT(ran, HasSubstr("--watcher-name ok"));
  EXPECT_THAT(ran, HasSubstr("--alert-name Test notification --alert-critical-group-count 1 "
                             "--alert-warning-group-count 0 --alert-critical-trigger-count 1 "
                             "--alert-warning-trigger-count 0"));

  const auto failed = api("POST", "targets/" + broken + "/test", ombrexd.url());
  EXPECT_EQ(failed.status, 200);
  EXPECT_EQ(failed.body,
            R"j({"ok":false,"error":"Workflow process exited abnormally. Exit code: Some(3)"})j");

  EXPECT_EQ(api("POST", "targets/no-such-target/test", ombrexd.url()).status, 404);
  const auto stranger = zv::testing::curl(
      {.url = fmt::format(
           "http://127.0.0.1:{}/api/alerts/targets/{}/test?universe=demo&project=backend", port_,
           working),
       .method = "POST",
       .headers = {"X-Ombrex-Token: unknown-token", "X-Ombrex-Location: " + ombrexd.url()}});
  EXPECT_EQ(stranger.status, 401);
  EXPECT_EQ(zv::testing::read_file(runs), ran);  // the stranger ran nothing
  const auto counts = read_counts(db_path());
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->notifications, 0);
  EXPECT_EQ(counts->completed_rows, 0);
  EXPECT_EQ(counts->pending_rows, 0);
  EXPECT_EQ(stop(child).code(), 0);
}

// Kills the service at random moments while notifications are being delivered and starts it
// again on the same data: no notification is ever half there, no delivery row is lost, and
// delivery resumes until everything is complete. A workflow may run twice for one row (its run
// ended but the outcome was not recorded before the kill), which is allowed.
TEST_F(ProgramDelivery, SurvivesHardKillsDuringDeliveryWithoutLosingOrDoublingRows) {
  const fs::path script = write_script("workflow.sh", "sleep 0.3; exit 0");
  EndToEndQueryServer ombrexd(dir_ / "descriptor.json", 0, watcher("ops-workflow", script));
  ombrexd.add_crashes("SIGSEGV", 150);
  // Dropping the child kills it, also when an assertion ends the test early.
  std::optional<test::ph::ChildProcess> child(start_serving(kFastConfig));
  ombrexd.shake_hands();
  std::vector<std::string> targets;
  for (int i = 0; i < 3; ++i) {
    targets.push_back(create_target(ombrexd.url(), "ops-workflow"));
  }
  constexpr int kAlerts = 4;
  for (int i = 0; i < kAlerts; ++i) {
    ASSERT_FALSE(create_alert(ombrexd.url(), fmt::format("alert {}", i), targets).empty());
  }
  const auto expected_rows = static_cast<std::int64_t>(kAlerts * targets.size());

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE(fmt::format("seed {}", seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pause_ms(0, 1500);
  const auto deadline = std::chrono::steady_clock::now() + 45s;
  int kills = 0;
  int kills_during_delivery = 0;  // with delivery rows still pending
  bool running = true;
  while (kills < 8 && std::chrono::steady_clock::now() < deadline) {
    // Each run is killed at a random moment after its first delivery attempt began.
    ASSERT_TRUE(wait_for_log("Dispatching notification for target")) << stderr_text();
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));
    EXPECT_EQ(stop(*child, SIGKILL).signal(), SIGKILL);
    ++kills;
    const auto counts = read_counts(db_path());
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->broken_pairs, 0) << "after kill " << kills;
    EXPECT_EQ(counts->completed_with_error, 0);
    EXPECT_LE(counts->notifications, kAlerts);
    if (counts->pending_rows == 0) {
      running = false;
      break;  // everything delivered: no delivery left to interrupt
    }
    ++kills_during_delivery;
    child.reset();
    child.emplace(start_serving(kFastConfig));
    ombrexd.shake_hands();
  }
  RecordProperty("kills", kills);
  RecordProperty("kills_during_delivery", kills_during_delivery);
  EXPECT_GT(kills_during_delivery, 0);
  if (!running) {
    // Started once more: the notifications still complete after the last kill.
    child.reset();
    child.emplace(start_serving(kFastConfig));
    ombrexd.shake_hands();
  }

  const auto done = wait_for_counts(
      [&](const DeliveryCounts& c) {
        return c.notifications == kAlerts && c.complete_notifications == kAlerts &&
               c.completed_rows == expected_rows;
      },
      60s);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->notifications, kAlerts) << stderr_text();
  EXPECT_EQ(done->complete_notifications, kAlerts);
  EXPECT_EQ(done->completed_rows, expected_rows);
  EXPECT_EQ(done->pending_rows, 0);
  EXPECT_EQ(done->completed_with_error, 0);
  EXPECT_EQ(done->broken_pairs, 0);
  EXPECT_EQ(stop(*child).code(), 0);
}

}  // namespace
}  // namespace zanvil::alerts
