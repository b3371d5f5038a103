/*
 * A fixture for provisioning tests: the constructor stores a project and one alert with a fixed
 * name and minimum notification interval, and keeps a materialized copy in alert_. provision and
 * recover each store an evaluation at the given time, triggered or quiet, and hand it to
 * provisioning or recovery. The _ok forms turn errors into test failures. The readers return
 * notifications, pending rows, a notification's state and the alert's firing flag from the same
 * connection.
 */
#include "alerts/tests/engine/notifications/provisioning_test_store.hpp"

#include "alerts/src/store/sqlite/sqlite_rows.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace zanvil::alerts::test {

ProvisioningTest::ProvisioningTest() {
  auto conn = store_.conn();
  // project_ keeps the stored project id; the "u" and "p" set below are the names on the
  // materialized alert.
  project_ = store::test::add_project(*conn);
  alert_.universe = "u";
  alert_.project = "p";
  alert_.id = store::test::add_alert(*conn, project_);
  alert_.configuration.name = "errors per hour";
  // kInterval, 600 s, is the pacing that the tests' TooSoon outcomes measure against.
  alert_.configuration.min_notification_interval = kInterval;
}

zv::Result<ProvisionOutcome> ProvisioningTest::provision(double now) {
  auto conn = store_.conn();
  // Each call stores a new evaluation at now, so repeated calls never reuse one.
  const std::string evaluation = store::test::add_evaluation(*conn, alert_.id, now);
  return provision_notification(notification_store(),
                                ProvisionNotificationsArgs{alert_.id, evaluation, alert_}, now);
}

ProvisionOutcome ProvisioningTest::provision_ok(double now) {
  auto outcome = provision(now);
  EXPECT_TRUE(outcome.has_value()) << outcome.error().debug();
  // On failure the expectation above has already recorded the error, and Muted is returned only so
  // the caller gets a value.
  return outcome.value_or(ProvisionOutcome::Muted);
}

zv::Result<RecoveryOutcome> ProvisioningTest::recover(double now) {
  auto conn = store_.conn();
  store::NewAlertEvaluation quiet = store::test::new_evaluation(alert_.id, now);
  // Zero trigger and group counts at both levels make the evaluation quiet, which is what recovery
  // reads.
  quiet.warning_trigger_count = quiet.critical_trigger_count = 0;
  quiet.warning_group_count = quiet.critical_group_count = 0;
  const std::string evaluation = store::test::add_evaluation(*conn, quiet);
  return provision_recovery(notification_store(),
                            ProvisionNotificationsArgs{alert_.id, evaluation, alert_}, now);
}

RecoveryOutcome ProvisioningTest::recover_ok(double now) {
  auto outcome = recover(now);
  EXPECT_TRUE(outcome.has_value()) << outcome.error().debug();
  return outcome.value_or(RecoveryOutcome::Muted);
}

std::string ProvisioningTest::add_linked_target(bool notify_on_recovery) {
  auto conn = store_.conn();
  std::string target = store::test::add_target(*conn, project_, notify_on_recovery);
  store::test::link_target(*conn, alert_.id, target);
  return target;
}

std::vector<store::Notification> ProvisioningTest::notifications() {
  auto conn = store_.conn();
  // Ordered by id, so the vector is in creation order.
  SQLite::Statement select(*conn, store::select_sql<store::Notification>() + " ORDER BY id");
  std::vector<store::Notification> rows;
  while (select.executeStep()) {
    rows.push_back(store::sqlite::read_row<store::Notification>(select));
  }
  return rows;
}

std::vector<store::PendingNotificationTarget> ProvisioningTest::pending_rows() {
  auto conn = store_.conn();
  SQLite::Statement select(
      *conn, store::select_sql<store::PendingNotificationTarget>() + " ORDER BY target_id");
  std::vector<store::PendingNotificationTarget> rows;
  while (select.executeStep()) {
    rows.push_back(store::sqlite::read_row<store::PendingNotificationTarget>(select));
  }
  return rows;
}

std::string ProvisioningTest::state_of(std::int64_t notification_id) {
  auto conn = store_.conn();
  SQLite::Statement select(*conn, "SELECT state FROM notifications WHERE id = ?");
  select.bind(1, notification_id);
  EXPECT_TRUE(select.executeStep());
  return select.getColumn(0).getString();
}

bool ProvisioningTest::firing() {
  auto conn = store_.conn();
  SQLite::Statement select(*conn, "SELECT firing FROM alerts WHERE id = ?");
  select.bind(1, alert_.id);
  EXPECT_TRUE(select.executeStep());
  // The firing column is read as an integer; any nonzero value counts as firing.
  return select.getColumn(0).getInt() != 0;
}

}  // namespace zanvil::alerts::test
