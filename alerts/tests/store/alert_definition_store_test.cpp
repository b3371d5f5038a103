/*
 * Runs on both the SQLite and the PostgreSQL store and checks that an alert definition is read
 * back as it was written, that reads, updates and deletes reach only the alert's own universe and
 * project, that listing pages by id, and that writes keep a stored due time. Each test creates
 * targets through the target store, builds a configuration with `configuration()`, and checks
 * failures with `expect_not_found` by the kind of thing it names.
 */
#include "alerts/src/store/alert_definition_store.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "alerts/src/alert_errors.hpp"
#include "alerts/src/store/target_definition_store.hpp"
#include "alerts/tests/store/store_backends.hpp"
#include "client/src/ombrex_scope.hpp"

#include <gtest/gtest.h>

namespace zanvil::alerts::store::test {
namespace {

// Fractional periods and times, plus two triggers with different operators and aggregation
// indices, make a round trip that rounded a value or reordered the triggers fail the equality
// checks.
MaterializedAlertConfiguration configuration(std::string name, std::vector<std::string> targets) {
  MaterializedAlertConfiguration made;
  made.name = std::move(name);
  made.enabled = true;
  made.query = R"({"filter":[]})";
  made.query_period = 3600.5;
  made.min_notification_interval = 0.1;
  made.mute_until = 1734567890.123456;
  made.triggers = {
      Trigger{{"errors", 2}, ComparisonOperator::Ge, 10, 100},
      Trigger{{"count", 0}, ComparisonOperator::Le, 0.25, 1e-9},
  };
  made.targets = std::move(targets);
  return made;
}

class AlertDefinitionStoreSuite : public StoreSuite {
 protected:
  const AlertDefinitionStore& alerts() const { return *parts().alert_definitions; }

  // Creates a target in universe "u" under `project` and returns its id, so that alerts can be
  // linked to targets of their own project or of another one.
  std::string target(std::string_view project = "p") const {
    return parts()
        .target_definitions->create_target("u", project, TargetWrite{"t", "w", false})
        .value();
  }

  // Matches the "u"/"p" passed to `create_alert`, so reads through it see the alerts these tests
  // create.
  const zv::client::OmbrexScope scope_{"u", "p"};
};

TEST_P(AlertDefinitionStoreSuite, AnAlertIsReadBackWholeWithItsTriggersAndTargetsInOrder) {
  const std::vector<std::string> targets = {target(), target(), target()};
  // The targets are given out of creation order, so comparing the configuration read back shows
  // that the store keeps the order as written.
  const auto config = configuration("spike", {targets[2], targets[0], targets[1]});
  // The second field of the write is the verdict of the configuration check, where `{}` means it
  // passed; the third feeds the stored due time, as the due-time test works through.
  const MaterializedAlert created =
      alerts().create_alert("u", "p", AlertDefinitionWrite{config, {}, 0.75}).value();
  EXPECT_EQ(created.universe, "u");
  EXPECT_EQ(created.project, "p");
  EXPECT_EQ(created.configuration, config);
  EXPECT_EQ(alerts().materialize_alert(scope_, created.id).value(), created);
  EXPECT_EQ(alerts().materialize_alert_noauth(created.id).value(), created);

  auto replaced = configuration("renamed", {targets[1]});
  // Keeping only the second trigger means the update must remove the first trigger's row, not just
  // add rows.
  replaced.triggers = {replaced.triggers[1]};
  replaced.enabled = false;
  const MaterializedAlert updated =
      alerts().update_alert(scope_, created.id, AlertDefinitionWrite{replaced, {}, 0.5}).value();
  EXPECT_EQ(updated.id, created.id);
  EXPECT_EQ(updated.configuration, replaced);
  EXPECT_EQ(alerts().materialize_alert(scope_, created.id).value(), updated);
}

TEST_P(AlertDefinitionStoreSuite, AnotherProjectsAlertOrTargetIsNotFound) {
  const std::string own = target();
  const std::string foreign = target("q");
  // One foreign target among own ones refuses the whole alert.
  const auto refused = alerts().create_alert(
      "u", "p", AlertDefinitionWrite{configuration("a", {own, foreign}), {}, 0.5});
  expect_not_found(refused, "target");
  expect_not_found(alerts().check_new_alert(
                       "u", "p", AlertDefinitionWrite{configuration("a", {foreign}), {}, 0.5}),
                   "target");
  EXPECT_TRUE(
      alerts().check_new_alert("u", "p", AlertDefinitionWrite{configuration("a", {own}), {}, 0.5}));
  // A project without rows has no targets, and checking it writes nothing.
  expect_not_found(alerts().check_new_alert(
                       "u", "new", AlertDefinitionWrite{configuration("a", {own}), {}, 0.5}),
                   "target");
  // The new project still lists nothing, so the failed check created no rows for it.
  EXPECT_TRUE(alerts().list_alerts(zv::client::OmbrexScope("u", "new"), "", 10)->empty());

  const MaterializedAlert created =
      alerts()
          .create_alert("u", "p", AlertDefinitionWrite{configuration("a", {own}), {}, 0.5})
          .value();
  // Changing either the universe or the project alone hides the alert, so both parts of the scope
  // are matched.
  for (const auto& other : {zv::client::OmbrexScope("u", "q"), zv::client::OmbrexScope("v", "p")}) {
    expect_not_found(alerts().materialize_alert(other, created.id), "alert");
    expect_not_found(alerts().update_alert(other, created.id,
                                           AlertDefinitionWrite{configuration("b", {}), {}, 0.5}),
                     "alert");
    expect_not_found(alerts().delete_alert(other, created.id), "alert");
  }
  // The read without a scope still reports an unknown id as not found.
  expect_not_found(alerts().materialize_alert_noauth("missing"), "alert");

  // The configuration check's verdict wins over the targets.
  const auto invalid = alerts().update_alert(
      scope_, created.id,
      AlertDefinitionWrite{configuration("b", {}), zv::fail(alert_errors::NotFoundError{"x"}), 0});
  // The failed verdict is returned even though the empty target list would pass, and the stored
  // name stays "a", so nothing was written.
  expect_not_found(invalid, "x");
  EXPECT_EQ(alerts().materialize_alert(scope_, created.id)->configuration.name, "a");
}

TEST_P(AlertDefinitionStoreSuite, DeletingAnAlertTakesItsTriggersAndLinksAlong) {
  const std::string own = target();
  const MaterializedAlert created =
      alerts()
          .create_alert("u", "p", AlertDefinitionWrite{configuration("a", {own}), {}, 0.5})
          .value();
  ASSERT_TRUE(alerts().delete_alert(scope_, created.id));
  expect_not_found(alerts().materialize_alert(scope_, created.id), "alert");
  // A second delete finds nothing, so deleting twice is an error, not a silent success.
  expect_not_found(alerts().delete_alert(scope_, created.id), "alert");
  // The target stays, and can be deleted without anything left pointing at it.
  EXPECT_TRUE(parts().target_definitions->delete_target(scope_, own));
}

TEST_P(AlertDefinitionStoreSuite, PagesFollowIdOrderToTheEnd) {
  std::vector<std::string> created;
  for (int i = 0; i < 5; ++i) {
    created.push_back(
        alerts()
            .create_alert("u", "p",
                          AlertDefinitionWrite{configuration("a" + std::to_string(i), {}), {}, 0.5})
            .value()
            .id);
  }
  // Listing follows id order, not creation order, so the expected ids are sorted.
  std::ranges::sort(created);
  std::vector<std::string> listed;
  std::string after;
  while (true) {
    // With 5 alerts and pages of 2, the pages hold 2, 2 and 1 alerts; `after` is the last id of
    // the previous page, and the short page ends the loop.
    const auto page = alerts().list_alerts(scope_, after, 2).value();
    for (const auto& item : page) {
      listed.push_back(item.id);
      EXPECT_EQ(item.query_period, 3600.5);
      EXPECT_EQ(item.mute_until, 1734567890.123456);
      EXPECT_TRUE(item.enabled);
    }
    if (page.size() < 2) {
      break;
    }
    after = page.back().id;
  }
  EXPECT_EQ(listed, created);
}

// The stored due time is the scheduler's due condition computed ahead: both stores must write
// the same double for the same alert, and none for a disabled one.
TEST_P(AlertDefinitionStoreSuite, TheStoredDueTimeFollowsTheDefinitionWithTheRecordedParameters) {
  // Records backoff bound 5, maximum interval 1800.25 and jitter 0.3 as the parameters the stored
  // due time is computed with.
  execute(
      "INSERT INTO alert_due_parameters (max_linear_backoff_iters, max_evaluation_interval, "
      "jitter_multiplier) VALUES (5, 1800.25, 0.3)");
  // Reads `next_due` as an optional real, which is empty when the column is NULL.
  const auto next_due = [&](const std::string& id) {
    return real("SELECT next_due FROM alerts WHERE id = '" + id + "'");
  };
  const MaterializedAlert created =
      alerts()
          .create_alert("u", "p", AlertDefinitionWrite{configuration("a", {}), {}, 0.75})
          .value();
  // Never evaluated, no failures: 0 + min(1, 5) * min(3600.5, 1800.25) * (0.75 * J + (1 - J) / 2).
  EXPECT_EQ(next_due(created.id), 0.0 + 1 * 1800.25 * (0.75 * 0.3 + (1.0 - 0.3) * 0.5));

  // With period 60.125 below the cap and factor 0.1, the due time becomes 60.125 * (0.03 + 0.35) =
  // 22.8475, where before it was 1800.25 * 0.575 = 1035.14375.
  auto shorter = configuration("a", {});
  shorter.query_period = 60.125;
  ASSERT_TRUE(alerts().update_alert(scope_, created.id, AlertDefinitionWrite{shorter, {}, 0.1}));
  EXPECT_EQ(next_due(created.id), 0.0 + 1 * 60.125 * (0.1 * 0.3 + (1.0 - 0.3) * 0.5));

  shorter.enabled = false;
  ASSERT_TRUE(alerts().update_alert(scope_, created.id, AlertDefinitionWrite{shorter, {}, 0.1}));
  EXPECT_EQ(next_due(created.id), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Stores, AlertDefinitionStoreSuite,
                         ::testing::Values(StoreBackend::Sqlite, StoreBackend::PostgreSql),
                         backend_name);

}  // namespace
}  // namespace zanvil::alerts::store::test
