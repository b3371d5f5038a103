/*
 * Checks the SQLite schema that `TestStore` creates. It compares each table's exact columns,
 * declared types, NOT NULL flags and primary-key positions, and the total number of user tables.
 * It also checks that each record type lists its table's columns in order. `CascadeTest` builds
 * two alerts with their linked rows, deletes from one chain, and counts what remains to show which
 * deletes cascade, which are refused and which rows survive as history. It also checks the
 * foreign-key, uniqueness, id-reuse and notification-kind constraints.
 */
#include <string>
#include <tuple>
#include <vector>

#include "alerts/src/store/alert.hpp"
#include "alerts/src/store/alert_evaluation.hpp"
#include "alerts/src/store/alert_target.hpp"
#include "alerts/src/store/alert_trigger.hpp"
#include "alerts/src/store/completed_notification_target.hpp"
#include "alerts/src/store/notification.hpp"
#include "alerts/src/store/pending_notification_target.hpp"
#include "alerts/src/store/project.hpp"
#include "alerts/src/store/sqlite/record_operations.hpp"
#include "alerts/src/store/sqlite/sqlite_rows.hpp"
#include "alerts/src/store/store_record.hpp"
#include "alerts/src/store/target.hpp"
#include "alerts/src/store/universe.hpp"
#include "alerts/src/store/workflow1_target_configuration.hpp"
#include "alerts/tests/store/test_store.hpp"
#include "service/src/database/database_errors.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace zanvil::alerts::store {
namespace {

using test::count_rows;

// "name TYPE" plus " NOT NULL" and " PK<n>" (position in the primary key), one per column.
std::vector<std::string> table_shape(SQLite::Database& conn, std::string_view table) {
  SQLite::Statement info(conn, "SELECT name, type, \"notnull\", pk FROM pragma_table_info(?)");
  info.bind(1, std::string(table));
  std::vector<std::string> shape;
  while (info.executeStep()) {
    std::string column = info.getColumn(0).getString() + " " + info.getColumn(1).getString();
    column += info.getColumn(2).getInt() ? " NOT NULL" : "";
    // For example, the second key column of alert_targets becomes "target_id TEXT NOT NULL PK2".
    column += info.getColumn(3).getInt() ? " PK" + info.getColumn(3).getString() : "";
    shape.push_back(column);
  }
  return shape;
}

TEST(SchemaTest, TablesHaveExactlyTheStoreColumns) {
  // Types are compared as the declared text, so BOOLEAN and DOUBLE must be spelled exactly as in
  // the schema.
  const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
      {"universes", {"id TEXT NOT NULL PK1", "name TEXT NOT NULL"}},
      {"projects", {"id TEXT NOT NULL PK1", "universe_id TEXT NOT NULL", "name TEXT NOT NULL"}},
      {"alerts",
       {"id TEXT NOT NULL PK1", "project_id TEXT NOT NULL", "name TEXT NOT NULL",
        "enabled BOOLEAN NOT NULL", "query TEXT NOT NULL", "query_period DOUBLE NOT NULL",
        "min_notification_interval DOUBLE NOT NULL", "mute_until DOUBLE NOT NULL",
        "last_evaluated DOUBLE NOT NULL", "last_triggered_time DOUBLE NOT NULL",
        "consecutive_failures BIGINT NOT NULL", "scheduling_scale_factor DOUBLE NOT NULL",
        "firing BOOLEAN NOT NULL", "universe_id TEXT", "next_due DOUBLE"}},
      {"alert_due_parameters",
       {"max_linear_backoff_iters BIGINT NOT NULL", "max_evaluation_interval DOUBLE NOT NULL",
        "jitter_multiplier DOUBLE NOT NULL"}},
      {"alert_triggers",
       {"id TEXT NOT NULL PK1", "alert_id TEXT NOT NULL", "comparison_type TEXT NOT NULL",
        "warning_threshold DOUBLE NOT NULL", "critical_threshold DOUBLE NOT NULL",
        "aggregation_column TEXT NOT NULL", "aggregation_index BIGINT NOT NULL"}},
      {"alert_targets", {"alert_id TEXT NOT NULL PK1", "target_id TEXT NOT NULL PK2"}},
      {"targets",
       {"id TEXT NOT NULL PK1", "project_id TEXT NOT NULL", "name TEXT NOT NULL",
        "target_type TEXT NOT NULL", "notify_on_recovery BOOLEAN NOT NULL"}},
      {"workflow1_target_configurations",
       {"id TEXT NOT NULL PK1", "target_id TEXT NOT NULL", "workflow_name TEXT NOT NULL"}},
      {"alert_evaluations",
       {"id INTEGER NOT NULL PK1", "uuid TEXT NOT NULL", "alert_id TEXT NOT NULL",
        "evaluated_at DOUBLE NOT NULL", "evaluation_start DOUBLE NOT NULL",
        "evaluation_end DOUBLE NOT NULL", "query TEXT", "example_groups TEXT NOT NULL",
        "error TEXT", "warning_trigger_count BIGINT NOT NULL",
        "critical_trigger_count BIGINT NOT NULL", "warning_group_count BIGINT NOT NULL",
        "critical_group_count BIGINT NOT NULL", "project_id TEXT"}},
      {"notifications",
       {"id INTEGER NOT NULL PK1", "uuid TEXT NOT NULL", "alert_evaluation_id TEXT NOT NULL",
        "created_at DOUBLE NOT NULL", "materialized_alert TEXT NOT NULL", "state TEXT NOT NULL",
        "kind TEXT NOT NULL", "project_id TEXT"}},
      {"pending_notification_targets",
       {"notification_id BIGINT NOT NULL PK1", "target_id TEXT NOT NULL PK2",
        "permanent_error_count BIGINT NOT NULL", "transient_error_count BIGINT NOT NULL",
        "last_tried_at DOUBLE NOT NULL", "last_error_message TEXT",
        "scheduling_scale_factor DOUBLE NOT NULL", "universe_id TEXT", "next_eligible_at DOUBLE"}},
      {"delivery_backoff_parameters",
       {"seconds_per_error DOUBLE NOT NULL", "max_backoff_seconds DOUBLE NOT NULL"}},
      {"completed_notification_targets",
       {"notification_id BIGINT NOT NULL PK1", "target_id TEXT NOT NULL PK2",
        "completed_at DOUBLE NOT NULL", "error_message TEXT"}},
  };
  test::TestStore store;
  auto conn = store.conn();
  for (const auto& [table, columns] : expected) {
    // A table that does not exist yields an empty shape, so it fails here; the message names the
    // table.
    EXPECT_EQ(table_shape(*conn, table), columns) << table;
  }
  // Counts the user tables, excluding SQLite's internal tables and the migration bookkeeping
  // table. A table added to the schema without being listed above makes this count differ.
  SQLite::Statement tables(*conn,
                           "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name NOT "
                           "LIKE 'sqlite_%' AND name <> '__diesel_schema_migrations'");
  tables.executeStep();
  EXPECT_EQ(tables.getColumn(0).getInt(), static_cast<int>(expected.size()));
}

// Every record names its table's columns in the table's order; after them come only the
// columns that the store keeps for finding rows (`store_kept`), which no record carries.
template <class R>
void expect_record_matches_table(SQLite::Database& conn,
                                 const std::vector<std::string>& store_kept = {}) {
  std::vector<std::string> columns;
  for (const std::string& column : table_shape(conn, R::kTable)) {
    // Keeps only the column name, the text before the first space, dropping the type and the
    // flags.
    columns.push_back(column.substr(0, column.find(' ')));
  }
  std::vector<std::string> expected(R::kColumns.begin(), R::kColumns.end());
  // Order matters: the record's own columns must come first, and the store-kept columns must
  // follow in exactly this order.
  expected.insert(expected.end(), store_kept.begin(), store_kept.end());
  EXPECT_EQ(columns, expected) << R::kTable;
}

TEST(SchemaTest, RecordsListTheirTablesColumnsInOrder) {
  test::TestStore store;
  auto conn = store.conn();
  expect_record_matches_table<Universe>(*conn);
  expect_record_matches_table<Project>(*conn);
  expect_record_matches_table<Alert>(*conn, {"universe_id", "next_due"});
  expect_record_matches_table<AlertTrigger>(*conn);
  expect_record_matches_table<AlertTarget>(*conn);
  expect_record_matches_table<Target>(*conn);
  expect_record_matches_table<Workflow1TargetConfiguration>(*conn);
  expect_record_matches_table<AlertEvaluation>(*conn, {"project_id"});
  expect_record_matches_table<Notification>(*conn, {"project_id"});
  expect_record_matches_table<PendingNotificationTarget>(*conn,
                                                         {"universe_id", "next_eligible_at"});
  expect_record_matches_table<CompletedNotificationTarget>(*conn);
}

// Cascades: an alert with a trigger, a target link, an evaluation, and a notification with
// delivery rows; a second alert and target that must survive.
class CascadeTest : public ::testing::Test {
 protected:
  // Runs before every test. The first alert gets a trigger, a target link, an evaluation and a
  // notification. The second alert and target get a chain of their own, so the counts below are
  // what the second chain leaves after a delete in the first.
  CascadeTest() {
    project_ = test::add_project(*conn_);
    alert_ = test::add_alert(*conn_, project_);
    target_ = test::add_target(*conn_, project_);
    test::link_target(*conn_, alert_, target_);
    auto trigger =
        sqlite::insert(*conn_, AlertTrigger{"trigger-1", alert_, "ge", 1, 2, "fingerprint", 0});
    EXPECT_TRUE(trigger.has_value());
    evaluation_ = test::add_evaluation(*conn_, alert_, 100);
    test::add_notification(*conn_, evaluation_, target_);

    other_alert_ = test::add_alert(*conn_, project_);
    other_target_ = test::add_target(*conn_, project_);
    test::link_target(*conn_, other_alert_, other_target_);
    test::add_notification(*conn_, test::add_evaluation(*conn_, other_alert_, 100), other_target_);
  }

  void delete_row(std::string_view sql, const std::string& key) {
    SQLite::Statement statement(*conn_, std::string(sql));
    statement.bind(1, key);
    // Requiring exactly one deleted row ensures a wrong key cannot pass as "nothing cascaded".
    EXPECT_EQ(statement.exec(), 1);
  }
  std::int64_t rows(std::string_view table) { return count_rows(*conn_, table); }

  test::TestStore store_;
  // Initialized from `store_`, which is declared before it.
  zv::service::PooledConnection conn_ = store_.conn();
  std::string project_, alert_, target_, evaluation_, other_alert_, other_target_;
};

TEST_F(CascadeTest, DeletingAnAlertRemovesEverythingThatHangsOnIt) {
  delete_row("DELETE FROM alerts WHERE id = ?", alert_);
  EXPECT_EQ(rows("alert_triggers"), 0);
  // The first alert's target link is gone; only the second alert's link remains.
  EXPECT_EQ(rows("alert_targets"), 1);
  EXPECT_EQ(rows("alert_evaluations"), 1);
  EXPECT_EQ(rows("notifications"), 1);
  EXPECT_EQ(rows("pending_notification_targets"), 1);
  EXPECT_EQ(rows("completed_notification_targets"), 1);
  EXPECT_EQ(rows("targets"), 2);  // targets belong to the project, not to the alert
  // Both targets keep their configuration rows, because deleting an alert does not reach targets.
  EXPECT_EQ(rows("workflow1_target_configurations"), 2);
}

TEST_F(CascadeTest, DeletingATargetRemovesItsConfigurationLinksAndDeliveries) {
  delete_row("DELETE FROM targets WHERE id = ?", target_);
  // The deleted target's configuration goes, and the other target's configuration remains.
  EXPECT_EQ(rows("workflow1_target_configurations"), 1);
  EXPECT_EQ(rows("alert_targets"), 1);
  EXPECT_EQ(rows("pending_notification_targets"), 1);
  EXPECT_EQ(rows("completed_notification_targets"), 1);
  EXPECT_EQ(rows("alerts"), 2);
  EXPECT_EQ(rows("notifications"), 2);  // the notification stays, as history
}

TEST_F(CascadeTest, DeletingAnEvaluationRemovesItsNotificationsAndDeliveries) {
  // `evaluation_` holds the uuid returned by `add_evaluation`, so the delete matches by uuid
  // rather than by integer id.
  delete_row("DELETE FROM alert_evaluations WHERE uuid = ?", evaluation_);
  EXPECT_EQ(rows("notifications"), 1);
  EXPECT_EQ(rows("pending_notification_targets"), 1);
  EXPECT_EQ(rows("completed_notification_targets"), 1);
  EXPECT_EQ(rows("alerts"), 2);
}

TEST_F(CascadeTest, ProjectsWithAlertsCannotBeDeleted) {
  SQLite::Statement statement(*conn_, "DELETE FROM projects WHERE id = ?");
  statement.bind(1, project_);
  // The delete is refused with an exception rather than cascading, and the project row stays.
  EXPECT_THROW(statement.exec(), SQLite::Exception);
  EXPECT_EQ(rows("projects"), 1);
}

TEST_F(CascadeTest, DeliveryRowsMustNameExistingNotificationsAndTargets) {
  // Adds a real notification so that each case breaks exactly one reference: the first names an
  // unknown target, and the second names a notification id 1000 past a real one.
  const std::int64_t notification = test::add_notification(*conn_, evaluation_, other_target_);
  const struct {
    std::int64_t notification_id;
    std::string target_id;
  } cases[] = {{notification, "no-such-target"}, {notification + 1000, target_}};
  for (const auto& c : cases) {
    auto inserted = sqlite::insert(
        *conn_, PendingNotificationTarget{c.notification_id, c.target_id, 0, 0, 0, {}, 1});
    ASSERT_FALSE(inserted.has_value());
    // The failure comes back as an error value carrying SQLite's constraint code, not as an
    // exception.
    EXPECT_EQ(inserted.error().find<zv::service::DatabaseError>()->code, SQLITE_CONSTRAINT);
  }
}

// Deletes the row with the highest id and inserts again. A plain rowid table would hand out that
// same id again, so a strictly larger id shows that ids are not reused.
TEST_F(CascadeTest, IntegerIdsAreNeverReused) {
  const std::string uuid = test::add_evaluation(*conn_, alert_, 200);
  SQLite::Statement last(*conn_, "SELECT max(id) FROM alert_evaluations");
  last.executeStep();
  const std::int64_t highest = last.getColumn(0).getInt64();
  delete_row("DELETE FROM alert_evaluations WHERE uuid = ?", uuid);
  test::add_evaluation(*conn_, alert_, 300);
  SQLite::Statement next(*conn_, "SELECT max(id) FROM alert_evaluations");
  next.executeStep();
  EXPECT_GT(next.getColumn(0).getInt64(), highest);
}

TEST_F(CascadeTest, EvaluationUuidsAreUnique) {
  // Every other value is valid, so only the uuid's uniqueness can reject this insert of
  // `evaluation_`'s uuid.
  SQLite::Statement duplicate(*conn_,
                              "INSERT INTO alert_evaluations (uuid, alert_id, evaluated_at, "
                              "evaluation_start, evaluation_end, example_groups, "
                              "warning_trigger_count, critical_trigger_count, "
                              "warning_group_count, critical_group_count) "
                              "VALUES (?, ?, 0, 0, 0, '[]', 0, 0, 0, 0)");
  duplicate.bind(1, evaluation_);
  duplicate.bind(2, alert_);
  EXPECT_THROW(duplicate.exec(), SQLite::Exception);
}

TEST_F(CascadeTest, ANotificationIsATriggerOrARecoveryAndNothingElse) {
  const std::pair<std::string_view, bool> cases[] = {
      {NotificationKind::kTrigger, true}, {NotificationKind::kRecovery, true}, {"resolved", false}};
  for (const auto& [kind, accepted] : cases) {
    NewNotification notification{evaluation_, "{}", "pending", 1.0, std::string(kind)};
    EXPECT_EQ(sqlite::create_notification(*conn_, notification).has_value(), accepted) << kind;
  }
}

}  // namespace
}  // namespace zanvil::alerts::store
