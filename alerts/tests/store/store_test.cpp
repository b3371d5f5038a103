/*
 * Checks Store::open on its own. Opening does not touch the database: no SQLite file appears, and
 * a PostgreSQL description naming a closed port still opens. Each store hands out every interface
 * non-null. An unsupported client is accepted at open, and every unit of work then refuses it with
 * an InvalidArgError.
 */
#include "alerts/src/store/store.hpp"

#include <cstdint>
#include <filesystem>
#include <string>

#include "client/src/ombrex_scope.hpp"
#include "service/src/database/database.hpp"
#include "testsupport/src/temp_dir.hpp"
#include "utils/src/error_kinds.hpp"

#include <gtest/gtest.h>

namespace zanvil::alerts::store {
namespace {

TEST(StoreTest, OpeningTheStoreOpensNoConnection) {
  const zv::testing::TempDir dir;
  const auto opened = Store::open(zv::service::Database::new_((dir / "alerts.db").string()));
  ASSERT_TRUE(opened.has_value()) << opened.error().debug();
  // No file after opening shows that open only keeps the description and opens no SQLite
  // connection.
  EXPECT_FALSE(std::filesystem::exists(dir / "alerts.db"));
}

// The client is checked by each unit of work, whichever interface runs it, not when the store
// is opened at start-up.
TEST(StoreTest, AnotherClientOpensAndEveryUnitOfWorkRefusesIt) {
  const zv::testing::TempDir dir;
  auto description = zv::service::Database::new_((dir / "alerts.db").string());
  // A client value that the units of work refuse, while open still accepts it.
  description.client = "mysql";
  const auto opened = Store::open(description);
  ASSERT_TRUE(opened.has_value()) << opened.error().debug();
  const zv::client::OmbrexScope scope("u", "p");
  // A generic lambda, because each interface answers a different Result type; `template` is needed
  // before find because outcome's type is dependent.
  const auto refused = [](const auto& outcome) {
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().message(), "invalid argument client value 'mysql'");
    EXPECT_NE(outcome.error().template find<zv::utils::InvalidArgError>(), nullptr);
  };
  refused(opened->alert_definitions()->delete_alert(scope, "a"));
  refused(opened->target_definitions()->read_target(scope, "t"));
  // Empty or zero arguments are enough, since the client is refused whatever the arguments are.
  refused(opened->alert_schedule()->due_alerts_one_per_universe({}, {}, {}));
  refused(opened->alert_schedule()->fill_due_times({}, [](std::int64_t, std::int64_t) {}));
  refused(opened->evaluations()->record_evaluation({}, 0, 0.5, [](std::int64_t) {}));
  refused(opened->notifications()->promote_notifications());
  refused(opened->notifications()->fill_eligible_times({}, [](std::int64_t, std::int64_t) {}));
  refused(opened->history()->error_log(scope, {}));
  refused(opened->history()->alert_statuses(scope, "", 10, {}));
  refused(opened->retention()->delete_expired_evaluations(0, 1));
  refused(opened->backlog()->due_alerts(0));
  refused(opened->backlog()->pending_deliveries());
  // Even after twelve refused calls no file exists, so each refusal comes before any connection is
  // opened.
  EXPECT_FALSE(std::filesystem::exists(dir / "alerts.db"));
}

// A store with a missing part would fail its loops at their first pass: each store opens with
// every part, and on PostgreSQL without connecting (an unreachable server is no error yet).
TEST(StoreTest, EachStoreOpensWithEveryPartAndWithoutConnecting) {
  const zv::testing::TempDir dir;
  for (const auto& description :
       {zv::service::Database::new_((dir / "alerts.db").string()),
        zv::service::Database::postgresql("postgresql://127.0.0.1:1/a")}) {
    SCOPED_TRACE(description.client);
    const auto opened = Store::open(description);
    ASSERT_TRUE(opened.has_value()) << opened.error().debug();
    EXPECT_NE(opened->alert_definitions(), nullptr);
    EXPECT_NE(opened->target_definitions(), nullptr);
    EXPECT_NE(opened->alert_schedule(), nullptr);
    EXPECT_NE(opened->evaluations(), nullptr);
    EXPECT_NE(opened->notifications(), nullptr);
    EXPECT_NE(opened->history(), nullptr);
    EXPECT_NE(opened->retention(), nullptr);
    EXPECT_NE(opened->backlog(), nullptr);
  }
}

}  // namespace
}  // namespace zanvil::alerts::store
