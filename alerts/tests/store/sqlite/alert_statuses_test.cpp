// The overview's reads in SQLite: the latest evaluation is found by an index seek, whatever
// else the alert has, and a page of statuses is read in one snapshot of the project.

#include "alerts/src/store/sqlite/alert_statuses.hpp"

#include <string>
#include <vector>

#include "alerts/tests/store/test_store.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zanvil::alerts::store::sqlite {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(AlertStatusesSqlite, TheLatestEvaluationIsOneSeekOnTheAlertAndIdIndex) {
  const test::TestStore store;
  auto conn = store.conn();
  SQLite::Statement plan(*conn, "EXPLAIN QUERY PLAN " + std::string(kLatestOutcomeStatement));
  plan.bind(1, "a");
  std::string steps;
  while (plan.executeStep()) {
    steps += plan.getColumn(3).getString() + "\n";
  }
  EXPECT_THAT(steps, HasSubstr("alert_evaluations USING INDEX alert_evaluations_alert_id_id_idx "
                               "(alert_id=?)"));
  EXPECT_THAT(steps, Not(HasSubstr("TEMP B-TREE")));
}

TEST(AlertStatusesSqlite, StatusesHoldTheLatestEvaluationAndTheWinnerOfEachBucket) {
  const test::TestStore store;
  auto conn = store.conn();
  const std::string project = test::add_project(*conn, "u", "p");
  const std::string alert = test::add_alert(*conn, project);
  const std::string other_project = test::add_project(*conn, "u", "q");
  const std::string foreign = test::add_alert(*conn, other_project);

  NewAlertEvaluation critical = test::new_evaluation(alert, 150);
  critical.evaluation_end = 150;
  critical.critical_trigger_count = 5;
  test::add_evaluation(*conn, critical);
  NewAlertEvaluation quiet = test::new_evaluation(alert, 120);
  quiet.evaluation_end = 120;
  quiet.critical_trigger_count = 0;
  test::add_evaluation(*conn, quiet);
  test::add_evaluation(*conn, test::new_evaluation(foreign, 130));

  const std::vector<TimeBucket> buckets = {{100, 200}, {200, 300}};
  const auto statuses = store.store().history()->alert_statuses({"u", "p"}, "", 10, buckets);
  ASSERT_TRUE(statuses.has_value()) << statuses.error().debug();
  ASSERT_EQ(statuses->size(), 1u);
  const AlertStatus& status = statuses->front();
  EXPECT_EQ(status.id, alert);
  ASSERT_TRUE(status.latest_evaluation.has_value());
  EXPECT_EQ(status.latest_evaluation->evaluated_at, 120);  // stored last, ended earlier
  EXPECT_EQ(status.latest_evaluation->critical_trigger_count, 0);
  ASSERT_EQ(status.buckets.size(), 2u);
  ASSERT_TRUE(status.buckets[0].has_value());
  EXPECT_EQ(status.buckets[0]->critical_trigger_count, 5);
  EXPECT_EQ(status.buckets[0]->evaluated_at, 150);
  EXPECT_FALSE(status.buckets[1].has_value());

  const auto none = store.store().history()->alert_statuses({"u", "p"}, alert, 10, buckets);
  ASSERT_TRUE(none.has_value()) << none.error().debug();
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace zanvil::alerts::store::sqlite
