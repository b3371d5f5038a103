/*
 * Tests LoopBacklogStore on both SQLite and PostgreSQL: how many enabled alerts are due, with
 * their earliest due time, and how many delivery rows are still pending. The fixture creates
 * alerts through the shared store helpers and then overwrites their stored due time with direct
 * SQL. Each check then reads the backlog counters against known table contents.
 */
#include "alerts/src/store/loop_backlog_store.hpp"

#include <optional>
#include <string>
#include <vector>

#include "alerts/src/store/alert_definition_store.hpp"
#include "alerts/src/store/notification_store.hpp"
#include "alerts/src/store/target_definition_store.hpp"
#include "alerts/tests/store/store_backends.hpp"
#include "alerts/tests/store/test_store.hpp"

#include <gtest/gtest.h>

namespace zanvil::alerts::store::test {
namespace {

class LoopBacklogStoreSuite : public StoreSuite {
 protected:
  const LoopBacklogStore& backlog() const { return *parts().backlog; }

  // An alert notifying `targets`, with its stored due time set by hand (a disabled alert keeps
  // the one given, which the count must still leave out).
  std::string add_alert(double next_due, bool enabled = true,
                        std::vector<std::string> targets = {}) const {
    MaterializedAlertConfiguration configuration = alert_configuration("a", std::move(targets));
    configuration.enabled = enabled;
    const std::string id = create_alert("u", configuration);
    // Sets next_due directly, so the test picks the due time regardless of what creation stored.
    execute("UPDATE alerts SET next_due = $1 WHERE id = $2", {next_due, id});
    return id;
  }
};

TEST_P(LoopBacklogStoreSuite, CountsDueEnabledAlertsAndTheirEarliestDueTime) {
  auto none = backlog().due_alerts(1000);
  ASSERT_TRUE(none) << none.error().debug();
  EXPECT_EQ(none->count, 0);
  EXPECT_EQ(none->earliest_due, std::nullopt);

  // At now = 1000, the alerts due at 900 and at exactly 1000 count, 1001 does not, and the
  // disabled one at 500 is left out even though it is the earliest.
  add_alert(900);
  add_alert(1000);  // due exactly now
  add_alert(1001);  // not due yet
  add_alert(500, /*enabled=*/false);
  auto due = backlog().due_alerts(1000);
  ASSERT_TRUE(due) << due.error().debug();
  EXPECT_EQ(due->count, 2);
  // 900 rather than 500, because the disabled alert is excluded from the minimum as well as from
  // the count.
  EXPECT_EQ(due->earliest_due, 900);
}

TEST_P(LoopBacklogStoreSuite, CountsTheDeliveryRowsNotCompletedYet) {
  EXPECT_EQ(backlog().pending_deliveries().value(), 0);
  const std::vector<std::string> targets = {
      parts().target_definitions->create_target("u", "p", TargetWrite{"t", "w"}).value(),
      parts().target_definitions->create_target("u", "p", TargetWrite{"t", "w"}).value()};
  // With due time 0 and two targets, the one notification gets one pending row per target, so the
  // count reaches 2.
  const std::string alert = add_alert(0, true, targets);
  const std::string evaluation = record_evaluation(alert, 10);
  ASSERT_TRUE(parts().notifications->create_notification(
      {.alert_id = alert, .evaluation_id = evaluation, .created_at = 10}));
  EXPECT_EQ(backlog().pending_deliveries().value(), 2);
  // Both pending rows share one notification, so reading its id from the table is enough to name
  // the first target's row; completing it leaves one.
  ASSERT_TRUE(parts().notifications->complete_delivery(
      {.target_id = targets[0],
       .notification_id = static_cast<std::int64_t>(
           real("SELECT notification_id FROM pending_notification_targets").value())},
      std::nullopt, 20));
  EXPECT_EQ(backlog().pending_deliveries().value(), 1);
}

// Runs every test once per backend, with backend_name naming each instance.
INSTANTIATE_TEST_SUITE_P(Stores, LoopBacklogStoreSuite,
                         ::testing::Values(StoreBackend::Sqlite, StoreBackend::PostgreSql),
                         backend_name);

}  // namespace
}  // namespace zanvil::alerts::store::test
