/*
 * Tests the target definition store on both SQLite and PostgreSQL, one run per backend from the
 * instantiation at the end. The suite's create() helper writes a target and returns its id. The
 * tests check three things: read, update and delete are scoped to a project; listing pages through
 * ids in order; a target that has lost its settings row still reads but refuses updates.
 */
#include "alerts/src/store/target_definition_store.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "alerts/src/alert_errors.hpp"
#include "alerts/tests/store/store_backends.hpp"
#include "client/src/ombrex_scope.hpp"

#include <gtest/gtest.h>

namespace zanvil::alerts::store::test {
namespace {

class TargetDefinitionStoreSuite : public StoreSuite {
 protected:
  // Every call goes through the target definitions store of the backend the suite was instantiated
  // with.
  const TargetDefinitionStore& targets() const { return *parts().target_definitions; }

  std::string create(std::string_view universe, std::string_view project, std::string_view name,
                     bool notify_on_recovery = false) const {
    // The workflow name is derived from the name, so "ops" is stored with workflow "watcher-ops";
    // value() is taken because every caller expects creation to succeed.
    return targets()
        .create_target(universe, project,
                       TargetWrite{name, "watcher-" + std::string(name), notify_on_recovery})
        .value();
  }
};

TEST_P(TargetDefinitionStoreSuite, ATargetIsReadUpdatedAndDeletedOnlyInItsOwnProject) {
  const zv::client::OmbrexScope scope("u", "p");
  const std::string id = create("u", "p", "ops", true);
  // The stored target carries the universe and project of the creating call, not just the written
  // fields.
  EXPECT_EQ(targets().read_target(scope, id).value(),
            (StoredTarget{id, "u", "p", "ops", "watcher-ops", true}));

  // The same id seen from another project, or another universe, is not there.
  for (const auto& other : {zv::client::OmbrexScope("u", "q"), zv::client::OmbrexScope("v", "p")}) {
    // Each operation from the wrong scope gives the same not-found error, naming "target", as an
    // id that never existed.
    expect_not_found(targets().read_target(other, id), "target");
    expect_not_found(targets().update_target(other, id, TargetWrite{"x", "y", false}), "target");
    expect_not_found(targets().delete_target(other, id), "target");
  }

  // The update replaces all three written fields, including turning notify_on_recovery from true
  // back to false.
  ASSERT_TRUE(targets().update_target(scope, id, TargetWrite{"oncall", "pager", false}));
  EXPECT_EQ(targets().read_target(scope, id).value(),
            (StoredTarget{id, "u", "p", "oncall", "pager", false}));

  ASSERT_TRUE(targets().delete_target(scope, id));
  expect_not_found(targets().read_target(scope, id), "target");
  // Deleting again reports not found rather than succeeding a second time.
  expect_not_found(targets().delete_target(scope, id), "target");
}

// Seven targets listed three at a time come back as pages of 3, 3 and 1. Each later page starts
// after the last id of the page before it.
TEST_P(TargetDefinitionStoreSuite, PagesFollowIdOrderToTheEndWithoutGapsOrRepeats) {
  std::vector<std::string> created;
  for (int i = 0; i < 7; ++i) {
    created.push_back(create("u", "p", "t" + std::to_string(i)));
  }
  create("u", "other", "elsewhere");  // another project's target is never listed
  // The store lists in id order, so the expected list is the sorted ids, not creation order.
  std::ranges::sort(created);

  const zv::client::OmbrexScope scope("u", "p");
  std::vector<std::string> listed;
  // An empty `after` asks for the first page.
  std::string after;
  while (true) {
    const auto page = targets().list_targets(scope, after, 3).value();
    for (const auto& target : page) {
      listed.push_back(target.id);
    }
    // A short page is the last one; had the count been a multiple of 3, the extra empty page would
    // stop the loop just the same.
    if (page.size() < 3) {
      break;
    }
    after = page.back().id;
  }
  EXPECT_EQ(listed, created);
  // A project with no targets lists as an empty page, not as an error.
  EXPECT_TRUE(targets().list_targets(zv::client::OmbrexScope("u", "none"), "", 10)->empty());
}

TEST_P(TargetDefinitionStoreSuite,
       ATargetWithoutItsSettingsRowIsNotReplacedAndReadsWithoutWorkflow) {
  const zv::client::OmbrexScope scope("u", "p");
  const std::string id = create("u", "p", "ops");
  // Every settings row is removed while the target rows stay, which is the state under test.
  execute("DELETE FROM workflow1_target_configurations");

  EXPECT_EQ(targets().read_target(scope, id)->workflow_name, std::nullopt);
  // The failed update names the settings table, and the name check below shows the target row was
  // left as it was.
  expect_not_found(targets().update_target(scope, id, TargetWrite{"renamed", "w", true}),
                   "workflow1_target_configuration");
  EXPECT_EQ(targets().read_target(scope, id)->name, "ops") << "nothing was written";
}

// Each test runs once per backend, with the test names suffixed by backend_name.
INSTANTIATE_TEST_SUITE_P(Stores, TargetDefinitionStoreSuite,
                         ::testing::Values(StoreBackend::Sqlite, StoreBackend::PostgreSql),
                         backend_name);

}  // namespace
}  // namespace zanvil::alerts::store::test
