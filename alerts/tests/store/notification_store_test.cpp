/*
 * Tests NotificationStore on SQLite and PostgreSQL, covering the life of a notification. Trigger
 * and recovery creation is checked against the minimum interval and the alert's firing flag, along
 * with one pending row per target and that row's back-off fields. The tests then pick eligible
 * deliveries one per universe, fill eligible times for a back-off, count failures, complete
 * deliveries and promote notifications, and read a delivery's context. Fixture helpers record an
 * evaluation before each creation, and they check stored state by querying the tables directly.
 */
#include "alerts/src/store/notification_store.hpp"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "alerts/src/store/alert_definition_store.hpp"
#include "alerts/src/store/target_definition_store.hpp"
#include "alerts/tests/store/store_backends.hpp"
#include "alerts/tests/store/test_store.hpp"
#include "service/src/database/database_errors.hpp"
#include "utils/src/error_kinds.hpp"

#include <gtest/gtest.h>

namespace zanvil::alerts::store::test {
namespace {

using Row = ScheduledPendingNotificationTarget;

// Back-off constants used throughout: as the worked numbers below show, a row's eligible time is
// last_tried_at + min((permanent + transient errors) * 30, 900) * scheduling_scale_factor.
constexpr DeliveryBackoff kBackoff{.seconds_per_error = 30, .max_backoff_seconds = 900};

// Progress callback for fills whose (done, total) reports the test ignores.
void no_progress(std::int64_t, std::int64_t) {}

class NotificationStoreSuite : public StoreSuite {
 protected:
  const NotificationStore& notifications() const { return *parts().notifications; }

  // A workflow target of project "p" in `universe`.
  std::string target(std::string_view universe, bool notify_on_recovery = false) const {
    return parts()
        .target_definitions->create_target(universe, "p", TargetWrite{"t", "w", notify_on_recovery})
        .value();
  }

  // An alert of project "p" in `universe` notifying `targets`.
  std::string alert(std::string_view universe, std::vector<std::string> targets) const {
    return create_alert(universe, alert_configuration("spike", std::move(targets)));
  }

  // Records an evaluation at `at`, then creates a trigger notification for it; the result is false
  // when the interval since the last trigger has not passed.
  zv::Result<bool> trigger(const std::string& alert_id, double at, double interval) const {
    const std::string uuid = record_evaluation(alert_id, at);
    return notifications().create_notification({.alert_id = alert_id,
                                                .evaluation_id = uuid,
                                                .materialized_alert = R"({"name":"spike"})",
                                                .created_at = at,
                                                .min_notification_interval = interval});
  }

  // Records an evaluation and creates a recovery notification for it; the result is false when the
  // alert is not firing, and no notification is made.
  zv::Result<bool> recover(const std::string& alert_id, double at) const {
    const std::string uuid = record_evaluation(alert_id, at);
    return notifications().create_recovery_notification({.alert_id = alert_id,
                                                         .evaluation_id = uuid,
                                                         .materialized_alert = "{}",
                                                         .created_at = at});
  }

  bool firing(const std::string& alert_id) const {
    // The CASE turns the boolean into a number, so the same query reads through real() on both
    // backends.
    return real("SELECT CASE WHEN firing THEN 1 ELSE 0 END FROM alerts WHERE id = $1", {alert_id})
               .value() == 1;
  }

  double count(std::string_view table) const {
    // The table name is formatted into the SQL and is only given literal names here.
    return real(fmt::format("SELECT count(*) FROM {}", table)).value();
  }

  // The notifications as (kind, state), oldest first.
  std::vector<std::vector<std::string>> notification_kinds() const {
    return rows("SELECT kind, state FROM notifications ORDER BY id");
  }

  // The pending rows in key order.
  std::vector<Row> pending() const {
    std::vector<Row> found;
    for (const auto& row :
         rows("SELECT target_id, notification_id FROM pending_notification_targets ORDER BY "
              "notification_id, target_id")) {
      // Ids come back as text, so the notification id is parsed with stoll.
      found.push_back({.target_id = row[0], .notification_id = std::stoll(row[1])});
    }
    return found;
  }

  // One column of a pending row as a double; none for NULL.
  std::optional<double> pending_value(const Row& row, std::string_view column) const {
    // The column name is formatted in, while the row key is bound as parameters.
    return real(fmt::format("SELECT {} FROM pending_notification_targets WHERE target_id = $1 "
                            "AND notification_id = $2",
                            column),
                {row.target_id, row.notification_id});
  }

  std::string universe_id(std::string_view name) const {
    return rows("SELECT id FROM universes WHERE name = $1", {std::string(name)}).at(0).at(0);
  }

  // Stores the back-off constants that creation reads to give new rows an eligible time; without
  // this row, new rows get NULL (see the next test).
  void record_backoff(const DeliveryBackoff& backoff) const {
    execute(
        "INSERT INTO delivery_backoff_parameters (seconds_per_error, max_backoff_seconds) "
        "VALUES ($1, $2)",
        {backoff.seconds_per_error, backoff.max_backoff_seconds});
  }
};

TEST_P(NotificationStoreSuite, ATriggerWaitsForTheIntervalAndGetsOneFreshPlacedRowPerTarget) {
  record_backoff(kBackoff);
  const std::vector<std::string> targets = {target("u"), target("u")};
  const std::string id = alert("u", targets);
  // A new alert starts not firing, and the first trigger sets the flag.
  EXPECT_FALSE(firing(id));

  ASSERT_TRUE(trigger(id, 100, 60).value());
  EXPECT_TRUE(firing(id));
  EXPECT_EQ(notification_kinds(), (std::vector<std::vector<std::string>>{{"trigger", "pending"}}));
  EXPECT_EQ(real("SELECT created_at FROM notifications"), 100.0);
  EXPECT_EQ(rows("SELECT materialized_alert FROM notifications").at(0).at(0),
            R"({"name":"spike"})");
  EXPECT_EQ(rows("SELECT notifications.project_id FROM notifications"),
            rows("SELECT project_id FROM alerts"))
      << "found by the history reads of the alert's project";
  // One row per target, with zero errors, last_tried_at 0 and scale factor 1.
  const std::vector<Row> rows_made = pending();
  ASSERT_EQ(rows_made.size(), 2u);
  for (const Row& row : rows_made) {
    EXPECT_TRUE(row.target_id == targets[0] || row.target_id == targets[1]) << row.target_id;
    EXPECT_EQ(pending_value(row, "permanent_error_count"), 0.0);
    EXPECT_EQ(pending_value(row, "transient_error_count"), 0.0);
    EXPECT_EQ(pending_value(row, "last_tried_at"), 0.0);
    EXPECT_EQ(pending_value(row, "scheduling_scale_factor"), 1.0);
    // Never tried: 0 + min(0 * 30, 900) * 1.
    EXPECT_EQ(pending_value(row, "next_eligible_at"), 0.0);
    EXPECT_EQ(rows("SELECT universe_id FROM pending_notification_targets WHERE target_id = $1",
                   {row.target_id})
                  .at(0)
                  .at(0),
              universe_id("u"));
  }

  // 100 + 60 is after 150: nothing; at 160 the interval has passed.
  EXPECT_FALSE(trigger(id, 150, 60).value());
  // A refused trigger adds neither a notification nor rows.
  EXPECT_EQ(count("notifications"), 1.0);
  EXPECT_EQ(count("pending_notification_targets"), 2.0);
  // 100 + 60 is not after 160, so this trigger is accepted and adds a second notification with
  // another row per target, 4 in all.
  EXPECT_TRUE(trigger(id, 160, 60).value());
  EXPECT_EQ(count("notifications"), 2.0);
  EXPECT_EQ(count("pending_notification_targets"), 4.0);
}

// Without recorded back-off constants a new row has no eligible time: the scheduler then
// reads the back-off condition until the start-up fill computes one.
TEST_P(NotificationStoreSuite, WithoutRecordedBackoffANewRowHasNoEligibleTime) {
  const std::string id = alert("u", {target("u")});
  // Interval 0 and no recorded back-off: the trigger is accepted, but its row's next_eligible_at
  // stays NULL.
  ASSERT_TRUE(trigger(id, 100, 0).value());
  ASSERT_EQ(pending().size(), 1u);
  EXPECT_EQ(pending_value(pending()[0], "next_eligible_at"), std::nullopt);
}

TEST_P(NotificationStoreSuite, ARecoveryGoesOnlyToOptedInTargetsOfAFiringAlert) {
  const std::string plain = target("u");
  const std::string opted_in = target("u", true);
  const std::string id = alert("u", {plain, opted_in});

  // A recovery needs a firing alert; this one has never triggered.
  EXPECT_FALSE(recover(id, 50).value()) << "not firing";
  EXPECT_EQ(count("notifications"), 0.0);

  ASSERT_TRUE(trigger(id, 100, 60).value());
  // The recovery clears firing, and its notification is pending like the trigger's.
  ASSERT_TRUE(recover(id, 130).value());
  EXPECT_FALSE(firing(id));
  EXPECT_EQ(notification_kinds(), (std::vector<std::vector<std::string>>{{"trigger", "pending"},
                                                                         {"recovery", "pending"}}));
  const auto recovery_rows = rows(
      "SELECT target_id FROM pending_notification_targets WHERE notification_id = (SELECT id "
      "FROM notifications WHERE kind = 'recovery')");
  // Only the target created with notify_on_recovery gets a row for the recovery.
  EXPECT_EQ(recovery_rows, (std::vector<std::vector<std::string>>{{opted_in}}));
  // Once not firing, a second recovery is refused.
  EXPECT_FALSE(recover(id, 140).value()) << "recovered already";

  // The recovery neither waits for the interval nor restarts it: 100 + 60 is not after 160.
  EXPECT_TRUE(trigger(id, 160, 60).value());
  EXPECT_TRUE(firing(id));

  // An unknown alert gives false, not an error.
  EXPECT_FALSE(notifications()
                   .create_recovery_notification({.alert_id = "no-such-alert",
                                                  .evaluation_id = "no-such-evaluation",
                                                  .materialized_alert = "{}",
                                                  .created_at = 170})
                   .value());
}

TEST_P(NotificationStoreSuite, ARecoveryWithoutOptedInTargetsHasNoRowsAndPromotionCompletesIt) {
  const std::string id = alert("u", {target("u")});
  ASSERT_TRUE(trigger(id, 100, 0).value());
  ASSERT_TRUE(recover(id, 200).value());
  // The recovery made no rows of its own; the one row belongs to the trigger.
  EXPECT_EQ(count("pending_notification_targets"), 1.0) << "only the trigger's";
  // Promotion completes the recovery, which has no pending rows, and leaves the trigger pending
  // because its row is still there.
  ASSERT_TRUE(notifications().promote_notifications());
  EXPECT_EQ(notification_kinds(), (std::vector<std::vector<std::string>>{
                                      {"trigger", "pending"}, {"recovery", "complete"}}));
}

// Two evaluations of one alert may end at once (on two nodes): their creations check the
// interval one after the other, so only one notification is made.
TEST_P(NotificationStoreSuite, CreationsForOneAlertAtOnceMakeOneNotification) {
  const std::string id = alert("u", {target("u"), target("u")});
  // Six evaluations at the same time, all racing to create with interval 60, so only the first one
  // accepted may win.
  constexpr int kCreators = 6;
  std::vector<std::string> evaluations;
  for (int i = 0; i < kCreators; ++i) {
    evaluations.push_back(record_evaluation(id, 100));
  }
  std::atomic<int> created = 0;
  std::atomic<int> failed = 0;
  std::vector<std::thread> creators;
  for (const std::string& uuid : evaluations) {
    // Captures uuid by value, so each thread keeps its own evaluation id.
    creators.emplace_back([&, uuid] {
      const auto outcome = notifications().create_notification({.alert_id = id,
                                                                .evaluation_id = uuid,
                                                                .materialized_alert = "{}",
                                                                .created_at = 100,
                                                                .min_notification_interval = 60});
      // A store error counts as failed; false (interval not passed) counts as neither.
      if (!outcome) {
        ++failed;
      } else if (*outcome) {
        ++created;
      }
    });
  }
  for (std::thread& creator : creators) {
    creator.join();
  }
  // No creation fails on contention, exactly one succeeds, and the others see its interval.
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(created, 1);
  EXPECT_EQ(count("notifications"), 1.0);
  // The single notification has one row for each of its two targets.
  EXPECT_EQ(count("pending_notification_targets"), 2.0);
}

// Rows of two universes: one per universe, in the universes' order; with stored eligible times
// each universe's rows take their turns from its resume point in (eligible time, notification,
// target) order, wrapping, and rows in flight are stepped over.
TEST_P(NotificationStoreSuite, EligibleRowsArePickedOnePerUniverseFromTheirResumePoints) {
  const std::string first_alert = alert("first", {target("first")});
  const std::string second_alert = alert("second", {target("second")});
  // Interval 0, so all three triggers are accepted, each adding one row for the first universe's
  // single target.
  for (const double at : {100.0, 101.0, 102.0}) {
    ASSERT_TRUE(trigger(first_alert, at, 0).value());
  }
  ASSERT_TRUE(trigger(second_alert, 100, 0).value());
  const std::vector<Row> rows_made = pending();  // the first universe's three, then the second's
  ASSERT_EQ(rows_made.size(), 4u);
  const std::string first = universe_id("first");
  const std::string second = universe_id("second");
  // Fails the test on an error but still returns an empty list, so the checks after it can run.
  const auto pick = [&](double time, const ScheduledPendingNotificationTargetSet& excluded,
                        const DeliveryResumePoints& resume) {
    auto picked =
        notifications().eligible_deliveries_one_per_universe(time, kBackoff, excluded, resume);
    EXPECT_TRUE(picked.has_value()) << picked.error().debug();
    return picked.value_or(std::vector<EligibleDelivery>{});
  };

  // Before the fill the back-off condition finds them: one per universe, in random turns.
  auto by_condition = pick(1000, {}, {});
  // No back-off was recorded, so every row has a NULL eligible time, and the picks come with no
  // eligible_at.
  ASSERT_EQ(by_condition.size(), 2u);
  EXPECT_LT(by_condition[0].universe_id, by_condition[1].universe_id);
  for (const EligibleDelivery& delivery : by_condition) {
    EXPECT_FALSE(delivery.eligible_at.has_value());
  }
  // Excluding all three of the first universe's rows leaves only the second universe's row.
  by_condition = pick(1000, {rows_made[0], rows_made[1], rows_made[2]}, {});
  ASSERT_EQ(by_condition.size(), 1u);
  EXPECT_EQ(by_condition[0].row, rows_made[3]);
  EXPECT_EQ(by_condition[0].universe_id, second);

  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  // The fill gives all four rows a time and reports its progress, ending at (4, 4).
  EXPECT_EQ(notifications()
                .fill_eligible_times(kBackoff,
                                     [&](std::int64_t done, std::int64_t total) {
                                       progress.emplace_back(done, total);
                                     })
                .value(),
            4);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), (std::pair<std::int64_t, std::int64_t>(4, 4)));

  // The first universe's rows, in turn from a resume point.
  const auto first_of = [&](const DeliveryResumePoints& resume,
                            const ScheduledPendingNotificationTargetSet& excluded = {}) {
    // Returns the first universe's pick, whose eligible time is 0 because no row has been tried.
    for (const EligibleDelivery& delivery : pick(1000, excluded, resume)) {
      if (delivery.universe_id == first) {
        EXPECT_EQ(delivery.eligible_at, 0.0);
        return std::optional<Row>(delivery.row);
      }
    }
    return std::optional<Row>();
  };
  const auto after = [&](std::size_t index) {
    // A resume point at eligible time 0 just after the given row of the first universe.
    return DeliveryResumePoints{{first, DeliveryResumePoint{0.0, rows_made[index]}}};
  };
  EXPECT_EQ(pick(1000, {}, {}).size(), 2u);
  // Without a resume point, the first row in (eligible time, notification, target) order comes
  // first; each resume point then moves one row on.
  EXPECT_EQ(first_of({}), rows_made[0]);
  EXPECT_EQ(first_of(after(0)), rows_made[1]);
  EXPECT_EQ(first_of(after(1)), rows_made[2]);
  EXPECT_EQ(first_of(after(2)), rows_made[0]) << "wraps to the first";
  // From after row 0 with row 1 excluded, the turn skips to row 2.
  EXPECT_EQ(first_of(after(0), {rows_made[1]}), rows_made[2]);
  // With all of the universe's rows excluded, it gives nothing, even though a resume point exists.
  EXPECT_EQ(first_of(after(0), {rows_made[0], rows_made[1], rows_made[2]}), std::nullopt);
  EXPECT_TRUE(pick(0, {}, {}).empty()) << "eligible strictly after the eligible time";

  // A failure moves the row's time: 0 + min(1 * 30, 900) * 1 = 30, then halved by its factor.
  ASSERT_TRUE(notifications().count_transient_failure(rows_made[0], "flaky"));
  EXPECT_EQ(first_of({}), rows_made[1]);
  // A scale factor of 0.5 turns 30 into 15.
  ASSERT_TRUE(notifications().rescale_backoff(rows_made[0], 0.5));
  EXPECT_EQ(pending_value(rows_made[0], "next_eligible_at"), 15.0);
  // At 15, row 0 is not yet eligible because eligibility is strictly after 15, and rows 1 and 2
  // are excluded.
  EXPECT_EQ(pick(15, {rows_made[1], rows_made[2]}, {}).size(), 1u) << "only the second universe";
  // At 15.5, row 0 is eligible and reports its stored time 15.
  const auto at_last = pick(15.5, {rows_made[1], rows_made[2]}, {});
  ASSERT_EQ(at_last.size(), 2u);
  EXPECT_EQ(at_last[0].universe_id == first ? at_last[0].eligible_at : at_last[1].eligible_at,
            15.0);
}

TEST_P(NotificationStoreSuite, FillComputesMissingTimesAndAllOfThemForAnotherBackoff) {
  // Two targets and three triggers make 6 rows, all with NULL times, since no back-off was
  // recorded.
  const std::string id = alert("u", {target("u"), target("u")});
  for (const double at : {100.0, 200.0, 300.0}) {
    ASSERT_TRUE(trigger(id, at, 0).value());
  }
  const std::vector<Row> rows_made = pending();
  ASSERT_EQ(rows_made.size(), 6u);
  // A permanent failure at 1000 sets last_tried_at to 1000 and one error for row 0.
  ASSERT_TRUE(notifications().count_permanent_failure(rows_made[0], "broken", 1000));
  // Every row lacked a time, so all 6 are filled.
  EXPECT_EQ(notifications().fill_eligible_times(kBackoff, no_progress).value(), 6);
  // 1000 + min((0 + 1) * 30, 900) * 1.
  EXPECT_EQ(pending_value(rows_made[0], "next_eligible_at"), 1030.0);

  // Rows are ordered by (notification, target), so this target has one row in each of the three
  // notifications: three rows are cleared.
  execute("UPDATE pending_notification_targets SET next_eligible_at = NULL WHERE target_id = $1",
          {rows_made[1].target_id});
  EXPECT_EQ(notifications().fill_eligible_times(kBackoff, no_progress).value(), 3)
      << "the same back-off: only what lacks a time";
  EXPECT_EQ(real("SELECT count(*) FROM pending_notification_targets WHERE next_eligible_at IS "
                 "NULL"),
            0.0);

  const DeliveryBackoff other{.seconds_per_error = 45.5, .max_backoff_seconds = 40};
  // A different back-off recomputes all 6 rows, not only the missing ones.
  EXPECT_EQ(notifications().fill_eligible_times(other, no_progress).value(), 6);
  // 1000 + min(1 * 45.5, 40) * 1.
  EXPECT_EQ(pending_value(rows_made[0], "next_eligible_at"), 1040.0);
  // The parameters table keeps a single row, now holding the new constants.
  EXPECT_EQ(real("SELECT count(*) FROM delivery_backoff_parameters"), 1.0);
  EXPECT_EQ(real("SELECT seconds_per_error FROM delivery_backoff_parameters"), 45.5);
  EXPECT_EQ(real("SELECT max_backoff_seconds FROM delivery_backoff_parameters"), 40.0);
}

TEST_P(NotificationStoreSuite, FailuresAreCountedWithTheirMessageAndMoveTheEligibleTime) {
  record_backoff(kBackoff);
  const std::string id = alert("u", {target("u")});
  ASSERT_TRUE(trigger(id, 100, 0).value());
  const Row row = pending().at(0);

  // Transient failures bump their own count and overwrite the last message.
  ASSERT_TRUE(notifications().count_transient_failure(row, "timed out"));
  ASSERT_TRUE(notifications().count_transient_failure(row, "timed out again"));
  EXPECT_EQ(pending_value(row, "transient_error_count"), 2.0);
  EXPECT_EQ(pending_value(row, "last_tried_at"), 0.0) << "a transient failure keeps it";
  EXPECT_EQ(rows("SELECT last_error_message FROM pending_notification_targets"),
            (std::vector<std::vector<std::string>>{{"timed out again"}}));
  // last_tried_at stays 0, so two errors give 0 + min(2 * 30, 900) * 1 = 60.
  EXPECT_EQ(pending_value(row, "next_eligible_at"), 0.0 + 2 * 30.0);

  // A permanent failure returns the new permanent count and sets last_tried_at to its time.
  EXPECT_EQ(notifications().count_permanent_failure(row, "rejected", 500).value(), 1);
  EXPECT_EQ(notifications().count_permanent_failure(row, "rejected again", 510).value(), 2);
  EXPECT_EQ(pending_value(row, "last_tried_at"), 510.0);
  EXPECT_EQ(rows("SELECT last_error_message FROM pending_notification_targets"),
            (std::vector<std::vector<std::string>>{{"rejected again"}}));
  // 510 + min((2 + 2) * 30, 900) * 1.
  EXPECT_EQ(pending_value(row, "next_eligible_at"), 630.0);

  // No notification has this id, so both counts fail with RecordNotFound.
  const Row gone{.target_id = row.target_id, .notification_id = row.notification_id + 1};
  const auto expect_record_not_found = [](const auto& outcome) {
    ASSERT_FALSE(outcome.has_value());
    // template is needed because outcome's type depends on the generic lambda's parameter.
    EXPECT_NE(outcome.error().template find<zv::service::RecordNotFound>(), nullptr)
        << outcome.error().debug();
  };
  expect_record_not_found(notifications().count_transient_failure(gone, "x"));
  expect_record_not_found(notifications().count_permanent_failure(gone, "x", 1));
}

TEST_P(NotificationStoreSuite, CompletionMovesTheRowOnceAndPromotionCompletesTheNotification) {
  const std::string id = alert("u", {target("u"), target("u")});
  ASSERT_TRUE(trigger(id, 100, 0).value());
  const std::vector<Row> rows_made = pending();
  ASSERT_EQ(rows_made.size(), 2u);

  // Completing one of the two rows is not enough for promotion to complete the notification.
  ASSERT_TRUE(notifications().complete_delivery(rows_made[0], std::nullopt, 700));
  ASSERT_TRUE(notifications().promote_notifications());
  EXPECT_EQ(notification_kinds(), (std::vector<std::vector<std::string>>{{"trigger", "pending"}}))
      << "a row is still pending";
  // The last row is completed with an error message, emptying the pending table.
  ASSERT_TRUE(notifications().complete_delivery(rows_made[1], "Error: refused", 710));
  EXPECT_EQ(count("pending_notification_targets"), 0.0);
  // The first row's NULL error_message reads as an empty string through rows(), and the next check
  // confirms that it is stored as NULL.
  EXPECT_EQ(rows("SELECT target_id, error_message FROM completed_notification_targets ORDER BY "
                 "completed_at"),
            (std::vector<std::vector<std::string>>{{rows_made[0].target_id, ""},
                                                   {rows_made[1].target_id, "Error: refused"}}));
  EXPECT_EQ(real("SELECT count(*) FROM completed_notification_targets WHERE error_message IS "
                 "NULL AND completed_at = 700"),
            1.0);

  // A row that is already completed is not pending any more: a second completion fails with
  // NotFoundError naming its key and writes nothing.
  const auto again = notifications().complete_delivery(rows_made[0], std::nullopt, 720);
  ASSERT_FALSE(again.has_value());
  const auto* not_found = again.error().find<zv::utils::NotFoundError>();
  ASSERT_NE(not_found, nullptr) << again.error().debug();
  EXPECT_EQ(not_found->what,
            fmt::format("PendingNotificationTarget (target={}, notification_id={})",
                        rows_made[0].target_id, rows_made[0].notification_id));
  EXPECT_EQ(count("completed_notification_targets"), 2.0) << "changes nothing";

  // With no pending rows left, promotion now completes the notification.
  ASSERT_TRUE(notifications().promote_notifications());
  EXPECT_EQ(notification_kinds(), (std::vector<std::vector<std::string>>{{"trigger", "complete"}}));
}

TEST_P(NotificationStoreSuite, TheDeliveryContextSaysWhereAndWhyAndAMissingRowWhatWasRead) {
  const std::string target_id = target("u");
  const std::string id = alert("u", {target_id});
  ASSERT_TRUE(trigger(id, 100, 0).value());
  const Row row = pending().at(0);

  // Gathers the names and the evaluation a delivery needs from the row's target, workflow, alert
  // and notification.
  const auto context = notifications().delivery_context(row);
  ASSERT_TRUE(context.has_value()) << context.error().debug();
  EXPECT_EQ(context->universe, "u");
  EXPECT_EQ(context->project, "p");
  EXPECT_EQ(context->workflow_name, "w");
  EXPECT_EQ(context->alert_name, "spike");
  EXPECT_EQ(context->evaluation.alert_id, id);
  EXPECT_EQ(context->evaluation.uuid,
            rows("SELECT alert_evaluation_id FROM notifications").at(0).at(0));
  EXPECT_EQ(context->evaluation.evaluated_at, 100.0);
  EXPECT_EQ(context->evaluation.critical_group_count, 4);

  // A delete to run, and the error message the following read must then give.
  struct Case {
    std::string_view deleted;  // run before the read
    std::string context;
  };
  const std::vector<Case> cases = {
      {"DELETE FROM workflow1_target_configurations",
       fmt::format("reading the workflow of target {}", target_id)},
      {"DELETE FROM targets",
       fmt::format("reading the universe and project of target {}", target_id)},
  };
  // Deletions accumulate: the second case has lost both the workflow configuration and the
  // targets, yet it reports the universe-and-project read, which is therefore done before the
  // workflow read.
  for (const Case& c : cases) {
    execute(c.deleted);
    const auto missing = notifications().delivery_context(row);
    ASSERT_FALSE(missing.has_value()) << c.deleted;
    EXPECT_NE(missing.error().find<zv::service::RecordNotFound>(), nullptr)
        << missing.error().debug();
    EXPECT_EQ(missing.error().message(), c.context);
  }
}

// Runs every test once per backend, with backend_name naming each instance.
INSTANTIATE_TEST_SUITE_P(Stores, NotificationStoreSuite,
                         ::testing::Values(StoreBackend::Sqlite, StoreBackend::PostgreSql),
                         backend_name);

}  // namespace
}  // namespace zanvil::alerts::store::test
