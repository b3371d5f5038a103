#include "alerts/src/engine/notifications/pending_notification_scheduler.hpp"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "alerts/src/store/notification.hpp"
#include "alerts/src/store/pending_notification_target.hpp"
#include "alerts/src/store/sqlite/record_operations.hpp"
#include "alerts/src/store/sqlite/sqlite_rows.hpp"
#include "alerts/tests/store/test_store.hpp"
#include "service/src/database/transaction.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zanvil::alerts {
namespace {

constexpr double kNow = 1'700'000'000;
constexpr std::size_t kHighWatermark = 100;
constexpr std::size_t kMaxScheduled = 200;

// BackoffState: the columns of a pending row that decide when it is eligible again.
struct BackoffState {
  std::int64_t transient = 0;
  std::int64_t permanent = 0;
  double last_tried_at = 0;
  double scale = 1.0;
};

// The rows by notification id, since a batch comes in random order.
std::vector<ScheduledPendingNotificationTarget> sorted(
    std::vector<ScheduledPendingNotificationTarget> rows) {
  std::ranges::sort(rows, {}, &ScheduledPendingNotificationTarget::notification_id);
  return rows;
}

class PendingNotificationSchedulerTest : public ::testing::Test {
 protected:
  // A universe of its own with one target, so rows added to it share that universe.
  std::string add_universe_target(const std::string& universe) {
    auto conn = store_.conn();
    return store::test::add_target(*conn, store::test::add_project(*conn, universe, "p"));
  }

  // A new notification with one pending row for `target`.
  ScheduledPendingNotificationTarget add_pending(const std::string& target,
                                                 BackoffState state = {}) {
    auto conn = store_.conn();
    const std::string project = project_of(*conn, target);
    const std::string alert = store::test::add_alert(*conn, project);
    const std::string evaluation = store::test::add_evaluation(*conn, alert, kNow);
    const std::string uuid = store::sqlite::create_notification(
                                 *conn, store::NewNotification{evaluation, "{}", "pending", kNow})
                                 .value();
    SQLite::Statement select(*conn, "SELECT id FROM notifications WHERE uuid = ?");
    select.bind(1, uuid);
    EXPECT_TRUE(select.executeStep());
    const std::int64_t id = select.getColumn(0).getInt64();
    EXPECT_TRUE(store::sqlite::insert(
        *conn, store::PendingNotificationTarget{id, target, state.permanent, state.transient,
                                                state.last_tried_at, std::nullopt, state.scale}));
    return {target, id};
  }

  static std::string project_of(SQLite::Database& conn, const std::string& target) {
    SQLite::Statement select(conn, "SELECT project_id FROM targets WHERE id = ?");
    select.bind(1, target);
    EXPECT_TRUE(select.executeStep());
    return select.getColumn(0).getString();
  }

  std::vector<ScheduledPendingNotificationTarget> batch(
      double time, const ScheduledPendingNotificationTargetSet& in_flight = {}) {
    auto result = PendingNotificationScheduler::get_batch(*store_.store().notifications(), time,
                                                          in_flight, kHighWatermark, kMaxScheduled);
    EXPECT_TRUE(result.has_value()) << result.error().debug();
    return result.value_or(std::vector<ScheduledPendingNotificationTarget>{});
  }

  store::test::TestStore store_;
};

TEST_F(PendingNotificationSchedulerTest, OneRowPerUniverse) {
  for (const char* universe : {"u1", "u2", "u3"}) {
    const std::string target = add_universe_target(universe);
    add_pending(target);
    add_pending(target);
  }

  const auto rows = batch(kNow);

  ASSERT_EQ(rows.size(), 3u);
  std::set<std::string> targets;
  for (const auto& row : rows) {
    targets.insert(row.target_id);
  }
  EXPECT_EQ(targets.size(), 3u) << "two rows of one universe in a batch";
}

TEST_F(PendingNotificationSchedulerTest, RowsInFlightAreSkippedForTheNextOfTheirUniverse) {
  const std::string target = add_universe_target("u1");
  const auto first = add_pending(target);
  const auto second = add_pending(target);
  const auto only = add_pending(add_universe_target("u2"));

  EXPECT_EQ(sorted(batch(kNow, {first})), (std::vector{second, only}));
  EXPECT_EQ(batch(kNow, {first, second, only}), std::vector<ScheduledPendingNotificationTarget>{});
  const auto rows = batch(kNow, {only});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].target_id, target);
}

TEST_F(PendingNotificationSchedulerTest, HighWatermarkReturnsNothingWithoutQuerying) {
  add_pending(add_universe_target("u1"));
  ScheduledPendingNotificationTargetSet in_flight;
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(kHighWatermark); ++i) {
    in_flight.insert({"elsewhere", 1'000'000 + i});
  }
  // A broken table would fail any query: the watermark must answer first.
  store_.conn()->exec("ALTER TABLE pending_notification_targets RENAME TO hidden");

  auto rows = PendingNotificationScheduler::get_batch(*store_.store().notifications(), kNow,
                                                      in_flight, kHighWatermark, kMaxScheduled);

  ASSERT_TRUE(rows.has_value()) << rows.error().debug();
  EXPECT_TRUE(rows->empty());
}

TEST_F(PendingNotificationSchedulerTest, BatchLeavesTheInFlightCountAtTheCap) {
  for (int universe = 0; universe < 150; ++universe) {
    add_pending(add_universe_target(fmt::format("u{}", universe)));
  }
  ScheduledPendingNotificationTargetSet in_flight;
  for (std::int64_t i = 0; i < 99; ++i) {
    in_flight.insert({"elsewhere", 1'000'000 + i});
  }

  EXPECT_EQ(batch(kNow, in_flight).size(), kMaxScheduled - 99);
  EXPECT_EQ(batch(kNow).size(), 150u);
}

TEST_F(PendingNotificationSchedulerTest, BackoffDecidesEligibility) {
  constexpr double kTried = kNow - 10'000;
  const std::string target = add_universe_target("u1");
  struct Case {
    const char* name;
    BackoffState state;
    double time;
    bool eligible;
  };
  const Case cases[] = {
      {"never tried, no errors", {0, 0, 0.0, 1.0}, kNow, true},
      {"never tried, many errors", {1000, 1000, 0.0, 1.0}, 601, true},
      {"three errors scaled by 0.8: at 2.4 s", {2, 1, kTried, 0.8}, kTried + 2.4, false},
      {"three errors scaled by 0.8: after 2.4 s", {2, 1, kTried, 0.8}, kTried + 2.41, true},
      {"capped at 600 s: at the cap", {0, 1000, kTried, 1.0}, kTried + 600, false},
      {"capped at 600 s: after the cap", {0, 1000, kTried, 1.0}, kTried + 600.01, true},
      {"half scale halves the wait", {10, 0, kTried, 0.5}, kTried + 5.01, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_.conn()->exec("DELETE FROM pending_notification_targets");
    add_pending(target, c.state);

    EXPECT_EQ(batch(c.time).size(), c.eligible ? 1u : 0u);
  }
}

TEST_F(PendingNotificationSchedulerTest, RowsWhoseTargetIsGoneAreNotScheduled) {
  const auto row = add_pending(add_universe_target("u1"));
  auto conn = store_.conn();
  // The row outlives its target only when the cascade is bypassed.
  conn->exec("PRAGMA foreign_keys = OFF");
  SQLite::Statement remove(*conn, "DELETE FROM targets WHERE id = ?");
  remove.bind(1, row.target_id);
  remove.exec();
  conn->exec("PRAGMA foreign_keys = ON");

  EXPECT_TRUE(batch(kNow).empty());
}

TEST(GenNotificationScaleFactor, StaysWithinHalfAndOne) {
  double low = 1.0;
  double high = 0.5;
  for (int i = 0; i < 10'000; ++i) {
    const double factor = gen_notification_scale_factor();
    ASSERT_GE(factor, 0.5);
    ASSERT_LE(factor, 1.0);
    low = std::min(low, factor);
    high = std::max(high, factor);
  }
  // Spread over the interval, not stuck at one value.
  EXPECT_LT(low, 0.55);
  EXPECT_GT(high, 0.95);
}

TEST(ScheduledPendingNotificationTargetSetTest, BothFieldsIdentifyARow) {
  ScheduledPendingNotificationTargetSet set{{"a", 1}};
  EXPECT_TRUE(set.contains({"a", 1}));
  EXPECT_FALSE(set.contains({"a", 2}));
  EXPECT_FALSE(set.contains({"b", 1}));
}

}  // namespace
}  // namespace zanvil::alerts
