// Provisioning of recoveries on a real store: a trigger notification makes its alert fire, the
// next quiet evaluation that is not muted ends it with a recovery notification for the targets
// that opted in, and only trigger notifications pace the alert.

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "alerts/src/definitions/materialized_alert.hpp"
#include "alerts/src/engine/notifications/notification_promotion_loop.hpp"
#include "alerts/src/engine/notifications/notification_provisioning.hpp"
#include "alerts/src/engine/notifications/promotion_waker.hpp"
#include "alerts/src/store/notification.hpp"
#include "alerts/src/store/sqlite/sqlite_notification_store.hpp"
#include "alerts/tests/engine/notifications/provisioning_test_store.hpp"
#include "alerts/tests/store/test_store.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zanvil::alerts {
namespace {

using namespace std::chrono_literals;
using store::NotificationKind;
using store::test::count_rows;
using test::kInterval;
using test::kNow;
using ::testing::HasSubstr;

class RecoveryProvisioningTest : public test::ProvisioningTest {};

TEST_F(RecoveryProvisioningTest, ATriggerNotificationMakesTheAlertFireAndOneHeldBackDoesNot) {
  EXPECT_FALSE(firing());
  ASSERT_EQ(provision_ok(kNow), ProvisionOutcome::Created);
  EXPECT_TRUE(firing());
  EXPECT_EQ(notifications().at(0).kind, NotificationKind::kTrigger);

  ASSERT_EQ(recover_ok(kNow + 10), RecoveryOutcome::Created);
  ASSERT_FALSE(firing());
  // Triggered again within the interval: no notification, so the alert does not fire, and
  // the next quiet evaluation has nothing to recover from.
  ASSERT_EQ(provision_ok(kNow + 20), ProvisionOutcome::TooSoon);
  EXPECT_FALSE(firing());
  EXPECT_EQ(recover_ok(kNow + 30), RecoveryOutcome::NotFiring);
  EXPECT_EQ(notifications().size(), 2u);
}

TEST_F(RecoveryProvisioningTest, TheRecoveryGoesToTheTargetsThatOptedInAndEndsFiring) {
  const std::string silent = add_linked_target(false);
  const std::string opted_in = add_linked_target(true);
  const std::string also_opted_in = add_linked_target(true);
  // A target of the project that the alert does not name gets nothing, opted in or not.
  store::test::add_target(*store_.conn(), project_, true);
  ASSERT_EQ(provision_ok(kNow), ProvisionOutcome::Created);
  ASSERT_EQ(pending_rows().size(), 3u);
  store_.conn()->exec("DELETE FROM pending_notification_targets");

  ASSERT_EQ(recover_ok(kNow + 60), RecoveryOutcome::Created);

  EXPECT_FALSE(firing());
  const auto made = notifications();
  ASSERT_EQ(made.size(), 2u);
  const store::Notification& recovery = made[1];
  EXPECT_EQ(recovery.kind, NotificationKind::kRecovery);
  EXPECT_EQ(recovery.state, "pending");
  EXPECT_EQ(recovery.created_at, kNow + 60);
  EXPECT_EQ(recovery.materialized_alert, to_json(alert_).dump());
  std::vector<std::string> expected_targets{opted_in, also_opted_in};
  std::ranges::sort(expected_targets);
  std::vector<store::PendingNotificationTarget> expected;
  for (const std::string& target : expected_targets) {
    expected.push_back({recovery.id, target, 0, 0, 0.0, std::nullopt, 1.0});
  }
  EXPECT_EQ(pending_rows(), expected);

  // The second quiet evaluation sends nothing.
  EXPECT_EQ(recover_ok(kNow + 120), RecoveryOutcome::NotFiring);
  EXPECT_EQ(notifications().size(), 2u);
  EXPECT_EQ(pending_rows().size(), 2u);
}

TEST_F(RecoveryProvisioningTest, ARecoveryWithoutOptedInTargetsCompletesAtTheNextPromotion) {
  add_linked_target(false);
  ASSERT_EQ(provision_ok(kNow), ProvisionOutcome::Created);
  store_.conn()->exec("DELETE FROM pending_notification_targets");

  ASSERT_EQ(recover_ok(kNow + 60), RecoveryOutcome::Created);
  EXPECT_TRUE(pending_rows().empty());
  ASSERT_TRUE(notification_promotion_loop::promote_notifications(notification_store()));

  EXPECT_EQ(state_of(notifications().at(1).id), "complete");
  EXPECT_FALSE(firing());
}

TEST_F(RecoveryProvisioningTest, AMutedRecoverySendsNothingAndTheAlertStaysFiring) {
  add_linked_target(true);
  ASSERT_EQ(provision_ok(kNow), ProvisionOutcome::Created);
  alert_.configuration.mute_until = kNow + 100;

  EXPECT_EQ(recover_ok(kNow + 50), RecoveryOutcome::Muted);
  EXPECT_EQ(recover_ok(kNow + 99), RecoveryOutcome::Muted);
  EXPECT_TRUE(firing());
  EXPECT_EQ(notifications().size(), 1u);

  // Once the mute has ended, the next quiet evaluation recovers.
  EXPECT_EQ(recover_ok(kNow + 100), RecoveryOutcome::Created);
  EXPECT_FALSE(firing());
  EXPECT_EQ(notifications().size(), 2u);
}

// Only trigger notifications count as "last notified": a recovery neither waits for the interval
// nor restarts it.
TEST_F(RecoveryProvisioningTest, OnlyTriggerNotificationsPaceTheAlert) {
  ASSERT_EQ(provision_ok(kNow), ProvisionOutcome::Created);
  ASSERT_EQ(recover_ok(kNow + 1), RecoveryOutcome::Created) << "a recovery does not wait";
  EXPECT_EQ(store::sqlite::alert_last_notified_at(*store_.conn(), alert_.id).value(), kNow);

  EXPECT_EQ(provision_ok(kNow + kInterval - 1), ProvisionOutcome::TooSoon);
  EXPECT_EQ(provision_ok(kNow + kInterval), ProvisionOutcome::Created)
      << "the interval counts from the trigger notification, not from the recovery";
  EXPECT_TRUE(firing());
  EXPECT_EQ(recover_ok(kNow + kInterval + 1), RecoveryOutcome::Created);
  EXPECT_EQ(notifications().size(), 4u);
}

TEST_F(RecoveryProvisioningTest, AFailingDeliveryRowLeavesNoRecoveryAndTheAlertFiring) {
  add_linked_target(true);
  add_linked_target(true);
  ASSERT_EQ(provision_ok(kNow), ProvisionOutcome::Created);
  auto conn = store_.conn();
  conn->exec("DELETE FROM pending_notification_targets");
  conn->exec(
      "CREATE TRIGGER refuse_second BEFORE INSERT ON pending_notification_targets "
      "WHEN (SELECT count(*) FROM pending_notification_targets) >= 1 "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");

  auto outcome = recover(kNow + 60);
  conn->exec("DROP TRIGGER refuse_second");

  ASSERT_FALSE(outcome.has_value());
  EXPECT_NE(outcome.error().debug().find("refused"), std::string::npos) << outcome.error().debug();
  EXPECT_EQ(notifications().size(), 1u);
  EXPECT_TRUE(pending_rows().empty());
  EXPECT_TRUE(firing());
  // Nothing was half written: the next quiet evaluation recovers whole.
  EXPECT_EQ(recover_ok(kNow + 120), RecoveryOutcome::Created);
  EXPECT_EQ(pending_rows().size(), 2u);
}

TEST_F(RecoveryProvisioningTest, AnAlertDeletedMeanwhileRecoversNothing) {
  ASSERT_EQ(provision_ok(kNow), ProvisionOutcome::Created);
  auto conn = store_.conn();
  const std::string evaluation = store::test::add_evaluation(*conn, alert_.id, kNow + 60);
  conn->exec("DELETE FROM alerts");

  auto outcome =
      provision_recovery(notification_store(), {alert_.id, evaluation, alert_}, kNow + 60);

  ASSERT_TRUE(outcome.has_value()) << outcome.error().debug();
  EXPECT_EQ(*outcome, RecoveryOutcome::NotFiring);
  EXPECT_EQ(count_rows(*conn, "notifications"), 0);
}

// Most quiet evaluations are of alerts that do not fire: they must not queue for the write
// lock, which another writer may hold for a while.
TEST_F(RecoveryProvisioningTest, AQuietEvaluationOfAnAlertThatDoesNotFireTakesNoWriteLock) {
  const std::string evaluation = store::test::add_evaluation(*store_.conn(), alert_.id, kNow);
  auto writer = store_.conn();
  writer->exec("BEGIN IMMEDIATE");
  auto outcome = std::async(std::launch::async, [&] {
    return provision_recovery(notification_store(), {alert_.id, evaluation, alert_}, kNow);
  });
  const auto status = outcome.wait_for(10s);
  writer->exec("ROLLBACK");

  ASSERT_EQ(status, std::future_status::ready) << "waited for the write lock";
  const auto recovered = outcome.get();
  ASSERT_TRUE(recovered.has_value()) << recovered.error().debug();
  EXPECT_EQ(*recovered, RecoveryOutcome::NotFiring);
}

TEST_F(RecoveryProvisioningTest, TheProvisionerWakesPromotionOnlyForACreatedRecovery) {
  auto waker = std::make_shared<PromotionWaker>();
  std::vector<double> readings = {kNow + 10, kNow + 20};
  int read = 0;
  StoreNotificationProvisioner provisioner(store_.store().notifications(), waker,
                                           [&] { return readings.at(read++); });
  const std::string evaluation = store::test::add_evaluation(*store_.conn(), alert_.id, kNow);

  ASSERT_TRUE(provisioner.maybe_provision_recovery({alert_.id, evaluation, alert_}));
  EXPECT_EQ(read, 1);
  EXPECT_TRUE(notifications().empty()) << "not firing";

  ASSERT_EQ(provision_ok(kNow), ProvisionOutcome::Created);
  ASSERT_TRUE(provisioner.maybe_provision_recovery({alert_.id, evaluation, alert_}));
  EXPECT_EQ(read, 2);
  const auto made = notifications();
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[1].kind, NotificationKind::kRecovery);
  EXPECT_EQ(made[1].created_at, kNow + 20);
}

// The time of the latest trigger notification is read under the write lock on every triggering
// evaluation: the indexes answer it without reading a table row.
TEST_F(RecoveryProvisioningTest, TheLatestTriggerNotificationIsReadFromIndexesAlone) {
  auto conn = store_.conn();
  SQLite::Statement plan(
      *conn, "EXPLAIN QUERY PLAN " + std::string(store::sqlite::kLastNotifiedAtStatement));
  plan.bind(1, alert_.id);
  plan.bind(2, std::string(NotificationKind::kTrigger));
  std::string steps;
  while (plan.executeStep()) {
    steps += plan.getColumn(3).getString() + "\n";
  }
  EXPECT_THAT(steps, HasSubstr("alert_evaluations USING COVERING INDEX "
                               "alert_evaluations_alert_id_uuid_idx"));
  EXPECT_THAT(steps, HasSubstr("notifications USING COVERING INDEX "
                               "notifications_alert_evaluation_id_kind_created_at_idx"));
}

}  // namespace
}  // namespace zanvil::alerts
