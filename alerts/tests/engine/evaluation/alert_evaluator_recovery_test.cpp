// Firing and recovery through the evaluation of real alerts: the substitute query server's
// crashes enter the alert's window (it fires) and leave it again as the window moves on (it
// recovers); the provisioner the engine runs with writes to the real store, stamped by a clock
// the test sets.

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "alerts/src/definitions/alert_definitions.hpp"
#include "alerts/src/engine/evaluation/alert_evaluator.hpp"
#include "alerts/src/engine/notifications/notification_provisioning.hpp"
#include "alerts/src/engine/notifications/promotion_waker.hpp"
#include "alerts/src/store/notification.hpp"
#include "alerts/src/store/sqlite/sqlite_rows.hpp"
#include "alerts/tests/engine/evaluation/evaluation_test_bed.hpp"
#include "alerts/tests/test_setup.hpp"
#include "client/src/ombrex_scope.hpp"
#include "utils/src/time_helpers.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

namespace zanvil::alerts {
namespace {

using store::NotificationKind;
using zv::fake_ombrexd::FailureMode;

constexpr double kCreatedAt = 1'900'000'000;  // the provisioner's clock at the start
constexpr double kQueryPeriod = 3600;
constexpr double kInterval = 600;  // the bed's alerts' min_notification_interval

// NotificationSeen: a notification of an alert with the targets of its delivery rows.
struct NotificationSeen {
  std::string kind;
  double created_at = 0;
  std::vector<std::string> targets;  // in id order
  std::int64_t counts = 0;           // the sum of its evaluation's four counts

  bool operator==(const NotificationSeen&) const = default;
};

class AlertRecovery : public ::testing::Test {
 protected:
  AlertRecovery() {
    bed_.log_in();
    ops_ = bed_.add_target("ops", false);
    pager_ = bed_.add_target("pager", true);
    context_.provisioner = std::make_shared<StoreNotificationProvisioner>(
        bed_.store().notifications(), std::make_shared<PromotionWaker>(),
        [this] { return provisioner_clock_; });
    // 150 crashes of one type: critical (the trigger's threshold is 100) while they are inside
    // the window, gone once the window has moved an hour past them.
    bed_.add_records("u", "SIGSEGV", 150);
    crashes_in_window_ = std::floor(zv::utils::get_time()) + 2;
    crashes_gone_ = crashes_in_window_ + 2 * kQueryPeriod;
  }

  std::string add_alert() {
    return bed_.add_alert("u", kQueryPeriod, test::kCountPerErrorType, {ops_, pager_});
  }

  // Evaluates the alert over the window that ends at `window_end`; the provisioner's clock
  // reads `clock`.
  void evaluate(const std::string& alert_id, double window_end, double clock) {
    provisioner_clock_ = clock;
    InFlightSet in_flight;
    in_flight.add_all(std::vector<std::string>{alert_id});
    evaluate_one_alert(context_, alert_id, in_flight, window_end);
  }
  void fire(const std::string& id, double clock) { evaluate(id, crashes_in_window_, clock); }
  void quiet(const std::string& id, double clock) { evaluate(id, crashes_gone_, clock); }

  std::vector<NotificationSeen> notifications(const std::string& alert_id) {
    auto conn = bed_.conn();
    SQLite::Statement select(
        *conn,
        "SELECT n.kind, n.created_at, e.warning_trigger_count + e.critical_trigger_count + "
        "e.warning_group_count + e.critical_group_count, "
        "(SELECT group_concat(target_id) FROM (SELECT target_id FROM pending_notification_targets "
        "  WHERE notification_id = n.id ORDER BY target_id)) "
        "FROM notifications n JOIN alert_evaluations e ON e.uuid = n.alert_evaluation_id "
        "WHERE e.alert_id = ? ORDER BY n.id");
    select.bind(1, alert_id);
    std::vector<NotificationSeen> seen;
    while (select.executeStep()) {
      NotificationSeen notification{select.getColumn(0).getString(),
                                    select.getColumn(1).getDouble(),
                                    {},
                                    select.getColumn(2).getInt64()};
      std::string targets = select.getColumn(3).getString();
      for (std::size_t start = 0; !targets.empty() && start <= targets.size();) {
        const std::size_t comma = std::min(targets.find(',', start), targets.size());
        notification.targets.push_back(targets.substr(start, comma - start));
        start = comma + 1;
      }
      seen.push_back(std::move(notification));
    }
    return seen;
  }

  bool firing(const std::string& alert_id) {
    auto conn = bed_.conn();
    SQLite::Statement select(*conn, "SELECT firing FROM alerts WHERE id = ?");
    select.bind(1, alert_id);
    EXPECT_TRUE(select.executeStep());
    return select.getColumn(0).getInt() != 0;
  }

  // Replaces the alert's definition with `change` applied to it, as a client's PUT does.
  template <class Change>
  void replace(const std::string& alert_id, Change change) {
    MaterializedAlert alert = test::expect_ok(
        bed_.store().alert_definitions()->materialize_alert_noauth(alert_id), "alert");
    change(alert.configuration);
    test::expect_ok(
        alert_definitions::update(*bed_.store().alert_definitions(),
                                  zv::client::OmbrexScope("u", "p"), alert_id, alert.configuration),
        "replacement");
  }

  std::vector<std::string> both_targets() const {
    std::vector<std::string> targets{ops_, pager_};
    std::ranges::sort(targets);
    return targets;
  }

  test::EvaluationTestBed bed_;
  EvaluationContext context_ = bed_.context();
  double provisioner_clock_ = kCreatedAt;
  std::string ops_, pager_;
  double crashes_in_window_ = 0, crashes_gone_ = 0;
};

TEST_F(AlertRecovery, FiresRecoversOnceAndFiresAgainOnlyAfterTheInterval) {
  const std::string id = add_alert();

  fire(id, kCreatedAt);
  ASSERT_TRUE(firing(id));
  quiet(id, kCreatedAt + 10);
  EXPECT_FALSE(firing(id));
  quiet(id, kCreatedAt + 20);            // a second quiet evaluation sends nothing
  fire(id, kCreatedAt + kInterval - 1);  // held back by the interval: does not fire
  EXPECT_FALSE(firing(id));
  quiet(id, kCreatedAt + kInterval - 0.5);  // nothing to recover from
  fire(id, kCreatedAt + kInterval);  // the interval counts from the first trigger notification
  EXPECT_TRUE(firing(id));

  const std::vector<NotificationSeen> expected = {
      {std::string(NotificationKind::kTrigger), kCreatedAt, both_targets(), 2},
      {std::string(NotificationKind::kRecovery), kCreatedAt + 10, {pager_}, 0},
      {std::string(NotificationKind::kTrigger), kCreatedAt + kInterval, both_targets(), 2},
  };
  EXPECT_EQ(notifications(id), expected);
  EXPECT_EQ(bed_.evaluations(id).size(), 6u);
}

TEST_F(AlertRecovery, AFailedEvaluationNeitherFiresNorRecovers) {
  const std::string id = add_alert();
  bed_.set_faults({.failure_rate = 1, .failure_mode = FailureMode::ErrorObject});
  fire(id, kCreatedAt);
  EXPECT_FALSE(firing(id));
  bed_.set_faults({});
  fire(id, kCreatedAt + 1);
  ASSERT_TRUE(firing(id));

  bed_.set_faults({.failure_rate = 1, .failure_mode = FailureMode::Http500});
  quiet(id, kCreatedAt + 2);
  EXPECT_TRUE(firing(id));
  ASSERT_EQ(notifications(id).size(), 1u);
  ASSERT_TRUE(bed_.evaluations(id).back().error.has_value());

  bed_.set_faults({});
  quiet(id, kCreatedAt + 3);
  EXPECT_FALSE(firing(id));
  ASSERT_EQ(notifications(id).size(), 2u);
  EXPECT_EQ(notifications(id)[1].kind, NotificationKind::kRecovery);
}

TEST_F(AlertRecovery, AMuteSetWhileFiringHoldsTheRecoveryBackUntilItEnds) {
  const std::string id = add_alert();
  fire(id, kCreatedAt);
  replace(id, [](MaterializedAlertConfiguration& c) { c.mute_until = kCreatedAt + 100; });
  ASSERT_TRUE(firing(id)) << "muting keeps the alert firing";

  quiet(id, kCreatedAt + 50);
  EXPECT_TRUE(firing(id));
  EXPECT_EQ(notifications(id).size(), 1u);

  quiet(id, kCreatedAt + 100);  // the mute has ended
  EXPECT_FALSE(firing(id));
  ASSERT_EQ(notifications(id).size(), 2u);
  EXPECT_EQ(notifications(id)[1].kind, NotificationKind::kRecovery);
}

// A replacement that changes what the alert evaluates ends its firing without a word; one that
// changes only how it is shown or paced keeps it, and the recovery follows as usual.
TEST_F(AlertRecovery, ChangingWhatIsEvaluatedEndsFiringSilentlyAndRenamingKeepsIt) {
  using Change = void (*)(MaterializedAlertConfiguration&);
  const struct {
    const char* name;
    Change change;
    bool recovers;
  } cases[] = {
      {"renamed", [](MaterializedAlertConfiguration& c) { c.name = "crash surge"; }, true},
      {"disabled", [](MaterializedAlertConfiguration& c) { c.enabled = false; }, false},
      {"another query",
       [](MaterializedAlertConfiguration& c) {
         c.query = R"({"group": ["error.type"], "fold": {"error.type": [["count"], ["unique"]]}})";
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = add_alert();
    fire(id, kCreatedAt);
    ASSERT_TRUE(firing(id));
    replace(id, c.change);
    EXPECT_EQ(firing(id), c.recovers);

    quiet(id, kCreatedAt + 10);

    EXPECT_FALSE(firing(id));
    const auto seen = notifications(id);
    ASSERT_EQ(seen.size(), c.recovers ? 2u : 1u);
    if (c.recovers) {
      EXPECT_EQ(seen[1].kind, NotificationKind::kRecovery);
    }
  }
}

}  // namespace
}  // namespace zanvil::alerts
