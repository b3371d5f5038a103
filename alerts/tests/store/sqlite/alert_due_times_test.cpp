/*
 * Checks, with EXPLAIN QUERY PLAN, that the due-alert probe reads alerts only through the covering
 * (universe_id, next_due, id) index. No step may scan the table or build a temporary B-tree, and
 * the matching search must appear exactly twice. Column 3 of each plan row holds the step's text.
 */
#include <string>
#include <vector>

#include "alerts/src/store/sqlite/sqlite_alert_schedule_store.hpp"
#include "alerts/tests/store/test_store.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

namespace zanvil::alerts::store {
namespace {

// Each universe costs one probe of the index on (universe_id, next_due, id), which holds every
// column it reads.
TEST(AlertDueTimesTest, TheProbeIsARangeOfTheUniverseIndexAndReadsNoRow) {
  const test::TestStore store;
  auto conn = store.conn();
  SQLite::Statement plan(*conn, "EXPLAIN QUERY PLAN " + sqlite::kDueAlertProbe);
  std::vector<std::string> steps;
  while (plan.executeStep()) {
    steps.push_back(plan.getColumn(3).getString());
  }
  const std::string expected =
      "SEARCH alerts USING COVERING INDEX alerts_universe_id_next_due_id_idx (universe_id=? AND ";
  int searches = 0;
  for (const std::string& step : steps) {
    EXPECT_EQ(step.find("SCAN alerts"), std::string::npos) << step;
    EXPECT_EQ(step.find("TEMP B-TREE"), std::string::npos) << step;
    searches += step.starts_with(expected) ? 1 : 0;
  }
  // On failure, the message prints the whole plan, one step per line.
  EXPECT_EQ(searches, 2) << fmt::format("{}", fmt::join(steps, "\n"));
}

}  // namespace
}  // namespace zanvil::alerts::store
