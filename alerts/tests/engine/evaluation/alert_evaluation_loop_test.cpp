/*
 * Exercises alert evaluation end to end against an EvaluationTestBed whose fake query server,
 * store and recording provisioner are inspected after each run. `evaluate_one_alert` is driven
 * directly, as a worker would drive it: the alert id must first be in an in-flight set, and the
 * evaluation must remove it. `evaluation_loop_iter` is driven with a real scheduler, worker pool
 * and shared in-flight set to show how work is handed out across passes. The metrics are
 * process-wide counters, so the tests compare before and after values rather than absolute ones.
 */
#include "alerts/src/engine/evaluation/alert_evaluation_loop.hpp"

#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <thread>

#include "alerts/src/engine/evaluation/alert_evaluation_metrics.hpp"
#include "alerts/tests/engine/evaluation/evaluation_test_bed.hpp"
#include "alerts/tests/store/test_store.hpp"
#include "circonus/src/registered_metric.hpp"
#include "testsupport/src/loopback_listener.hpp"
#include "testsupport/src/recording_http_server.hpp"
#include "utils/src/time_helpers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zanvil::alerts {
namespace {

using namespace std::chrono_literals;
using test::EvaluationTestBed;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using zv::fake_ombrexd::FailureMode;
using zv::fake_ombrexd::FaultSettings;

// Waits up to `limit` for `condition`.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
  // A steady clock is used so that a change to wall time during the wait cannot stretch or cut the
  // limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    // The condition is polled every 10ms, so a success is seen at most about one poll late.
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A moment just after the records added so far, so that they fall into the window.
double just_now() {
  // Flooring and adding 2 puts the window's end just after every record stamped so far: a reading
  // of 1000.7 gives 1002, and records stamped around 1000.7 lie inside [1002 - 3600, 1002].
  return std::floor(zv::utils::get_time()) + 2;
}

class EvaluateOneAlert : public ::testing::Test {
 protected:
  // Evaluates the alert as a worker does and checks that it left the in-flight set.
  void evaluate(const std::string& alert_id, double now, const EvaluationContext& context) {
    // A fresh set per call, holding only this alert, mirrors the state a scheduler leaves before a
    // worker starts.
    InFlightSet in_flight;
    in_flight.add_all(std::vector<std::string>{alert_id});
    evaluate_one_alert(context, alert_id, in_flight, now);
    EXPECT_FALSE(in_flight.contains(alert_id));
  }
  // The default `now` is taken at call time, so records added between two calls still fall inside
  // the second window.
  void evaluate(const std::string& alert_id, double now = just_now()) {
    evaluate(alert_id, now, bed_.context());
  }

  // Each test gets its own bed, so rows, provisioner calls and faults never carry over between
  // tests.
  EvaluationTestBed bed_;
};

TEST_F(EvaluateOneAlert, ASuccessIsRecordedWithItsWindowCountsAndExampleGroups) {
  bed_.log_in();
  const std::string id = bed_.add_alert();
  // The counts 150, 20 and 3 place one group at each level, as the summary below asserts:
  // Critical, Warning and Untriggered.
  bed_.add_records("u", "SIGSEGV", 150);
  bed_.add_records("u", "OutOfMemoryError", 20);
  bed_.add_records("u", "Abort", 3);
  const double before = zv::utils::get_time();
  const double now = just_now();
  evaluate(id, now);

  const auto rows = bed_.evaluations(id);
  ASSERT_EQ(rows.size(), 1u);
  const store::AlertEvaluation& row = rows[0];
  EXPECT_EQ(row.error, std::nullopt);
  EXPECT_EQ(row.evaluated_at, now);
  EXPECT_EQ(row.evaluation_start, now - 3600);
  EXPECT_EQ(row.evaluation_end, now);
  EXPECT_EQ(row.query, std::string(test::kCountPerErrorType));
  // Exactly one trigger and one group fire at each level; the untriggered Abort group adds to
  // neither count.
  EXPECT_EQ(row.warning_trigger_count, 1);
  EXPECT_EQ(row.critical_trigger_count, 1);
  EXPECT_EQ(row.warning_group_count, 1);
  EXPECT_EQ(row.critical_group_count, 1);
  const auto examples = nlohmann::json::parse(row.example_groups);
  std::vector<std::string> summary;
  for (const auto& group : examples) {
    summary.push_back(fmt::format("{} {} {}", group["key"].get<std::string>(),
                                  group["triggers"][0]["value"].dump(),
                                  group["triggers"][0]["level"].get<std::string>()));
  }
  // Only the first trigger of each group is summarised, and the groups are expected in descending
  // order of their counts.
  EXPECT_THAT(summary, ElementsAre("SIGSEGV 150.0 Critical", "OutOfMemoryError 20.0 Warning",
                                   "Abort 3.0 Untriggered"));

  const test::AlertState state = bed_.alert_state(id);
  EXPECT_EQ(state.consecutive_failures, 0);
  EXPECT_GE(state.last_evaluated, before);  // the time the evaluation ended, not the pass's
  // Only bounds are checked here; the exact factor is not fixed by this test.
  EXPECT_GE(state.scheduling_scale_factor, 0.25);
  EXPECT_LE(state.scheduling_scale_factor, 0.75);

  // A triggered evaluation is handed over once, and the row's uuid is passed along as the
  // evaluation id, so the provisioner can refer back to the stored row.
  const auto calls = bed_.provisioner()->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].alert_id, id);
  EXPECT_EQ(calls[0].evaluation_id, row.uuid);
  EXPECT_EQ(calls[0].alert_name, "crash spike");
  EXPECT_TRUE(bed_.provisioner()->recovery_calls().empty());
}

// The context's clock is read once per evaluation, when it ends: that reading is the alert's
// last_evaluated; the row keeps the pass's time.
TEST_F(EvaluateOneAlert, TheEndIsStampedWithTheContextsClock) {
  bed_.log_in();
  const std::string id = bed_.add_alert();
  EvaluationContext context = bed_.context();
  int readings = 0;
  // The stub counts its readings, so a second read of the clock anywhere in the evaluation would
  // fail the check below.
  context.clock = [&] {
    ++readings;
    return 1'800'000'000.25;
  };
  const double now = just_now();
  evaluate(id, now, context);
  EXPECT_EQ(readings, 1);
  // last_evaluated takes the stubbed reading, not `now`.
  EXPECT_EQ(bed_.alert_state(id).last_evaluated, 1'800'000'000.25);
  const auto rows = bed_.evaluations(id);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].evaluated_at, now);
}

TEST_F(EvaluateOneAlert, AnEvaluationWithoutTriggeredGroupsIsHandedOverForRecoveryOnly) {
  bed_.log_in();
  const std::string id = bed_.add_alert();
  // With no records the query answers with no groups, which is stored as the empty array "[]".
  evaluate(id);  // no records at all
  bed_.add_records("u", "Abort", 3);
  evaluate(id);

  const auto rows = bed_.evaluations(id);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].example_groups, "[]");
  EXPECT_THAT(rows[1].example_groups, HasSubstr(R"("level":"Untriggered")"));
  for (const auto& row : rows) {
    EXPECT_EQ(row.error, std::nullopt);
    EXPECT_EQ(row.warning_group_count + row.critical_group_count, 0);
  }
  // Neither evaluation triggered, so both go to recovery, each carrying its own row's uuid, and
  // none goes to the trigger path.
  EXPECT_TRUE(bed_.provisioner()->calls().empty());
  const auto recoveries = bed_.provisioner()->recovery_calls();
  ASSERT_EQ(recoveries.size(), 2u);
  EXPECT_EQ(recoveries[0].evaluation_id, rows[0].uuid);
  EXPECT_EQ(recoveries[1].evaluation_id, rows[1].uuid);
}

TEST_F(EvaluateOneAlert, AUniverseWithoutLoginFailsAndBacksOff) {
  // Without log_in the universe is not routed, so the evaluation fails before any query is sent.
  const std::string id = bed_.add_alert();
  const double now = just_now();
  evaluate(id, now);
  const auto rows = bed_.evaluations(id);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].error, "Universe u not found");
  EXPECT_EQ(rows[0].query, std::string(test::kCountPerErrorType));
  // The window, query and empty example groups are still stored, so a failed row keeps the alert's
  // definition.
  EXPECT_EQ(rows[0].evaluation_start, now - 3600);  // the definition was read: its window
  EXPECT_EQ(rows[0].example_groups, "[]");
  EXPECT_EQ(bed_.alert_state(id).consecutive_failures, 1);
  // No query reached the fake server, which shows the failure came before querying.
  EXPECT_EQ(bed_.ombrexd().state().stats.queries, 0u);
}

TEST_F(EvaluateOneAlert, QueryServerFailuresAreRecordedAndTheNextSuccessResetsTheCount) {
  bed_.log_in();
  const std::string id = bed_.add_alert();
  zv::testing::RecordingHttpServer garbage;
  garbage.set_reply({.status = 200, .body = "<html>not an answer</html>"});
  const std::string token = "ada-token";
  auto context = bed_.context();
  // A 500ms limit lets the "slow" case, delayed by 2s, end in a time-out instead of waiting for
  // the answer.
  context.query_timeout = 500ms;

  const struct {
    std::string name;
    std::function<void()> arrange;
    std::string error_prefix;
  } cases[] = {
      {"error object",
       [&] { bed_.set_faults({.failure_rate = 1, .failure_mode = FailureMode::ErrorObject}); },
       "crdb request failed: injected failure"},
      {"plain 500",
       [&] { bed_.set_faults({.failure_rate = 1, .failure_mode = FailureMode::Http500}); },
       "crdb request failed: internal server error\n"},
      {"slow", [&] { bed_.set_faults({.delay = 2s}); }, "query request failed: "},
      {"garbage", [&] { bed_.route_universe("u", garbage.url("/"), token); },
       "crdb request failed: <html>not an answer</html>"},
      {"not UTF-8",
       [&] {
         garbage.set_reply({.status = 200, .body = "{\"a\": \"\xff\"}"});
         bed_.route_universe("u", garbage.url("/"), token);
       },
       "invalid utf-8 sequence in the query answer at byte 7"},
      {"down",
       [&] {
         // Nothing listens on this port, so the request fails at connection time and gives the
         // generic query-request prefix.
         const auto port = zv::testing::unused_loopback_port();
         bed_.route_universe("u", fmt::format("http://127.0.0.1:{}/", port), token);
       },
       "query request failed: "},
  };
  // These counters are global and shared with the other tests, so each case checks an increase of
  // exactly one.
  auto& metrics = alert_evaluation_metrics();
  std::int64_t failures = 0;
  for (const auto& c : cases) {
    c.arrange();
    const auto failed_queries = metrics.failed_crdb_queries.get();
    const auto failed_evaluations = metrics.failed_evaluations.get();
    evaluate(id, just_now(), context);
    const auto rows = bed_.evaluations(id);
    ASSERT_FALSE(rows.empty());
    ASSERT_TRUE(rows.back().error) << c.name;
    EXPECT_THAT(*rows.back().error, StartsWith(c.error_prefix)) << c.name;
    EXPECT_EQ(rows.back().example_groups, "[]");
    // No success happens between the cases, so the failure count climbs by one per case: 1 through
    // 6.
    EXPECT_EQ(bed_.alert_state(id).consecutive_failures, ++failures) << c.name;
    EXPECT_EQ(metrics.failed_crdb_queries.get(), failed_queries + 1) << c.name;
    EXPECT_EQ(metrics.failed_evaluations.get(), failed_evaluations + 1) << c.name;
    // A failure says nothing about the groups: it is handed over neither way.
    EXPECT_TRUE(bed_.provisioner()->calls().empty()) << c.name;
    EXPECT_TRUE(bed_.provisioner()->recovery_calls().empty()) << c.name;
    // Clearing the faults and logging in again means each case's own arrangement is the only fault
    // in play.
    bed_.set_faults({});
    bed_.log_in();
  }
  // The third row comes from the "slow" case, whose 2s delay outlasts the 500ms limit.
  EXPECT_THAT(*bed_.evaluations(id)[2].error, HasSubstr("timed out"));
  // Only the "garbage" and "not UTF-8" cases route to this server, hence two requests.
  EXPECT_EQ(garbage.requests().size(), 2u);

  const auto successes = metrics.successful_crdb_queries.get();
  // A single success after six failures brings consecutive_failures back to 0.
  evaluate(id, just_now(), context);
  EXPECT_EQ(bed_.evaluations(id).back().error, std::nullopt);
  EXPECT_EQ(bed_.alert_state(id).consecutive_failures, 0);
  EXPECT_EQ(metrics.successful_crdb_queries.get(), successes + 1);
}

TEST_F(EvaluateOneAlert, AQueryIsGivenUpAfterSevenSeconds) {
  bed_.log_in();
  const std::string id = bed_.add_alert();
  // A 9s delay outlasts the default query limit, so the time bounds below show where the
  // evaluation was cut off.
  bed_.set_faults({.delay = 9s});
  const auto started = std::chrono::steady_clock::now();
  evaluate(id);
  const auto took = std::chrono::steady_clock::now() - started;
  const auto rows = bed_.evaluations(id);
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_TRUE(rows[0].error);
  EXPECT_THAT(*rows[0].error, StartsWith("query request failed: "));
  EXPECT_THAT(*rows[0].error, HasSubstr("timed out"));
  EXPECT_GE(took, 7s);
  EXPECT_LT(took, 9s);  // not the answer: the time-out ended the evaluation
}

TEST_F(EvaluateOneAlert, AWindowBeforeTheEpochIsRecordedAsAFailureAndBacksTheAlertOff) {
  bed_.log_in();
  // A query period of 1e10 seconds makes the window start, now - 1e10, negative.
  const std::string id = bed_.add_alert("u", 1e10);
  // Default scheduler options and a single worker are enough to hand out the one alert.
  auto scheduler = AlertScheduler::create({});
  ASSERT_TRUE(scheduler);
  auto pool = WorkerPool::create(1, "test");
  ASSERT_TRUE(pool);
  auto in_flight = std::make_shared<InFlightSet>();
  const auto unrecorded = alert_evaluation_metrics().unrecorded_errors.get();

  const double now = just_now();
  auto handed_out = alert_evaluation_loop::evaluation_loop_iter(
      bed_.context(), **pool, *scheduler, in_flight, in_flight->snapshot(), now);
  ASSERT_TRUE(handed_out && *handed_out);
  // The pass only hands the alert to the pool; waiting for the set to empty waits for the worker
  // to finish.
  ASSERT_TRUE(eventually([&] { return in_flight->size() == 0; }));

  const auto rows = bed_.evaluations(id);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].error, fmt::format("invalid format for Got a negative start: {}", now - 1e10));
  // The failed window collapses to [now, now] in the stored row.
  EXPECT_EQ(rows[0].evaluation_start, now);
  EXPECT_EQ(rows[0].evaluation_end, now);
  EXPECT_EQ(bed_.alert_state(id).consecutive_failures, 1);
  // The error was written to a row, so the counter for errors that could not be stored does not
  // move.
  EXPECT_EQ(alert_evaluation_metrics().unrecorded_errors.get(), unrecorded);
  EXPECT_EQ(bed_.ombrexd().state().stats.queries, 0u);
  // The failure moved last_evaluated: the next pass finds nothing due.
  handed_out = alert_evaluation_loop::evaluation_loop_iter(
      bed_.context(), **pool, *scheduler, in_flight, in_flight->snapshot(), just_now());
  ASSERT_TRUE(handed_out);
  // The pass succeeds (a value) but hands out nothing (false).
  EXPECT_FALSE(*handed_out);
}

TEST_F(EvaluateOneAlert, AnAlertDeletedBeforeItsTurnRecordsNothing) {
  bed_.log_in();
  const std::string id = bed_.add_alert();
  bed_.delete_alert(id);
  const auto unrecorded = alert_evaluation_metrics().unrecorded_errors.get();
  evaluate(id);
  auto conn = bed_.conn();
  EXPECT_EQ(store::test::count_rows(*conn, "alert_evaluations"), 0);
  // With the alert gone there is no row to write the evaluation into, so the outcome is counted as
  // an unrecorded error.
  EXPECT_EQ(alert_evaluation_metrics().unrecorded_errors.get(), unrecorded + 1);
}

TEST_F(EvaluateOneAlert, AnAlertDeletedWhileTheQueryServerIsAskedRecordsNothing) {
  bed_.log_in();
  const std::string id = bed_.add_alert();
  bed_.set_faults({.delay = 1s});
  auto evaluation = std::async(std::launch::async, [&] { evaluate(id); });
  // The deletion waits until the query has reached the server, so it lands mid-evaluation rather
  // than before it.
  ASSERT_TRUE(eventually([&] { return bed_.ombrexd().state().stats.queries == 1; }));
  bed_.delete_alert(id);
  evaluation.get();
  auto conn = bed_.conn();
  // The result that arrives after the deletion is dropped instead of being stored.
  EXPECT_EQ(store::test::count_rows(*conn, "alert_evaluations"), 0);
}

TEST_F(EvaluateOneAlert, NoDatabaseConnectionIsHeldWhileTheQueryServerIsAsked) {
  bed_.log_in();
  const std::string id = bed_.add_alert();
  bed_.set_faults({.delay = 1s});
  auto evaluation = std::async(std::launch::async, [&] { evaluate(id); });
  ASSERT_TRUE(eventually([&] { return bed_.ombrexd().state().stats.queries == 1; }));
  const auto pool = bed_.pool().current();
  ASSERT_NE(pool, nullptr);
  const auto status = pool->status();
  // open minus idle is the number of checked-out connections; it must be zero while the delayed
  // query is pending.
  EXPECT_EQ(status.open - status.idle, 0u) << "connections checked out during the query";
  evaluation.get();
  // The connection is taken back after the answer, and the row is stored.
  EXPECT_EQ(bed_.evaluations(id).size(), 1u);
}

TEST(EvaluationLoopIter, AlertsOfSeveralUniversesRunInParallelAndNoneTwiceAtOnce) {
  EvaluationTestBed bed({"u1", "u2", "u3", "u4"});
  bed.log_in();
  std::vector<std::string> ids;
  for (const std::string universe : {"u1", "u2", "u3", "u4"}) {
    ids.push_back(bed.add_alert(universe));
  }
  // The pass hands out only one alert per universe, so this second u1 alert waits for the next
  // pass.
  ids.push_back(bed.add_alert("u1"));  // a second alert of u1 waits for the next pass
  // Every alert is due at every pass: only the in-flight set keeps them from running twice.
  auto scheduler = AlertScheduler::create({.max_linear_backoff_iters = 0});
  ASSERT_TRUE(scheduler);
  auto pool = WorkerPool::create(alert_evaluation_loop::kWorkers, "test");
  ASSERT_TRUE(pool);
  auto in_flight = std::make_shared<InFlightSet>();
  // A 4s delay keeps every evaluation in flight across the three passes below.
  bed.set_faults({.delay = 4s});
  auto& metrics = alert_evaluation_metrics();
  const auto batches = metrics.scheduled_batches.get();
  const auto scheduled = metrics.scheduled_evaluations.get();

  // Each pass is given the in-flight snapshot taken at its own start.
  const auto pass = [&] {
    auto handed_out = alert_evaluation_loop::evaluation_loop_iter(
        bed.context(), **pool, *scheduler, in_flight, in_flight->snapshot(), just_now());
    EXPECT_TRUE(handed_out) << handed_out.error().debug();
    return handed_out.value_or(false);
  };
  ASSERT_TRUE(pass());
  EXPECT_EQ(in_flight->size(), 4u);  // one alert per universe
  // The four queries are at the query server together: one after the other, the second would
  // come only after the first one's delay.
  EXPECT_TRUE(eventually([&] { return bed.ombrexd().state().stats.queries == 4; }, 3500ms));
  EXPECT_TRUE(pass());  // the other alert of u1
  EXPECT_EQ(in_flight->size(), 5u);
  // All five alerts are still in the set, so the third pass hands out nothing.
  EXPECT_FALSE(pass());  // everything is in flight
  // Only the two passes that handed out work count as batches; between them they scheduled 5
  // evaluations.
  EXPECT_EQ(metrics.scheduled_batches.get(), batches + 2);
  EXPECT_EQ(metrics.scheduled_evaluations.get(), scheduled + 5);

  ASSERT_TRUE(eventually([&] { return in_flight->size() == 0; }));
  // Each alert was queried once in total, so no alert ran twice.
  EXPECT_EQ(bed.ombrexd().state().stats.queries, 5u);
  for (const std::string& id : ids) {
    const auto rows = bed.evaluations(id);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].error, std::nullopt);
  }
}

TEST(EvaluationLoopSpawn, APoolThatCannotBeBuiltStopsStartUp) {
  EvaluationTestBed bed;
  // Zero workers makes the pool fail to build, and spawn reports this as an initialization error.
  const auto spawned = alert_evaluation_loop::spawn(bed.context(), {}, {.workers = 0});
  ASSERT_FALSE(spawned);
  EXPECT_EQ(spawned.error().message(),
            "failed initialization: the worker pool for alert evaluation could not be started");
}

TEST(AlertEvaluationMetrics, TheGroupIsRegisteredWithItsSevenCountersThenItsGauges) {
  const auto records = zv::circonus::MetricsRegistrar::linked_records();
  const auto found =
      std::ranges::find(records, kAlertEvaluationMetricsKey, &zv::circonus::RegisteredMetric::key);
  ASSERT_NE(found, records.end());
  // The keys are read in the order to_json gives them and are expected to follow registration: the
  // seven counters first, then the three gauges.
  const auto counters = found->value.to_json();
  std::vector<std::string> keys;
  for (const auto& [key, value] : counters.items()) {
    keys.push_back(key);
  }
  EXPECT_THAT(
      keys,
      ElementsAre("scheduled_evaluations", "scheduled_batches", "successful_evaluations",
                  "failed_evaluations", "successful_crdb_queries", "failed_crdb_queries",
                  "unrecorded_errors", "overdue_seconds", "due_alerts", "seconds_since_last_pass"));
}

}  // namespace
}  // namespace zanvil::alerts
