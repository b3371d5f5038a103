/*
 * Tests record_delivery_failure, which records one failed delivery on a pending notification
 * target row and returns whether to retry, treat it as transient, or complete the row. Permanent
 * failures raise the attempt count, stamp the time and store the error's debug form; the attempt
 * numbered kPermanentFailuresToComplete moves the row to completed with that message. Transient
 * failures, found anywhere in the error's context chain, only raise their own counter and keep
 * their own text. The fixture leaves a single untried pending row with a fixed scale factor, so
 * whole rows can be compared.
 */
#include "alerts/src/engine/notifications/delivery_failure.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "alerts/src/alert_errors.hpp"
#include "alerts/src/store/completed_notification_target.hpp"
#include "alerts/src/store/pending_notification_target.hpp"
#include "alerts/src/store/sqlite/sqlite_rows.hpp"
#include "alerts/tests/store/test_store.hpp"
#include "service/src/database/database_errors.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

namespace zanvil::alerts {
namespace {

using store::test::count_rows;

constexpr double kNow = 1'700'000'000;
// The message expected from WorkflowFailedError with exit code 3, which is its debug form with an
// "Error: " prefix.
const std::string kExitedWith3 = "Error: Workflow process exited abnormally. Exit code: Some(3)";

class DeliveryFailureTest : public ::testing::Test {
 protected:
  DeliveryFailureTest() {
    auto conn = store_.conn();
    const std::string project = store::test::add_project(*conn);
    row_.target_id = store::test::add_target(*conn, project);
    const std::string alert = store::test::add_alert(*conn, project);
    row_.notification_id = store::test::add_notification(
        *conn, store::test::add_evaluation(*conn, alert, kNow), row_.target_id);
    // Only the pending row: the delivery is under way.
    conn->exec("DELETE FROM completed_notification_targets");
    // A fixed factor of 1.0 lets expected rows spell out the scale factor.
    conn->exec("UPDATE pending_notification_targets SET scheduling_scale_factor = 1.0");
  }

  // Falls back to Retry on error, so the test goes on after the failed expectation is reported.
  RecordedFailure record(const zv::Error& error, double now) {
    auto recorded =
        record_delivery_failure(*store_.store().notifications(), row_, error, now, waker_);
    EXPECT_TRUE(recorded.has_value()) << recorded.error().debug();
    return recorded.value_or(RecordedFailure::Retry);
  }

  // Reads the first pending row, or nullopt once the table is empty.
  std::optional<store::PendingNotificationTarget> pending() {
    auto conn = store_.conn();
    SQLite::Statement select(*conn, store::select_sql<store::PendingNotificationTarget>());
    if (!select.executeStep()) {
      return std::nullopt;
    }
    return store::sqlite::read_row<store::PendingNotificationTarget>(select);
  }

  store::test::TestStore store_;
  PromotionWaker waker_;
  ScheduledPendingNotificationTarget row_;
};

TEST_F(DeliveryFailureTest, FifthPermanentFailureCompletesTheRowWithItsMessage) {
  const zv::Error exited(alert_errors::WorkflowFailedError{3});
  // Each attempt before the limit returns Retry. It leaves the row with the attempt number as its
  // permanent count, no transient failures, that attempt's time and the message.
  for (std::int64_t attempt = 1; attempt < kPermanentFailuresToComplete; ++attempt) {
    SCOPED_TRACE(attempt);
    const double now = kNow + static_cast<double>(attempt);
    EXPECT_EQ(record(exited, now), RecordedFailure::Retry);
    EXPECT_EQ(pending(), (store::PendingNotificationTarget{row_.notification_id, row_.target_id,
                                                           attempt, 0, now, kExitedWith3, 1.0}));
  }

  // This call is attempt number kPermanentFailuresToComplete and returns Completed. The row leaves
  // the pending table and appears as completed with the same time and message.
  EXPECT_EQ(record(exited, kNow + 5), RecordedFailure::Completed);

  EXPECT_EQ(pending(), std::nullopt);
  auto conn = store_.conn();
  SQLite::Statement completed(*conn, store::select_sql<store::CompletedNotificationTarget>());
  ASSERT_TRUE(completed.executeStep());
  EXPECT_EQ(store::sqlite::read_row<store::CompletedNotificationTarget>(completed),
            (store::CompletedNotificationTarget{row_.notification_id, row_.target_id, kNow + 5,
                                                kExitedWith3}));
}

TEST_F(DeliveryFailureTest, TransientFailuresOnlyCountAndKeepTheirOwnMessage) {
  struct Case {
    const char* name;
    zv::Error error;
    std::string message;
  };
  // In the second case the transient error sits in the middle of the chain; its text is stored
  // rather than the outer context or the root cause.
  const Case cases[] = {
      {"transient itself",
       zv::Error(alert_errors::TransientOmbrexdError{"Universe u is not available"}),
       "Universe u is not available"},
      {"transient deeper in the chain",
       zv::Error("connection refused")
           .context(alert_errors::TransientOmbrexdError{"Unable to get configuration"})
           .context("fetching settings"),
       "Unable to get configuration"},
  };
  // count is not reset between cases, so the expected transient count is 6 after the first case
  // and 12 after the second.
  std::int64_t count = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Six transient failures in a row return Transient each time and never complete the row.
    for (int repeat = 0; repeat < 6; ++repeat) {
      EXPECT_EQ(record(c.error, kNow + 100), RecordedFailure::Transient);
      ++count;
    }
    // Transient failures leave the permanent count at zero and the time field at 0.0, and replace
    // the message with the latest transient text.
    EXPECT_EQ(pending(), (store::PendingNotificationTarget{row_.notification_id, row_.target_id, 0,
                                                           count, 0.0, c.message, 1.0}));
  }
  EXPECT_EQ(count_rows(*store_.conn(), "completed_notification_targets"), 0);
}

TEST_F(DeliveryFailureTest, PermanentMessageIsTheWholeDebugForm) {
  zv::Error error = zv::Error(alert_errors::WorkflowFailedError{std::nullopt});
  // The added context must appear in the stored message, because that message is the whole debug
  // form.
  error.context("running the workflow");

  record(error, kNow);

  ASSERT_TRUE(pending().has_value());
  EXPECT_EQ(pending()->last_error_message, "Error: " + error.debug());
  // A missing exit code appears as None in that debug form.
  EXPECT_NE(error.debug().find("Exit code: None"), std::string::npos) << error.debug();
}

TEST_F(DeliveryFailureTest, RowThatIsGoneIsAnError) {
  // With the pending row deleted, both failure kinds report RecordNotFound and write no completed
  // row.
  store_.conn()->exec("DELETE FROM pending_notification_targets");

  for (const zv::Error& failure :
       {zv::Error(alert_errors::WorkflowFailedError{3}),
        zv::Error(alert_errors::TransientOmbrexdError{"Universe u is not available"})}) {
    SCOPED_TRACE(failure.debug());
    auto recorded =
        record_delivery_failure(*store_.store().notifications(), row_, failure, kNow, waker_);

    ASSERT_FALSE(recorded.has_value());
    EXPECT_NE(recorded.error().find<zv::service::RecordNotFound>(), nullptr);
    EXPECT_EQ(count_rows(*store_.conn(), "completed_notification_targets"), 0);
  }
}

}  // namespace
}  // namespace zanvil::alerts
