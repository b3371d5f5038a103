/*
 * Tests how an alert evaluation becomes a stored record and how an alert's scheduling state
 * changes after each run. build_new_alert_evaluation_common derives the evaluation window from the
 * alert's query period and the evaluation time, then copies the query and the totals. It falls
 * back to a zero-width window at the evaluation time when there is no definition or the window
 * would start before the epoch. update_alert_state and refresh_scale_factor are checked against
 * rows read straight from a test SQLite store.
 */
#include "alerts/src/engine/evaluation_recorder.hpp"

#include <string>

#include "alerts/src/store/alert.hpp"
#include "alerts/src/store/store_record.hpp"
#include "alerts/tests/store/test_store.hpp"
#include "service/src/database/database_errors.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

namespace zanvil::alerts {
namespace {

// Only query_period varies; it sets how far before the evaluation time the window starts.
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

TEST(BuildNewAlertEvaluationCommon, ASuccessKeepsTheWindowTheStoredQueryAndTheCounts) {
  const MaterializedAlert alert = definition(60);
  const EvaluatedGroup group{.key = "SIGSEGV", .triggers = {}};
  const Totals totals{.groups = 4,
                      .warning_groups = 1,
                      .critical_groups = 2,
                      .warning_triggers = 3,
                      .critical_triggers = 4};
  // Evaluated at 100.7 with a 60-second period, the expected window ends at the whole second 100
  // and starts at 100 - 60 = 40.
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

TEST(BuildNewAlertEvaluationCommon, AFailureWithoutADefinitionHasNoWindowNoQueryAndNoCounts) {
  // Without a definition there is no period, so both window ends equal the evaluation time and the
  // query is absent.
  const auto record =
      build_new_alert_evaluation_common("a1", nullptr, {}, std::nullopt, 500.5, "alert not found");
  // The counts stay at their defaults in the expected record, since no totals were given.
  EXPECT_EQ(record, (store::NewAlertEvaluation{.alert_id = "a1",
                                               .evaluated_at = 500.5,
                                               .evaluation_start = 500.5,
                                               .evaluation_end = 500.5,
                                               .query = std::nullopt,
                                               .example_groups = "[]",
                                               .error = "alert not found"}));
}

TEST(BuildNewAlertEvaluationCommon, AWindowBeforeTheEpochIsRecordedAsAFailureWithoutWindow) {
  const MaterializedAlert alert = definition(3600);
  // A 3600-second period before time 1000 would start at -2600, so the window collapses to the
  // evaluation time while the query is still recorded.
  const auto failed = build_new_alert_evaluation_common(
      "a1", &alert, {}, std::nullopt, 1000, "invalid format for Got a negative start: -2600");
  EXPECT_EQ(failed.evaluation_start, 1000);
  EXPECT_EQ(failed.evaluation_end, 1000);
  EXPECT_EQ(failed.query, alert.configuration.query);
  EXPECT_EQ(failed.error, "invalid format for Got a negative start: -2600");
  // Without an error of its own the window's error is recorded, never a success.
  const auto unexplained =
      build_new_alert_evaluation_common("a1", &alert, {}, Totals{}, 1000, std::nullopt);
  // The message names the negative start computed from the definition, even though no error was
  // passed in.
  EXPECT_EQ(unexplained.error, "invalid format for Got a negative start: -2600");
}

class AlertStateTest : public ::testing::Test {
 protected:
  // conn_ is taken from store_ in the initializer, so store_ must stay declared before conn_; the
  // fixture then adds one project and one alert.
  AlertStateTest() : conn_(store_.conn()) {
    alert_id_ = store::test::add_alert(*conn_, store::test::add_project(*conn_));
  }

  // Reads the two columns update_alert_state writes for the fixture's alert; a missing row fails
  // the test through EXPECT_TRUE.
  std::pair<double, std::int64_t> state() {
    SQLite::Statement query(*conn_,
                            "SELECT last_evaluated, consecutive_failures FROM alerts WHERE id = ?");
    query.bind(1, alert_id_);
    EXPECT_TRUE(query.executeStep());
    return {query.getColumn(0).getDouble(), query.getColumn(1).getInt64()};
  }

  store::test::TestStore store_;
  zv::service::PooledConnection conn_;
  std::string alert_id_;
};

TEST_F(AlertStateTest, FailuresCountUpAndASuccessResetsThem) {
  const struct {
    bool failed;
    double final_time;
    std::int64_t failures;
  } steps[] = {{true, 10, 1}, {true, 20, 2}, {true, 30.5, 3}, {false, 40, 0}, {true, 50, 1}};
  for (const auto& step : steps) {
    const auto updated = update_alert_state(*conn_, alert_id_, step.failed, step.final_time);
    ASSERT_TRUE(updated) << updated.error().debug();
    EXPECT_EQ(state(), std::make_pair(step.final_time, step.failures));
  }
}

TEST_F(AlertStateTest, AMissingAlertIsRecordNotFoundAndChangesNothing) {
  const auto updated = update_alert_state(*conn_, "gone", true, 10);
  ASSERT_FALSE(updated);
  // The error is found by type somewhere in its chain, and the fixture's own alert keeps zero
  // failures.
  EXPECT_NE(updated.error().find<zv::service::RecordNotFound>(), nullptr);
  EXPECT_EQ(state().second, 0);
  // Refreshing the scale factor of an absent alert still reports success.
  EXPECT_TRUE(refresh_scale_factor(*conn_, "gone"));
}

TEST_F(AlertStateTest, TheScaleFactorIsDrawnAnewWithinItsRange) {
  // Twenty draws check that the stored factor lies between 0.25 and 0.75 inclusive each time.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(refresh_scale_factor(*conn_, alert_id_));
    SQLite::Statement query(*conn_, "SELECT scheduling_scale_factor FROM alerts WHERE id = ?");
    query.bind(1, alert_id_);
    ASSERT_TRUE(query.executeStep());
    const double factor = query.getColumn(0).getDouble();
    EXPECT_GE(factor, 0.25);
    EXPECT_LE(factor, 0.75);
  }
}

}  // namespace
}  // namespace zanvil::alerts
