/*
 * Tests promote, which ends a pending notification delivery by moving its pending target row to
 * completed_notification_targets, with the completion time and an optional failure message. The
 * fixture builds one notification for one target and leaves only its pending row. Each test then
 * checks the completed row, the pending table or the notification's state. A second promote of the
 * same row must find nothing and change nothing.
 */
#include "alerts/src/engine/notifications/delivery_completion.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "alerts/src/engine/notifications/notification_promotion_loop.hpp"
#include "alerts/src/engine/notifications/promotion_waker.hpp"
#include "alerts/src/store/completed_notification_target.hpp"
#include "alerts/src/store/sqlite/sqlite_rows.hpp"
#include "alerts/tests/store/test_store.hpp"
#include "utils/src/error_kinds.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

namespace zanvil::alerts {
namespace {

using store::test::count_rows;

// A fixed time keeps the expected completion timestamps exact.
constexpr double kNow = 1'700'000'000;

class DeliveryCompletionTest : public ::testing::Test {
 protected:
  DeliveryCompletionTest() {
    auto conn = store_.conn();
    const std::string project = store::test::add_project(*conn);
    target_ = store::test::add_target(*conn, project);
    const std::string alert = store::test::add_alert(*conn, project);
    notification_ = store::test::add_notification(
        *conn, store::test::add_evaluation(*conn, alert, kNow), target_);
    // Keep only the pending row: the delivery has not ended yet.
    conn->exec("DELETE FROM completed_notification_targets");
  }

  // Takes the most recently inserted completed row by rowid, or nullopt when the table is empty.
  std::optional<store::CompletedNotificationTarget> latest_completed() {
    auto conn = store_.conn();
    SQLite::Statement select(*conn, store::select_sql<store::CompletedNotificationTarget>() +
                                        " ORDER BY rowid DESC LIMIT 1");
    if (!select.executeStep()) {
      return std::nullopt;
    }
    return store::sqlite::read_row<store::CompletedNotificationTarget>(select);
  }

  const store::NotificationStore& notifications() const { return *store_.store().notifications(); }
  // The key of the single pending row the fixture created.
  store::ScheduledPendingNotificationTarget row() const { return {target_, notification_}; }

  store::test::TestStore store_;
  PromotionWaker waker_;
  std::string target_;
  std::int64_t notification_ = 0;
};

// Reads the first notification's state; the fixture creates only one notification.
std::string notification_state(SQLite::Database& conn) {
  SQLite::Statement state(conn, "SELECT state FROM notifications");
  EXPECT_TRUE(state.executeStep());
  return state.getColumn(0).getString();
}

TEST_F(DeliveryCompletionTest, SuccessMovesThePendingRowWithoutMessageAndLetsPromotionFollow) {
  auto conn = store_.conn();
  // With nullopt as the message, the completed row records no failure.
  auto promoted = promote(notifications(), row(), std::nullopt, kNow + 5, waker_);
  ASSERT_TRUE(promoted.has_value()) << promoted.error().debug();

  EXPECT_EQ(count_rows(*conn, "pending_notification_targets"), 0);
  EXPECT_EQ(latest_completed(),
            (store::CompletedNotificationTarget{notification_, target_, kNow + 5, std::nullopt}));
  // The notification's state is checked after the promotion loop runs over the completed target
  // row.
  ASSERT_TRUE(notification_promotion_loop::promote_notifications(notifications()));
  EXPECT_EQ(notification_state(*conn), "complete");
}

TEST_F(DeliveryCompletionTest, FailureKeepsItsMessageOnTheCompletedRow) {
  auto conn = store_.conn();
  const std::string message = "Error: Workflow process exited abnormally. Exit code: Some(3)";
  // A failure message is stored unchanged on the completed row.
  ASSERT_TRUE(promote(notifications(), row(), message, kNow + 7, waker_));

  EXPECT_EQ(latest_completed(),
            (store::CompletedNotificationTarget{notification_, target_, kNow + 7, message}));
}

TEST_F(DeliveryCompletionTest, RowThatIsGoneIsNotFoundAndChangesNothing) {
  auto conn = store_.conn();
  ASSERT_TRUE(promote(notifications(), row(), std::nullopt, kNow, waker_));
  const std::int64_t completed = count_rows(*conn, "completed_notification_targets");

  // The pending row was already moved, so the second call has nothing to move.
  auto again = promote(notifications(), row(), std::nullopt, kNow, waker_);

  ASSERT_FALSE(again.has_value());
  ASSERT_NE(again.error().find<zv::utils::NotFoundError>(), nullptr) << again.error().debug();
  // The message names the missing row by target and notification id.
  EXPECT_EQ(again.error().message(), "PendingNotificationTarget (target=" + target_ +
                                         ", notification_id=" + std::to_string(notification_) +
                                         ") not found");
  // The count taken before the second call shows no extra completed row was written.
  EXPECT_EQ(count_rows(*conn, "completed_notification_targets"), completed);
}

}  // namespace
}  // namespace zanvil::alerts
