/*
 * Checks how provision_notification decides between Created, Muted and TooSoon from the alert's
 * mute_until and minimum interval, and what a created notification leaves in the store: one
 * notification and one fresh pending row per linked target, written all or nothing. It also checks
 * the promotion pass, which completes only notifications with no pending rows, and
 * StoreNotificationProvisioner. That provisioner reads its own clock once per call and signals a
 * PromotionWaker so a waiting promotion thread wakes up. Most tests share the fixture's store_,
 * project_ and alert_ and call provision_ok for a new evaluation at a given time.
 */
#include "alerts/src/engine/notifications/notification_provisioning.hpp"

#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "alerts/src/engine/notifications/notification_promotion_loop.hpp"
#include "alerts/src/engine/notifications/promotion_waker.hpp"
#include "alerts/src/store/notification.hpp"
#include "alerts/src/store/pending_notification_target.hpp"
#include "alerts/src/store/sqlite/sqlite_notification_store.hpp"
#include "alerts/src/store/sqlite/sqlite_rows.hpp"
#include "alerts/tests/engine/notifications/provisioning_test_store.hpp"
#include "alerts/tests/store/test_store.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

namespace zanvil::alerts {
namespace {

using namespace std::chrono_literals;
using store::test::count_rows;
using test::kInterval;
using test::kNow;

// Empty subclass so this file's tests get their own suite name over the shared provisioning
// fixture.
class NotificationProvisioningTest : public test::ProvisioningTest {};

// With no notification the lookup succeeds with 0.0 rather than an error, which is why a
// never-notified alert passes the interval check at any time.
TEST_F(NotificationProvisioningTest, AlertNeverNotifiedHasLastNotifiedAtZero) {
  auto last = store::sqlite::alert_last_notified_at(*store_.conn(), alert_.id);
  ASSERT_TRUE(last.has_value()) << last.error().debug();
  EXPECT_EQ(*last, 0.0);
}

TEST_F(NotificationProvisioningTest, LastNotifiedAtIsTheLatestNotificationOfThatAlert) {
  ASSERT_EQ(provision_ok(kNow), ProvisionOutcome::Created);
  ASSERT_EQ(provision_ok(kNow + kInterval), ProvisionOutcome::Created);
  // Another alert's notification does not count for this one.
  MaterializedAlert other = alert_;
  other.id = store::test::add_alert(*store_.conn(), project_);
  const std::string evaluation = store::test::add_evaluation(*store_.conn(), other.id, kNow);
  ASSERT_TRUE(
      provision_notification(notification_store(), {other.id, evaluation, other}, kNow + 5000));

  EXPECT_EQ(store::sqlite::alert_last_notified_at(*store_.conn(), alert_.id).value(),
            kNow + kInterval);
}

TEST_F(NotificationProvisioningTest, MuteAndIntervalDecideWhetherANotificationIsCreated) {
  struct Case {
    const char* name;
    double mute_until;
    std::optional<double> previous_notification;  // created_at of an earlier one
    ProvisionOutcome expected;
  };
  // Both bounds are half open: mute_until == now does not mute, and elapsed == kInterval is over.
  // For example, a previous notification at kNow - kInterval + 1 leaves kInterval - 1 elapsed, so
  // the result is TooSoon.
  const Case cases[] = {
      {"never notified", 0, std::nullopt, ProvisionOutcome::Created},
      {"muted until later", kNow + 1, std::nullopt, ProvisionOutcome::Muted},
      {"mute ending now does not mute", kNow, std::nullopt, ProvisionOutcome::Created},
      {"interval just not over", 0, kNow - kInterval + 1, ProvisionOutcome::TooSoon},
      {"interval over exactly now", 0, kNow - kInterval, ProvisionOutcome::Created},
      {"interval long over", 0, kNow - 10 * kInterval, ProvisionOutcome::Created},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own store so notifications from earlier cases never count toward a later
    // case's interval.
    store::test::TestStore fresh;
    auto conn = fresh.conn();
    MaterializedAlert alert = alert_;
    alert.id = store::test::add_alert(*conn, store::test::add_project(*conn));
    alert.configuration.mute_until = c.mute_until;
    if (c.previous_notification) {
      // The earlier evaluation is stamped 0. The seeded notification's created_at comes from the
      // time passed to provisioning, not from the evaluation.
      const std::string earlier = store::test::add_evaluation(*conn, alert.id, 0);
      ASSERT_EQ(provision_notification(*fresh.store().notifications(), {alert.id, earlier, alert},
                                       *c.previous_notification)
                    .value(),
                ProvisionOutcome::Created);
    }
    // Counted after seeding so only the row this case creates is measured: 1 for Created, 0 for
    // Muted or TooSoon.
    const std::int64_t before = count_rows(*conn, "notifications");
    const std::string evaluation = store::test::add_evaluation(*conn, alert.id, kNow);

    auto outcome =
        provision_notification(*fresh.store().notifications(), {alert.id, evaluation, alert}, kNow);

    ASSERT_TRUE(outcome.has_value()) << outcome.error().debug();
    EXPECT_EQ(*outcome, c.expected);
    EXPECT_EQ(count_rows(*conn, "notifications") - before,
              c.expected == ProvisionOutcome::Created ? 1 : 0);
  }
}

TEST_F(NotificationProvisioningTest, SecondTriggerInsideTheIntervalCreatesNothingUntilItPasses) {
  EXPECT_EQ(provision_ok(kNow), ProvisionOutcome::Created);
  // One second short of the interval is TooSoon and writes nothing, so exactly two notifications
  // remain after the third call.
  EXPECT_EQ(provision_ok(kNow + kInterval - 1), ProvisionOutcome::TooSoon);
  EXPECT_EQ(provision_ok(kNow + kInterval), ProvisionOutcome::Created);
  EXPECT_EQ(notifications().size(), 2u);
}

TEST_F(NotificationProvisioningTest, MutedAlertDoesNotAdvanceTheIntervalClock) {
  alert_.configuration.mute_until = kNow + 10;
  // The muted call writes no notification, so the call at kNow + 11 is judged as if the alert had
  // never been notified.
  EXPECT_EQ(provision_ok(kNow), ProvisionOutcome::Muted);
  alert_.configuration.mute_until = 0;
  EXPECT_EQ(provision_ok(kNow + 11), ProvisionOutcome::Created);
}

TEST_F(NotificationProvisioningTest, NotificationGetsOnePendingRowPerTargetWithFreshBackoff) {
  std::vector<std::string> targets{add_linked_target(), add_linked_target(), add_linked_target()};
  // Sorted so the expected rows follow target id order, which is the order pending_rows() is
  // compared in.
  std::sort(targets.begin(), targets.end());
  auto conn = store_.conn();
  const std::string evaluation = store::test::add_evaluation(*conn, alert_.id, kNow);

  ASSERT_EQ(
      provision_notification(notification_store(), {alert_.id, evaluation, alert_}, kNow).value(),
      ProvisionOutcome::Created);

  const auto created = notifications();
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].alert_evaluation_id, evaluation);
  EXPECT_EQ(created[0].created_at, kNow);
  EXPECT_EQ(created[0].state, "pending");
  // 36 characters is the hyphenated textual form of a UUID.
  EXPECT_EQ(created[0].uuid.size(), 36u);
  EXPECT_EQ(created[0].materialized_alert, to_json(alert_).dump());
  std::vector<store::PendingNotificationTarget> expected;
  for (const std::string& target : targets) {
    // A fresh row: both error counts 0, last_tried_at 0.0, no error message and scheduling scale
    // factor 1.0.
    expected.push_back({created[0].id, target, 0, 0, 0.0, std::nullopt, 1.0});
  }
  EXPECT_EQ(pending_rows(), expected);
}

TEST_F(NotificationProvisioningTest, FailingDeliveryRowLeavesNoNotificationBehind) {
  add_linked_target();
  add_linked_target();
  auto conn = store_.conn();
  const std::string evaluation = store::test::add_evaluation(*conn, alert_.id, kNow);
  // Refuse the second delivery row only.
  conn->exec(
      "CREATE TRIGGER refuse_second BEFORE INSERT ON pending_notification_targets "
      "WHEN (SELECT count(*) FROM pending_notification_targets) >= 1 "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");

  auto outcome =
      provision_notification(notification_store(), {alert_.id, evaluation, alert_}, kNow);
  // Dropped before provision_ok below, which would otherwise be refused again on its second
  // target.
  conn->exec("DROP TRIGGER refuse_second");

  ASSERT_FALSE(outcome.has_value());
  EXPECT_NE(outcome.error().debug().find("refused"), std::string::npos) << outcome.error().debug();
  EXPECT_EQ(count_rows(*conn, "notifications"), 0);
  EXPECT_EQ(count_rows(*conn, "pending_notification_targets"), 0);
  // Nothing was created, so the interval does not hold the next evaluation back.
  EXPECT_EQ(provision_ok(kNow + 1), ProvisionOutcome::Created);
}

TEST_F(NotificationProvisioningTest, PromotionCompletesOnlyNotificationsWithoutPendingRows) {
  const std::string target = add_linked_target();
  ASSERT_EQ(provision_ok(kNow), ProvisionOutcome::Created);              // one pending row
  ASSERT_EQ(provision_ok(kNow + kInterval), ProvisionOutcome::Created);  // its row goes below
  const auto created = notifications();
  ASSERT_EQ(created.size(), 2u);
  // Stands in for a finished delivery of the newer notification, so only it has no pending rows
  // left.
  store_.conn()->exec("DELETE FROM pending_notification_targets WHERE notification_id = " +
                      std::to_string(created[1].id));

  ASSERT_TRUE(notification_promotion_loop::promote_notifications(notification_store()));

  EXPECT_EQ(state_of(created[0].id), "pending");
  EXPECT_EQ(state_of(created[1].id), "complete");
}

TEST_F(NotificationProvisioningTest,
       DeletingATargetTakesItsPendingRowAndLetsTheNotificationComplete) {
  const std::string target = add_linked_target();
  ASSERT_EQ(provision_ok(kNow), ProvisionOutcome::Created);
  auto conn = store_.conn();
  // The target's pending row goes with it (checked just below), so nothing holds the notification
  // back.
  SQLite::Statement remove(*conn, "DELETE FROM targets WHERE id = ?");
  remove.bind(1, target);
  remove.exec();

  EXPECT_TRUE(pending_rows().empty());
  ASSERT_TRUE(notification_promotion_loop::promote_notifications(notification_store()));
  EXPECT_EQ(state_of(notifications().at(0).id), "complete");
}

TEST_F(NotificationProvisioningTest, NotificationWithoutTargetsCompletesAtTheNextPass) {
  ASSERT_EQ(provision_ok(kNow), ProvisionOutcome::Created);
  const auto created = notifications();
  ASSERT_EQ(created.size(), 1u);
  // With no linked targets, provisioning writes no pending rows, and the next pass completes the
  // notification.
  EXPECT_TRUE(pending_rows().empty());

  ASSERT_TRUE(notification_promotion_loop::promote_notifications(notification_store()));

  EXPECT_EQ(state_of(created[0].id), "complete");
}

TEST_F(NotificationProvisioningTest, PromotionNeverRewritesACompleteNotification) {
  ASSERT_EQ(provision_ok(kNow), ProvisionOutcome::Created);
  auto conn = store_.conn();
  conn->exec("UPDATE notifications SET state = 'complete'");
  // Any write to a complete notification would fail the pass.
  conn->exec(
      "CREATE TRIGGER no_rewrite BEFORE UPDATE ON notifications WHEN old.state = 'complete' "
      "BEGIN SELECT RAISE(ABORT, 'complete notification rewritten'); END");

  auto promoted = notification_promotion_loop::promote_notifications(notification_store());

  EXPECT_TRUE(promoted.has_value()) << promoted.error().debug();
}

TEST_F(NotificationProvisioningTest, ProvisionerWakesTheWaitingPromotionThread) {
  auto waker = std::make_shared<PromotionWaker>();
  StoreNotificationProvisioner provisioner(store_.store().notifications(), waker);
  std::promise<void> waiting;
  auto woken = std::async(std::launch::async, [&] {
    // Signalled just before wait_for, so the main thread knows the worker is at least about to
    // wait.
    waiting.set_value();
    const auto start = std::chrono::steady_clock::now();
    waker->wait_for(60s);
    return std::chrono::steady_clock::now() - start;
  });
  waiting.get_future().wait();
  // The provisioner reads the clock itself: an alert never notified passes at any time.
  auto conn = store_.conn();
  const std::string evaluation = store::test::add_evaluation(*conn, alert_.id, kNow);
  // Signals sent before the thread is waiting are lost, so keep provisioning-style signals
  // coming until it wakes; each provisioning creates one notification.
  std::future_status status = std::future_status::timeout;
  for (int attempt = 0; attempt < 100 && status != std::future_status::ready; ++attempt) {
    // A zero interval keeps each attempt Created even though the provisioner's real clock puts it
    // right after the previous attempt's notification.
    alert_.configuration.min_notification_interval = 0;
    ASSERT_TRUE(provisioner.maybe_provision_notifications(
        ProvisionNotificationsArgs{alert_.id, evaluation, alert_}));
    status = woken.wait_for(100ms);
  }
  ASSERT_EQ(status, std::future_status::ready);
  // Well under the 60 s wait_for timeout, so the thread was woken by a signal and did not simply
  // time out.
  EXPECT_LT(woken.get(), 30s);
  EXPECT_GE(count_rows(*conn, "notifications"), 1);
}

TEST_F(NotificationProvisioningTest, MutedProvisionerCreatesNothing) {
  auto waker = std::make_shared<PromotionWaker>();
  StoreNotificationProvisioner provisioner(store_.store().notifications(), waker);
  // A clock reading below this value mutes. The call still returns success and writes nothing.
  alert_.configuration.mute_until = 4'000'000'000;  // far in the future
  auto conn = store_.conn();
  const std::string evaluation = store::test::add_evaluation(*conn, alert_.id, kNow);

  ASSERT_TRUE(provisioner.maybe_provision_notifications({alert_.id, evaluation, alert_}));

  EXPECT_EQ(count_rows(*conn, "notifications"), 0);
}

// The provisioner reads its clock once per hand-over: that reading decides muting and the
// interval, and is the notification's creation time.
TEST_F(NotificationProvisioningTest, TheProvisionersClockStampsTheNotification) {
  const std::string evaluation = store::test::add_evaluation(*store_.conn(), alert_.id, kNow);
  // readings.at throws on a third read, so a provisioner that read its clock more than once per
  // call would fail the test.
  std::vector<double> readings = {kNow + 1, kNow + 2};
  int read = 0;
  alert_.configuration.mute_until = kNow + 1.5;
  StoreNotificationProvisioner provisioner(store_.store().notifications(),
                                           std::make_shared<PromotionWaker>(),
                                           [&] { return readings.at(read++); });

  // The first reading, kNow + 1, is below mute_until (kNow + 1.5), so this call is Muted. The
  // second reading, kNow + 2, is past it, so that call creates a notification stamped with the
  // same reading.
  ASSERT_TRUE(provisioner.maybe_provision_notifications({alert_.id, evaluation, alert_}));
  EXPECT_EQ(read, 1);
  EXPECT_TRUE(notifications().empty()) << "muted at the first reading";
  ASSERT_TRUE(provisioner.maybe_provision_notifications({alert_.id, evaluation, alert_}));
  EXPECT_EQ(read, 2);
  const auto created = notifications();
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].created_at, kNow + 2);
}

}  // namespace
}  // namespace zanvil::alerts
