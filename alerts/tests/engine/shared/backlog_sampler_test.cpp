/*
 * Checks BacklogSampler, which counts due alerts and pending deliveries in the store and writes
 * them to process-wide metric gauges at most once per period. Time is passed in as explicit
 * steady_clock points, so the tests step through the period without sleeping. Because the gauges
 * are global, each test reads them right after its own samples.
 */
#include "alerts/src/engine/shared/backlog_sampler.hpp"

#include <chrono>
#include <string>

#include "alerts/src/engine/evaluation/alert_evaluation_metrics.hpp"
#include "alerts/src/engine/notifications/pending_notification_metrics.hpp"
#include "alerts/tests/store/test_store.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

namespace zanvil::alerts {
namespace {

using namespace std::chrono_literals;

class BacklogSamplerTest : public ::testing::Test {
 protected:
  // An alert with its stored due time (none for a disabled one).
  std::string add_alert(double next_due, bool enabled = true) {
    auto conn = store_.conn();
    const std::string id = store::test::add_alert(*conn, project_);
    // Overwrites the due time and enabled flag that add_alert set, so the test decides which
    // alerts count as due.
    SQLite::Statement place(*conn, "UPDATE alerts SET next_due = ?, enabled = ? WHERE id = ?");
    place.bind(1, next_due);
    place.bind(2, enabled);
    place.bind(3, id);
    place.exec();
    return id;
  }

  void add_pending_delivery() {
    auto conn = store_.conn();
    const std::string alert = store::test::add_alert(*conn, project_);
    const std::string target = store::test::add_target(*conn, project_);
    // A pending delivery is a notification linking an evaluation of a new alert to a new target.
    store::test::add_notification(*conn, store::test::add_evaluation(*conn, alert, 10), target);
  }

  store::test::TestStore store_;
  std::string project_ = store::test::add_project(*store_.conn());
};

TEST_F(BacklogSamplerTest, SetsTheGaugesAtMostOncePerPeriod) {
  add_alert(900);
  add_alert(950);
  add_alert(990);
  add_pending_delivery();
  // Two samplers with the same 10 s period, each keeping its own time of last sample.
  BacklogSampler evaluation(store_.store().backlog(), 10s);
  BacklogSampler delivery(store_.store().backlog(), 10s);
  const auto start = std::chrono::steady_clock::time_point(100s);

  // One of the three due alerts is already with a worker.
  ASSERT_TRUE(evaluation.sample_due_alerts(1000, 1, start));
  ASSERT_TRUE(delivery.sample_pending_deliveries(start));
  // Three alerts are due by 1000 and one is in flight, giving 2. The oldest due time is 900,
  // giving 1000 - 900 = 100 s overdue.
  EXPECT_EQ(alert_evaluation_metrics().due_alerts.get(), 2);
  EXPECT_EQ(alert_evaluation_metrics().overdue_seconds.get(), 100);
  EXPECT_EQ(pending_notification_metrics().pending_deliveries.get(), 1);

  add_alert(800);
  add_pending_delivery();
  // At 9 s the period has not passed, so neither sampler queries again. The new alert at 800 and
  // the second delivery do not show yet.
  ASSERT_TRUE(evaluation.sample_due_alerts(1000, 0, start + 9s));
  ASSERT_TRUE(delivery.sample_pending_deliveries(start + 9s));
  EXPECT_EQ(alert_evaluation_metrics().due_alerts.get(), 2) << "sampled again within the period";
  EXPECT_EQ(pending_notification_metrics().pending_deliveries.get(), 1);

  // At exactly 10 s both samplers run again: four due alerts with none in flight, and 1000 - 800 =
  // 200 s overdue.
  ASSERT_TRUE(evaluation.sample_due_alerts(1000, 0, start + 10s));
  ASSERT_TRUE(delivery.sample_pending_deliveries(start + 10s));
  EXPECT_EQ(alert_evaluation_metrics().due_alerts.get(), 4);
  EXPECT_EQ(alert_evaluation_metrics().overdue_seconds.get(), 200);
  EXPECT_EQ(pending_notification_metrics().pending_deliveries.get(), 2);
}

TEST_F(BacklogSamplerTest, WithoutAStoreLeavesTheGaugesAlone) {
  // The gauge is seeded first, so an unchanged 7 shows the sampler without a store wrote nothing,
  // yet it still reports success.
  alert_evaluation_metrics().due_alerts.set(7);
  BacklogSampler sampler(nullptr);
  ASSERT_TRUE(sampler.sample_due_alerts(1000, 0));
  EXPECT_EQ(alert_evaluation_metrics().due_alerts.get(), 7);
}

}  // namespace
}  // namespace zanvil::alerts
