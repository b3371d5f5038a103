// The project-wide history reads start from the project's own rows: each plan's read of the
// large table is a search of an index that leads with the project, never a scan, and the lists
// need no sort.

#include <string>
#include <vector>

#include "alerts/src/store/sqlite/error_log_sources.hpp"
#include "alerts/src/store/sqlite/sqlite_history_store.hpp"
#include "alerts/tests/store/test_store.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

namespace zanvil::alerts::store {
namespace {

std::vector<std::string> plan(SQLite::Database& conn, const std::string& sql) {
  SQLite::Statement explain(conn, "EXPLAIN QUERY PLAN " + sql);
  std::vector<std::string> steps;
  while (explain.executeStep()) {
    steps.push_back(explain.getColumn(3).getString());
  }
  return steps;
}

struct PlanCase {
  const char* what;
  std::string sql;
  std::string first_search;  // the plan's read of the large table, up to the index's name
  bool sorts = false;        // a sort of the project's rows is allowed
};

TEST(HistoryPlans, ProjectWideReadsStartFromTheProjectsRows) {
  test::TestStore store;
  auto conn = store.conn();
  const ErrorLogFilter all_filters{.start_time = 1,
                                   .end_time = 2,
                                   .alert_id = "a",
                                   .target_id = "t",
                                   .limit = 100,
                                   .include_transient = true};
  const std::vector<std::string> bare = sqlite::error_log_statements({.limit = 100});
  const std::vector<std::string> filtered = sqlite::error_log_statements(all_filters);
  const std::string evaluations =
      "SEARCH alert_evaluations USING INDEX alert_evaluations_project_id_evaluation_start_idx "
      "(project_id=?";
  const std::string notifications =
      "SEARCH notifications USING INDEX notifications_project_id_created_at_idx (project_id=?";
  const std::string errors =
      "SEARCH alert_evaluations USING INDEX alert_evaluations_project_id_errors_idx (project_id=?";
  const PlanCase cases[] = {
      {"evaluations page", sqlite::kEvaluationPage, evaluations},
      {"notifications page", sqlite::kNotificationPage, notifications},
      {"evaluation errors", bare[0], errors},
      {"evaluation errors, every filter", filtered[0], errors},
      {"completed delivery errors", bare[1], notifications, true},
      {"completed delivery errors, every filter", filtered[1], notifications, true},
      {"pending delivery errors", bare[2], notifications, true},
      {"pending delivery errors, every filter", filtered[2], notifications, true},
  };
  for (const PlanCase& c : cases) {
    const std::vector<std::string> steps = plan(*conn, c.sql);
    const std::string shown = fmt::format("{}:\n{}", c.what, fmt::join(steps, "\n"));
    bool searched = false;
    for (const std::string& step : steps) {
      EXPECT_FALSE(step.starts_with("SCAN")) << shown;
      if (!c.sorts) {
        EXPECT_EQ(step.find("TEMP B-TREE"), std::string::npos) << shown;
      }
      searched = searched || step.starts_with(c.first_search);
    }
    EXPECT_TRUE(searched) << shown;
  }
}

}  // namespace
}  // namespace zanvil::alerts::store
