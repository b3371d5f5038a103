/*
 * Checks the SQLite record layer of the alert store. Each record type written with sqlite::insert
 * or a create function must read back equal through select_sql and read_row. Created evaluations
 * and notifications must get fresh version-4 UUIDs, an evaluation for an unknown alert must fail
 * with a DatabaseError, and a NULL in a required column must be an error. The generated SQL must
 * name each record's columns in field order. The fixture opens a fresh test store and seeds one
 * project, alert and target that the tests' rows refer to.
 */
#include "alerts/src/store/store_record.hpp"

#include <regex>
#include <string>

#include "alerts/src/store/alert.hpp"
#include "alerts/src/store/alert_evaluation.hpp"
#include "alerts/src/store/alert_target.hpp"
#include "alerts/src/store/alert_trigger.hpp"
#include "alerts/src/store/completed_notification_target.hpp"
#include "alerts/src/store/notification.hpp"
#include "alerts/src/store/pending_notification_target.hpp"
#include "alerts/src/store/sqlite/record_operations.hpp"
#include "alerts/src/store/sqlite/sqlite_rows.hpp"
#include "alerts/src/store/target.hpp"
#include "alerts/src/store/workflow1_target_configuration.hpp"
#include "alerts/tests/store/test_store.hpp"
#include "service/src/database/database_errors.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

namespace zanvil::alerts::store {
namespace {

using zv::service::catch_sqlite;

// The rows of `table` whose `key` column equals `value`, read as records.
template <class R, class K>
std::vector<R> select_where(SQLite::Database& conn, std::string_view key, const K& value) {
  // catch_sqlite wraps the query so that a failure comes back as an error result, which the
  // expectation below reports with its debug text.
  auto rows = catch_sqlite([&] {
    // The key is pasted into the SQL text, so it must be a column name; only the value is bound,
    // as parameter 1.
    SQLite::Statement query(conn, fmt::format("{} WHERE {} = ?", select_sql<R>(), key));
    zv::service::bind_value(query, 1, value);
    std::vector<R> found;
    while (query.executeStep()) {
      found.push_back(sqlite::read_row<R>(query));
    }
    return found;
  });
  EXPECT_TRUE(rows.has_value()) << rows.error().debug();
  // On failure the helper answers an empty list, so the caller's comparison fails too instead of
  // the test stopping here.
  return rows.value_or(std::vector<R>{});
}

// Matches only lowercase, hyphenated version-4 UUIDs: the third group must start with 4 and the
// fourth with 8, 9, a or b. regex_match needs the whole string to match, so any surrounding text
// fails.
bool is_uuid(const std::string& text) {
  static const std::regex pattern(
      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_match(text, pattern);
}

class StoreRecordTest : public ::testing::Test {
 protected:
  // Members initialize in declaration order: store_, then conn_ from it, then project_, alert_ and
  // target_ through conn_. Moving conn_ below them would dereference it before it exists.
  StoreRecordTest()
      : project_(test::add_project(*conn_)),
        alert_(test::add_alert(*conn_, project_)),
        target_(test::add_target(*conn_, project_)) {}

  // Inserts `record` and reads it back by `key`.
  template <class R, class K>
  void expect_round_trip(const R& record, std::string_view key, const K& value) {
    auto inserted = sqlite::insert(*conn_, record);
    ASSERT_TRUE(inserted.has_value()) << inserted.error().debug();
    // The whole list of matching rows must equal exactly {record}, so a second row under the same
    // key fails as well; R::kTable names the table in the failure message.
    EXPECT_EQ(select_where<R>(*conn_, key, value), std::vector<R>{record}) << R::kTable;
  }

  test::TestStore store_;
  zv::service::PooledConnection conn_ = store_.conn();
  std::string project_, alert_, target_;
};

TEST_F(StoreRecordTest, RecordsReadBackWhatWasWritten) {
  // Fractions such as 60.5 and 2.25, large values such as 1e9 and 1e300, and a negative threshold
  // of -1.5 catch columns that round or truncate.
  expect_round_trip(Alert{"a-1", project_, "name", false, "{}", 60.5, 61, 1e9, 2.25, 3, 7, 0.3},
                    "id", std::string("a-1"));
  expect_round_trip(AlertTrigger{"t-1", alert_, "le", -1.5, 1e300, "col", 4}, "id",
                    std::string("t-1"));
  expect_round_trip(Target{"tg-1", project_, "ops", "workflow1"}, "id", std::string("tg-1"));
  expect_round_trip(Workflow1TargetConfiguration{"w-1", "tg-1", "wf"}, "id", std::string("w-1"));
  // Keyed by target_id, which is the "tg-1" target inserted above, so the lookup finds this one
  // link.
  expect_round_trip(AlertTarget{alert_, "tg-1"}, "target_id", std::string("tg-1"));

  const std::string evaluation = test::add_evaluation(*conn_, alert_, 10);
  auto notification =
      sqlite::create_notification(*conn_, NewNotification{evaluation, "{}", "pending", 1});
  ASSERT_TRUE(notification.has_value());
  // Pending and completed notification targets refer to the notification by its integer id, so the
  // id is looked up through the uuid that create_notification answers.
  const std::int64_t id = select_where<Notification>(*conn_, "uuid", *notification).at(0).id;
  // Each notification-target type is written twice, once with the fixture target and no error and
  // once with "tg-1" and error text, so both a NULL and a text optional column round-trip; the
  // distinct target_ids keep each lookup to its own row.
  expect_round_trip(PendingNotificationTarget{id, target_, 5, 6, 7.5, std::nullopt, 0.6},
                    "target_id", target_);
  expect_round_trip(PendingNotificationTarget{id, "tg-1", 1, 2, 3.5, "boom", 0.9}, "target_id",
                    std::string("tg-1"));
  expect_round_trip(CompletedNotificationTarget{id, target_, 8.5, std::nullopt}, "target_id",
                    target_);
  expect_round_trip(CompletedNotificationTarget{id, "tg-1", 9.5, "Error: gave up"}, "target_id",
                    std::string("tg-1"));
}

TEST_F(StoreRecordTest, AlertEvaluationCreateStoresEveryColumnUnderANewUuid) {
  NewAlertEvaluation success = test::new_evaluation(alert_, 1700000000.25);
  // An alert that could not be read: no query, the same instant as window, the error text.
  NewAlertEvaluation failure{.alert_id = alert_,
                             .evaluated_at = 1700000001,
                             .evaluation_start = 1700000001,
                             .evaluation_end = 1700000001,
                             .query = std::nullopt,
                             .example_groups = "[]",
                             .error = "alert not found"};
  // Runs both cases through the same checks: a successful evaluation and a failed one with no
  // query.
  for (const NewAlertEvaluation& evaluation : {success, failure}) {
    auto uuid = sqlite::create_alert_evaluation(*conn_, evaluation);
    ASSERT_TRUE(uuid.has_value()) << uuid.error().debug();
    EXPECT_TRUE(is_uuid(*uuid)) << *uuid;
    const auto rows = select_where<AlertEvaluation>(*conn_, "uuid", *uuid);
    ASSERT_EQ(rows.size(), 1u);
    const AlertEvaluation& row = rows[0];
    EXPECT_GT(row.id, 0);
    EXPECT_EQ(row.uuid, *uuid);
    // Rebuilds the input from the row's fields in NewAlertEvaluation order, so one equality covers
    // every written column apart from id and uuid.
    NewAlertEvaluation stored{row.alert_id,
                              row.evaluated_at,
                              row.evaluation_start,
                              row.evaluation_end,
                              row.query,
                              row.example_groups,
                              row.error,
                              row.warning_trigger_count,
                              row.critical_trigger_count,
                              row.warning_group_count,
                              row.critical_group_count};
    EXPECT_EQ(stored, evaluation);
  }
}

TEST_F(StoreRecordTest, AlertEvaluationCreateRefusesAnUnknownAlert) {
  // No alert "no-such-alert" was ever added, so the insert must be refused with a DatabaseError
  // among its causes.
  auto uuid = sqlite::create_alert_evaluation(*conn_, test::new_evaluation("no-such-alert", 1));
  ASSERT_FALSE(uuid.has_value());
  EXPECT_NE(uuid.error().find<zv::service::DatabaseError>(), nullptr);
}

TEST_F(StoreRecordTest, NotificationRefersToItsEvaluationByUuid) {
  const std::string evaluation = test::add_evaluation(*conn_, alert_, 10);
  auto uuid = sqlite::create_notification(
      *conn_,
      NewNotification{evaluation, R"({"id":"x"})", std::string(Notification::kPending), 12.5});
  ASSERT_TRUE(uuid.has_value()) << uuid.error().debug();
  EXPECT_TRUE(is_uuid(*uuid));
  const auto rows = select_where<Notification>(*conn_, "uuid", *uuid);
  ASSERT_EQ(rows.size(), 1u);
  // alert_evaluation_id holds the string that add_evaluation answered, matched here as the
  // evaluation's uuid.
  EXPECT_EQ(rows[0].alert_evaluation_id, evaluation);
  EXPECT_EQ(rows[0].created_at, 12.5);
  EXPECT_EQ(rows[0].materialized_alert, R"({"id":"x"})");
  EXPECT_EQ(rows[0].state, "pending");

  SQLite::Statement by_integer_id(*conn_,
                                  "SELECT count(*) FROM notifications INNER JOIN alert_evaluations "
                                  "ON notifications.alert_evaluation_id = alert_evaluations.id");
  by_integer_id.executeStep();
  // Zero rows when joining on the integer id confirms the reference uses the uuid, not
  // alert_evaluations.id.
  EXPECT_EQ(by_integer_id.getColumn(0).getInt(), 0);
}

TEST_F(StoreRecordTest, ReadingANullIntoARequiredFieldIsAnError) {
  const std::string evaluation = test::add_evaluation(*conn_, alert_, 10);
  // The evaluation has no notification, so the left join yields one row whose notification columns
  // are all NULL, and read_row must reject the NULL in id.
  auto read = catch_sqlite([&] {
    // A left join that finds no notification yields NULLs in its columns.
    SQLite::Statement query(
        *conn_, fmt::format("SELECT {} FROM alert_evaluations LEFT JOIN notifications ON "
                            "notifications.alert_evaluation_id = alert_evaluations.uuid",
                            column_list<Notification>("notifications")));
    query.executeStep();
    return sqlite::read_row<Notification>(query);
  });
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message(), "Unexpected null for non-null column id");
}

TEST(StoreRecordSqlTest, StatementsNameTheRecordsColumns) {
  // Columns come in the record's field order; a table name qualifies each one, and a leading
  // column passed to insert_sql, here "uuid", goes first with its own placeholder.
  EXPECT_EQ(column_list<AlertTarget>(), "alert_id, target_id");
  EXPECT_EQ(column_list<AlertTarget>("alert_targets"),
            "alert_targets.alert_id, alert_targets.target_id");
  EXPECT_EQ(select_sql<AlertTarget>(), "SELECT alert_id, target_id FROM alert_targets");
  EXPECT_EQ(insert_sql<AlertTarget>(),
            "INSERT INTO alert_targets (alert_id, target_id) VALUES (?, ?)");
  EXPECT_EQ(insert_sql<AlertTarget>("uuid"),
            "INSERT INTO alert_targets (uuid, alert_id, target_id) VALUES (?, ?, ?)");
}

}  // namespace
}  // namespace zanvil::alerts::store
