/*
 * Checks how the evaluation store records alert evaluations and how the retention store deletes
 * them. Each test runs once against each of the two backends. The fixture creates an alert and
 * records evaluations through the store, then reads the stored columns back with plain SQL. Each
 * recorded evaluation also writes the alert's consecutive failure count, last evaluation time,
 * scale factor and next due time.
 */
#include "alerts/src/store/evaluation_store.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "alerts/src/store/alert_definition_store.hpp"
#include "alerts/src/store/retention_store.hpp"
#include "alerts/tests/store/store_backends.hpp"
#include "alerts/tests/store/test_store.hpp"
#include "service/src/database/database_errors.hpp"

#include <gtest/gtest.h>

namespace zanvil::alerts::store::test {
namespace {

class EvaluationStoreSuite : public StoreSuite {
 protected:
  // Creates one enabled alert in universe "u", project "p", with a 600 second query period, and
  // returns its id.
  std::string new_alert() const {
    MaterializedAlertConfiguration config;
    config.name = "a";
    config.enabled = true;
    config.query = "{}";
    config.query_period = 600;
    return parts()
        .alert_definitions->create_alert("u", "p", AlertDefinitionWrite{config, {}, 0.5})
        .value()
        .id;
  }

  // Records an evaluation made at `at`. The store is given at + 0.25 and scale factor 0.125, so
  // the tests can tell these two values apart from the evaluation's own time. When `reported` is
  // given, it collects every failure count the store passes to the callback.
  zv::Result<std::string> record(const std::string& alert_id, double at, bool failed,
                                 std::vector<std::int64_t>* reported = nullptr) const {
    NewAlertEvaluation evaluation = new_evaluation(alert_id, at);
    if (failed) {
      evaluation.error = "query server unreachable";
    }
    return parts().evaluations->record_evaluation(evaluation, at + 0.25, 0.125,
                                                  [&](std::int64_t failures) {
                                                    if (reported != nullptr) {
                                                      reported->push_back(failures);
                                                    }
                                                  });
  }

  // Returns the named column of the alert's row, read as a real number so that integer and
  // floating columns can be compared alike.
  std::optional<double> column(const std::string& alert_id, std::string_view name) const {
    return real(fmt::format("SELECT {} FROM alerts WHERE id = '{}'", name, alert_id));
  }
  double evaluations() const { return real("SELECT count(*) FROM alert_evaluations").value(); }
};

TEST_P(EvaluationStoreSuite, FailuresInARowAreCountedReportedAndResetBySuccess) {
  // Sets the scheduling parameters the next_due expectation below is built from: backoff is capped
  // at 3 steps, the interval at 1000, and the jitter multiplier is 0.5.
  execute(
      "INSERT INTO alert_due_parameters (max_linear_backoff_iters, max_evaluation_interval, "
      "jitter_multiplier) VALUES (3, 1000, 0.5)");
  const std::string alert = new_alert();
  std::vector<std::int64_t> reported;
  for (const bool failed : {true, true, false, true}) {
    ASSERT_TRUE(record(alert, 100, failed, &reported));
  }
  // Only failed evaluations report a count. The success between them resets the count, so the
  // fourth evaluation, a failure, reports 1 again rather than 3.
  EXPECT_EQ(reported, (std::vector<std::int64_t>{1, 2, 1}));
  EXPECT_EQ(column(alert, "consecutive_failures"), 1.0);
  EXPECT_EQ(column(alert, "last_evaluated"), 100.25);
  EXPECT_EQ(column(alert, "scheduling_scale_factor"), 0.125);
  // The due time follows the new state: 100.25 + min(1 + 1, 3) * min(600, 1000) * (...).
  EXPECT_EQ(column(alert, "next_due"), 100.25 + 2 * 600.0 * (0.125 * 0.5 + (1.0 - 0.5) * 0.5));
  // All four evaluations are kept, failed or not.
  EXPECT_EQ(evaluations(), 4.0);
}

TEST_P(EvaluationStoreSuite, EachEvaluationGetsItsOwnUuidAndAMissingAlertWritesNothing) {
  const std::string alert = new_alert();
  const std::string first = record(alert, 10, false).value();
  const std::string second = record(alert, 20, false).value();
  EXPECT_NE(first, second);
  EXPECT_EQ(real("SELECT evaluated_at FROM alert_evaluations WHERE uuid = '" + second + "'"), 20.0);

  // Recording for an alert id that does not exist must fail with RecordNotFound and must add no
  // evaluation row, as the count of 2 shows.
  const auto missing = record("no-such-alert", 30, true);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find<zv::service::RecordNotFound>(), nullptr)
      << missing.error().debug();
  EXPECT_EQ(evaluations(), 2.0);
}

TEST_P(EvaluationStoreSuite, RetentionDeletesExpiredEvaluationsInBatchesStrictlyBelowTheCutoff) {
  const std::string alert = new_alert();
  for (const double at : {10.0, 20.0, 30.0, 40.0}) {
    ASSERT_TRUE(record(alert, at, false));
  }
  const RetentionStore& retention = *parts().retention;
  // The cutoff is 30, so only the evaluations at 10 and 20 have expired. A batch size of 1 removes
  // one of them per call.
  EXPECT_EQ(retention.delete_expired_evaluations(30, 1).value(), 1);
  EXPECT_EQ(retention.delete_expired_evaluations(30, 5).value(), 1);
  // An evaluation exactly at the cutoff is not expired, so a third call finds nothing to delete.
  EXPECT_EQ(retention.delete_expired_evaluations(30, 5).value(), 0) << "30 itself is kept";
  EXPECT_EQ(real("SELECT min(evaluated_at) FROM alert_evaluations"), 30.0);
}

INSTANTIATE_TEST_SUITE_P(Stores, EvaluationStoreSuite,
                         ::testing::Values(StoreBackend::Sqlite, StoreBackend::PostgreSql),
                         backend_name);

}  // namespace
}  // namespace zanvil::alerts::store::test
