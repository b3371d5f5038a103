// The overview's reads in SQLite: the latest evaluation is found by an index seek, whatever
// else the alert has. What the statuses hold is checked on every store by history_store_test.

#include "alerts/src/store/sqlite/alert_statuses.hpp"

#include <string>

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

}  // namespace
}  // namespace zanvil::alerts::store::sqlite
