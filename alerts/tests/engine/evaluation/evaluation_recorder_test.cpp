/*
 * Checks how an evaluation outcome becomes a stored record and how recording it changes the alert.
 * build_new_alert_evaluation_common() needs no store. From the definition, example groups, totals,
 * time and optional error it derives the window, query, example-group JSON, counts and error.
 * record_evaluation() writes the record through the EvaluationStore and updates the alert's
 * last_evaluated, consecutive_failures and scheduling_scale_factor. The fixture reads those
 * columns back with plain SQL.
 */
#include "alerts/src/engine/evaluation/evaluation_recorder.hpp"

#include <string>

#include "alerts/src/store/alert.hpp"
#include "alerts/tests/engine/evaluation/evaluation_test_bed.hpp"
#include "alerts/tests/store/test_store.hpp"
#include "service/src/database/database_errors.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

namespace zanvil::alerts {
namespace {

// Alert "a1" with a grouping query; only the query period changes between tests.
MaterializedAlert definition(double query_period) {
  return {.universe = "u",
          .project = "p",
          .id = "a1",
          .configuration = {.name = "n",
                            .enabled = true,
                            .query = R"({"group": ["error.type"]})",
                            .query_period = query_period,
                            .min_notification_interval = 60,
                            .mute_until = 0,
                            .triggers = {},
                            .targets = {}}};
}

// At 100.7 with a 60 s period, 100.7 floors to 100 and 100 - 60 gives the window [40, 100], while
// evaluated_at keeps the fraction. The totals' group count of 4 has no field in the record.
TEST(BuildNewAlertEvaluationCommon, ASuccessKeepsTheWindowTheStoredQueryAndTheCounts) {
  const MaterializedAlert alert = definition(60);
  const EvaluatedGroup group{.key = "SIGSEGV", .triggers = {}};
  const Totals totals{.groups = 4,
                      .warning_groups = 1,
                      .critical_groups = 2,
                      .warning_triggers = 3,
                      .critical_triggers = 4};
  const auto record =
      build_new_alert_evaluation_common("a1", &alert, {&group, 1}, totals, 100.7, std::nullopt);
  EXPECT_EQ(record,
            (store::NewAlertEvaluation{.alert_id = "a1",
                                       .evaluated_at = 100.7,
                                       .evaluation_start = 40,
                                       .evaluation_end = 100,
                                       .query = R"({"group": ["error.type"]})",
                                       .example_groups = R"([{"key":"SIGSEGV","triggers":[]}])",
                                       .error = std::nullopt,
                                       .warning_trigger_count = 3,
                                       .critical_trigger_count = 4,
                                       .warning_group_count = 1,
                                       .critical_group_count = 2}));
}

// Without a definition the window collapses to evaluated_at and the query is null. example_groups
// is an empty JSON array, and the counts keep their defaults.
TEST(BuildNewAlertEvaluationCommon, AFailureWithoutADefinitionHasNoWindowNoQueryAndNoCounts) {
  const auto record =
      build_new_alert_evaluation_common("a1", nullptr, {}, std::nullopt, 500.5, "alert not found");
  EXPECT_EQ(record, (store::NewAlertEvaluation{.alert_id = "a1",
                                               .evaluated_at = 500.5,
                                               .evaluation_start = 500.5,
                                               .evaluation_end = 500.5,
                                               .query = std::nullopt,
                                               .example_groups = "[]",
                                               .error = "alert not found"}));
}

// 1000 - 3600 gives a negative start, so the window falls back to evaluated_at, but the stored
// query is still kept.
TEST(BuildNewAlertEvaluationCommon, AWindowBeforeTheEpochIsRecordedAsAFailureWithoutWindow) {
  const MaterializedAlert alert = definition(3600);
  const auto failed = build_new_alert_evaluation_common(
      "a1", &alert, {}, std::nullopt, 1000, "invalid format for Got a negative start: -2600");
  EXPECT_EQ(failed.evaluation_start, 1000);
  EXPECT_EQ(failed.evaluation_end, 1000);
  EXPECT_EQ(failed.query, alert.configuration.query);
  EXPECT_EQ(failed.error, "invalid format for Got a negative start: -2600");
  // Without an error of its own the window's error is recorded, never a success.
  const auto unexplained =
      build_new_alert_evaluation_common("a1", &alert, {}, Totals{}, 1000, std::nullopt);
  EXPECT_EQ(unexplained.error, "invalid format for Got a negative start: -2600");
}

class RecordEvaluationTest : public ::testing::Test {
 protected:
  // conn_ is declared after store_, so the store exists before the connection is taken from it.
  // Each test starts with one project holding one alert.
  RecordEvaluationTest() : conn_(store_.conn()) {
    alert_id_ = store::test::add_alert(*conn_, store::test::add_project(*conn_));
  }

  test::AlertState state() {
    SQLite::Statement query(*conn_,
                            "SELECT last_evaluated, consecutive_failures, scheduling_scale_factor "
                            "FROM alerts WHERE id = ?");
    query.bind(1, alert_id_);
    EXPECT_TRUE(query.executeStep());
    return {query.getColumn(0).getDouble(), query.getColumn(1).getInt64(),
            query.getColumn(2).getDouble()};
  }

  // A record for the fixture's alert at time 1000; setting an error makes it a failure.
  store::NewAlertEvaluation evaluation(std::optional<std::string> error) const {
    auto record = store::test::new_evaluation(alert_id_, 1000);
    record.error = std::move(error);
    return record;
  }

  const store::EvaluationStore& evaluations() const { return *store_.store().evaluations(); }

  store::test::TestStore store_;
  zv::service::PooledConnection conn_;
  std::string alert_id_;
};

// Three failures count 1, 2, 3, a success resets the count to 0, and the next failure starts again
// at 1. last_evaluated takes the final time passed to record_evaluation, not the record's 1000.
TEST_F(RecordEvaluationTest, FailuresCountUpAndASuccessResetsThem) {
  const struct {
    bool failed;
    double final_time;
    std::int64_t failures;
  } steps[] = {{true, 10, 1}, {true, 20, 2}, {true, 30.5, 3}, {false, 40, 0}, {true, 50, 1}};
  std::vector<std::string> uuids;
  for (const auto& step : steps) {
    const auto recorded = record_evaluation(
        evaluations(), evaluation(step.failed ? std::optional<std::string>("e") : std::nullopt),
        step.final_time);
    ASSERT_TRUE(recorded) << recorded.error().debug();
    uuids.push_back(*recorded);
    const test::AlertState now = state();
    EXPECT_EQ(now.last_evaluated, step.final_time);
    EXPECT_EQ(now.consecutive_failures, step.failures);
    // The factor of the next due time is drawn anew with every evaluation.
    EXPECT_GE(now.scheduling_scale_factor, 0.25);
    EXPECT_LE(now.scheduling_scale_factor, 0.75);
  }
  // Rows come back in insertion order with the uuids record_evaluation returned, and the error is
  // null exactly for the success.
  SQLite::Statement rows(*conn_, "SELECT uuid, error FROM alert_evaluations ORDER BY id");
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    ASSERT_TRUE(rows.executeStep());
    EXPECT_EQ(rows.getColumn(0).getString(), uuids[i]);
    EXPECT_EQ(rows.getColumn(1).isNull(), !steps[i].failed);
  }
  EXPECT_FALSE(rows.executeStep());
}

// An unknown alert id fails with RecordNotFound and adds no evaluation row. The existing alert's
// failure count stays at 0.
TEST_F(RecordEvaluationTest, AMissingAlertIsRecordNotFoundAndWritesNothing) {
  auto record = evaluation("e");
  record.alert_id = "gone";
  const auto recorded = record_evaluation(evaluations(), record, 10);
  ASSERT_FALSE(recorded);
  EXPECT_NE(recorded.error().find<zv::service::RecordNotFound>(), nullptr);
  EXPECT_EQ(store::test::count_rows(*conn_, "alert_evaluations"), 0);
  EXPECT_EQ(state().consecutive_failures, 0);
}

}  // namespace
}  // namespace zanvil::alerts
