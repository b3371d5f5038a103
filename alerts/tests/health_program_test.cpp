// The health route of the running program: which loops it watches, and how a loop that stops
// passing shows.

#include <chrono>
#include <optional>
#include <string>

#include "alerts/tests/program_harness.hpp"
#include "testsupport/src/curl_client.hpp"
#include "testsupport/src/wait_until.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Transaction.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zanvil::alerts {
namespace {

using namespace std::chrono_literals;

// HealthAnswer: one answer of the health route.
struct HealthAnswer {
  long status = 0;
  nlohmann::json body;
};

class ProgramHealth : public test::Program {
 protected:
  HealthAnswer get_health() {
    const auto answer =
        zv::testing::curl({.url = fmt::format("http://127.0.0.1:{}/api/alerts/health", port_)});
    return {answer.status, nlohmann::json::parse(answer.body, nullptr, false)};
  }

  // Waits until the health route answers `status` and its body satisfies `wanted`; returns the
  // last answer.
  HealthAnswer wait_for_health(long status,
                               const std::function<bool(const nlohmann::json&)>& wanted,
                               std::chrono::seconds timeout) {
    HealthAnswer last;
    const bool reached = zv::testing::wait_until(
        [&] {
          last = get_health();
          return last.status == status && last.body.is_object() && wanted(last.body);
        },
        timeout);
    EXPECT_TRUE(reached) << "health stayed " << last.status << " " << last.body.dump() << "\n"
                         << stderr_text();
    return last;
  }

  static bool has_passed(const nlohmann::json& body, const std::string& loop) {
    return body["loops"].contains(loop) && body["loops"][loop]["last_pass"].is_number();
  }
};

TEST_F(ProgramHealth, WatchesEachRunningLoopAndLeavesADisabledRetentionOut) {
  auto child = start_serving(R"({"retention": {"enabled": false}})");
  const HealthAnswer answer = wait_for_health(
      200,
      [](const nlohmann::json& body) {
        return has_passed(body, "alert_evaluation") && has_passed(body, "notification_delivery") &&
               has_passed(body, "notification_promotion");
      },
      30s);
  EXPECT_EQ(answer.body["healthy"], true);
  EXPECT_EQ(answer.body["failing"], nlohmann::json::array());
  EXPECT_FALSE(answer.body["loops"].contains("retention")) << answer.body.dump();
  EXPECT_EQ(answer.body["loops"]["alert_evaluation"]["limit_seconds"], 60);
  EXPECT_EQ(answer.body["loops"]["alert_evaluation"]["backlog"], 0);
  EXPECT_EQ(answer.body["loops"]["notification_delivery"]["backlog"], 0);
  EXPECT_EQ(answer.body["loops"]["notification_promotion"]["limit_seconds"], 120);

  // The gauges beside the counters: typed as gauges, and a loop that never runs has no sample.
  const std::string metrics = get_metrics();
  for (const char* line : {"# TYPE zanvil_alerts_alert_evaluation_loop_due_alerts gauge\n",
                           "# TYPE zanvil_alerts_alert_evaluation_loop_overdue_seconds gauge\n",
                           "# TYPE zanvil_alerts_pending_notification_loop_pending_deliveries "
                           "gauge\n",
                           "# TYPE zanvil_alerts_notification_promotion_loop_seconds_since_last_"
                           "pass gauge\n"}) {
    EXPECT_NE(metrics.find(line), std::string::npos) << line << metrics;
  }
  EXPECT_EQ(metrics.find("zanvil_alerts_retention_loop"), std::string::npos) << metrics;
  EXPECT_NE(stderr_text().find("Open-file limit: soft "), std::string::npos) << stderr_text();
  EXPECT_EQ(stop(child).code(), 0);
}

// Retention is the loop whose limit the configuration sets, so a short one lets a stalled pass
// show within seconds: the test holds the database's write lock, which retention's deletion
// waits for, while the loops that only read keep passing.
TEST_F(ProgramHealth, ALoopThatStopsPassingTurnsHealthUnavailableAndNamesIt) {
  auto child =
      start_serving(R"({"retention": {"loop_interval": "1s", "loop_interval_jitter": "0s"}})");
  const auto retention_passed = [](const nlohmann::json& body) {
    return has_passed(body, "retention");
  };
  // Its first pass comes 30 to 45 s after start-up; until then it is not judged.
  const HealthAnswer before = get_health();
  EXPECT_EQ(before.status, 200) << before.body.dump();
  wait_for_health(200, retention_passed, 60s);

  SQLite::Database db((data_root() / "alerts.db").string(), SQLite::OPEN_READWRITE);
  {
    SQLite::Transaction writer(db, SQLite::TransactionBehavior::IMMEDIATE);
    const HealthAnswer stalled = wait_for_health(
        503,
        [](const nlohmann::json& body) {
          return body["failing"] == nlohmann::json::array({"retention"});
        },
        30s);
    EXPECT_EQ(stalled.body["healthy"], false);
    EXPECT_EQ(stalled.body["loops"]["retention"]["healthy"], false);
    EXPECT_GT(stalled.body["loops"]["retention"]["seconds_since_last_pass"].get<double>(), 2);
    EXPECT_EQ(stalled.body["loops"]["alert_evaluation"]["healthy"], true);
  }  // rolled back: the lock is released and the waiting pass completes

  wait_for_health(
      200, [](const nlohmann::json& body) { return body["loops"]["retention"]["healthy"] == true; },
      30s);
  EXPECT_EQ(stop(child).code(), 0);
}

}  // namespace
}  // namespace zanvil::alerts
