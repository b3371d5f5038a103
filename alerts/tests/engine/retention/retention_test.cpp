/*
 * Runs retention_pass against a test SQLite store. It checks how many old alert evaluations one
 * pass deletes, where the age cut-off falls, which notification rows go with a deleted evaluation,
 * and what each pass logs. The fixture seeds an alert and a target and inserts evaluations at
 * chosen times. Passes run with a fixed now and one RetentionLogLimiters shared by every pass in a
 * test, so rate-limited log lines carry over from pass to pass. Tests that need fresh log state
 * build their own limiters.
 */
#include "alerts/src/engine/retention/retention.hpp"

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "alerts/src/store/alert_evaluation.hpp"
#include "alerts/src/store/sqlite/record_operations.hpp"
#include "alerts/tests/store/test_store.hpp"
#include "service/src/database/transaction.hpp"
#include "utils/src/error_kinds.hpp"
#include "utils/src/log.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zanvil::alerts::retention {
namespace {

using namespace std::chrono_literals;
using store::test::count_rows;

// A fixed now in epoch seconds, so every cut-off is an exact number independent of the clock.
constexpr double kNow = 1'700'000'000;
// 2,592,000 seconds. Under the default config, rows older than kNow - kThirtyDays are deleted, as
// the backlog test shows.
constexpr double kThirtyDays = 30 * 86400;

class RetentionTest : public ::testing::Test {
 protected:
  RetentionTest() {
    auto conn = store_.conn();
    // The alert and the target each get their own project from a separate add_project call.
    alert_ = store::test::add_alert(*conn, store::test::add_project(*conn));
    target_ = store::test::add_target(*conn, store::test::add_project(*conn));
  }

  // `count` evaluations at `evaluated_at`, inserted in one transaction.
  void add_evaluations(int count, double evaluated_at) {
    auto conn = store_.conn();
    // All rows go in through one immediate transaction, so even the 12,000-row backlog is a single
    // insert run.
    auto added = zv::service::with_transaction(
        *conn, zv::service::TransactionBehavior::Immediate,
        [&](SQLite::Database& tx) -> zv::Result<void> {
          for (int i = 0; i < count; ++i) {
            ZV_TRY(store::sqlite::create_alert_evaluation(
                tx, store::test::new_evaluation(alert_, evaluated_at)));
          }
          return {};
        });
    ASSERT_TRUE(added.has_value()) << added.error().debug();
  }

  // Uses the default config and kNow unless given others. limiters_ is reused, so rate limiting
  // spans every pass in one test.
  zv::Result<std::int64_t> pass(const RetentionConfig& config = {}, double now = kNow) {
    return retention_pass(*store_.store().retention(), config, now, limiters_);
  }
  std::int64_t rows(std::string_view table) { return count_rows(*store_.conn(), table); }

  store::test::TestStore store_;
  RetentionLogLimiters limiters_;
  std::string alert_, target_;
};

// Under the default config each pass deletes at most 5000 rows. The 12,000 old rows take passes of
// 5000, 5000 and 2000, then a pass finds none, and the 10 rows from a minute ago survive.
TEST_F(RetentionTest, BacklogIsWorkedOffInBatchesOfTheIterationLimit) {
  add_evaluations(12000, kNow - kThirtyDays - 1);
  add_evaluations(10, kNow - 60);
  std::vector<std::int64_t> deleted;
  for (int i = 0; i < 4; ++i) {
    auto removed = pass();
    ASSERT_TRUE(removed.has_value()) << removed.error().debug();
    deleted.push_back(*removed);
  }
  EXPECT_EQ(deleted, (std::vector<std::int64_t>{5000, 5000, 2000, 0}));
  EXPECT_EQ(rows("alert_evaluations"), 10);
}

// A row exactly at the cut-off is kept. With 30 days, a row 30 days old stays and one a
// millisecond older goes; with one hour, a row 3600.5 s old goes and one 3599 s old stays.
TEST_F(RetentionTest, CutOffIsStrictAndFollowsTheConfiguredAge) {
  const struct {
    zv::utils::Duration age;
    double evaluated_at;
    bool deleted;
  } cases[] = {
      {std::chrono::days(30), kNow - kThirtyDays, false},  // exactly at the cut-off: kept
      {std::chrono::days(30), kNow - kThirtyDays - 0.001, true},
      {std::chrono::hours(1), kNow - 3600.5, true},
      {std::chrono::hours(1), kNow - 3599, false},
  };
  for (const auto& c : cases) {
    add_evaluations(1, c.evaluated_at);
    RetentionConfig config;
    config.alert_evaluations = c.age;
    auto removed = pass(config);
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(*removed, c.deleted ? 1 : 0) << c.evaluated_at;
    auto conn = store_.conn();
    // Emptying the table after each case keeps a kept row from being counted in the next case.
    conn->exec("DELETE FROM alert_evaluations");
  }
}

// The five rows at time 0 are shared by the cases, which run in order. Limit 0 deletes none, limit
// 2 deletes two, and the huge limit deletes the remaining three.
TEST_F(RetentionTest, IterationLimitBoundsEachPass) {
  add_evaluations(5, 0);
  const struct {
    std::uint32_t limit;
    std::int64_t deleted;
  } cases[] = {{0, 0}, {2, 2}, {4'000'000'000u, 3}};  // above the bindable range: the largest batch
  for (const auto& c : cases) {
    // A fresh capture and fresh limiters per case, so the success line is logged in every case
    // instead of being held back after the previous pass.
    zv::log::LogCapture logs;
    RetentionLogLimiters limiters;
    RetentionConfig config;
    config.iteration_limit = c.limit;
    auto removed = retention_pass(*store_.store().retention(), config, kNow, limiters);
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(*removed, c.deleted) << c.limit;
    EXPECT_TRUE(logs.contains("Retention ran successfully")) << c.limit;
  }
}

TEST_F(RetentionTest, DeletedEvaluationsTakeTheirNotificationsAlong) {
  auto conn = store_.conn();
  // One evaluation at time 0, far past the cut-off, and one at kNow. Each gets a notification, and
  // after the pass only the current one's row is left in each notification table.
  const std::string old_evaluation = store::test::add_evaluation(*conn, alert_, 0);
  const std::string new_evaluation = store::test::add_evaluation(*conn, alert_, kNow);
  store::test::add_notification(*conn, old_evaluation, target_);
  store::test::add_notification(*conn, new_evaluation, target_);
  ASSERT_TRUE(pass().has_value());
  EXPECT_EQ(rows("alert_evaluations"), 1);
  EXPECT_EQ(rows("notifications"), 1);
  EXPECT_EQ(rows("pending_notification_targets"), 1);
  EXPECT_EQ(rows("completed_notification_targets"), 1);
}

// Two passes back to back under shared limiters. The success and duration lines appear once each,
// and a fast pass logs no slow warning.
TEST_F(RetentionTest, PassLogsAreRateLimitedPerLine) {
  zv::log::LogCapture logs;
  ASSERT_TRUE(pass().has_value());
  ASSERT_TRUE(pass().has_value());
  EXPECT_EQ(logs.count("Retention ran successfully"), 1u);
  EXPECT_EQ(logs.count("retention duration secs="), 1u);
  EXPECT_FALSE(logs.contains("Slow retention iteration"));
}

TEST_F(RetentionTest, FailedPassIsLoggedAndTheNextOneStillRuns) {
  // Same database, but with a client name the store rejects. Opening still succeeds, and the error
  // surfaces only when the pass runs.
  zv::service::Database description = store_.database();
  description.client = "mysql";
  const auto broken = store::Store::open(description);
  ASSERT_TRUE(broken.has_value());
  const store::RetentionStore& retention = *broken->retention();
  zv::log::LogCapture logs;
  auto failed = retention_pass(retention, {}, kNow, limiters_);
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().find<zv::utils::InvalidArgError>(), nullptr);
  EXPECT_TRUE(logs.contains(
      "Error executing retention loop iteration: invalid argument client value 'mysql'"));
  EXPECT_FALSE(retention_pass(retention, {}, kNow, limiters_).has_value());
  EXPECT_EQ(logs.count("Error executing retention loop iteration"), 1u);  // once a minute

  // The working store, with the same limiters, still deletes the old row, so a failed pass does
  // not block the next one.
  add_evaluations(1, 0);
  auto recovered = pass();
  ASSERT_TRUE(recovered.has_value());
  EXPECT_EQ(*recovered, 1);
}

TEST_F(RetentionTest, PassBlockedByAWriterWaitsForItAndReportsTheWait) {
  add_evaluations(3, 0);
  auto writer = store_.conn();
  // An immediate transaction holds the write lock, and the thread commits it after 200 ms. The
  // pass must wait for the lock rather than fail, and then deletes all three rows.
  auto lock = zv::service::Transaction::immediate(*writer);
  ASSERT_TRUE(lock.has_value());
  std::thread release([&] {
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(lock->commit().has_value());
  });
  zv::log::LogCapture logs;
  auto removed = pass();
  release.join();
  ASSERT_TRUE(removed.has_value()) << removed.error().debug();
  EXPECT_EQ(*removed, 3);
  const auto records = logs.records();
  const auto duration = std::ranges::find_if(records, [](const zv::log::Record& record) {
    return record.message.starts_with("retention duration secs=");
  });
  ASSERT_NE(duration, records.end());
  // Parses the number after '=' in the duration line; it must cover the 200 ms the lock was held.
  EXPECT_GE(std::stod(duration->message.substr(duration->message.find('=') + 1)), 0.2);
}

TEST_F(RetentionTest, OnlyAPassOverASecondWarnsThatItWasSlow) {
  struct Case {
    double seconds;
    bool slow;
  };
  // 1.0 s is not slow and 1.25 s is, so the warning needs a duration strictly above one second.
  // The warning is logged at warn level with the same number as the duration line.
  for (const Case& c : {Case{0.5, false}, Case{1.0, false}, Case{1.25, true}}) {
    RetentionLogLimiters limiters;
    double reading = 100;
    // std::exchange returns the current reading and advances it by c.seconds. Two reads around the
    // pass therefore differ by exactly c.seconds, for example 100 then 101.25.
    const MonotonicSeconds clock = [&] { return std::exchange(reading, reading + c.seconds); };
    zv::log::LogCapture logs;
    ASSERT_TRUE(retention_pass(*store_.store().retention(), {}, kNow, limiters, clock).has_value());
    const auto records = logs.records();
    const auto slow = std::ranges::find_if(records, [](const zv::log::Record& record) {
      return record.message.starts_with("Slow retention iteration. duration=");
    });
    ASSERT_EQ(slow != records.end(), c.slow) << c.seconds;
    EXPECT_TRUE(logs.contains(fmt::format("retention duration secs={}", c.seconds))) << c.seconds;
    if (c.slow) {
      EXPECT_EQ(slow->level, zv::log::Level::Warn);
      EXPECT_EQ(slow->message, fmt::format("Slow retention iteration. duration={}", c.seconds));
    }
  }
}

}  // namespace
}  // namespace zanvil::alerts::retention
