/*
 * Tests the pending-notification scheduler against a real test store. The fixture adds alerts,
 * evaluations and notifications, each with one pending row, then calls get_batch with fixed
 * watermark and cap values and the fixture's own resume points, which persist from call to call
 * within a test. The first tests check one row per universe, the skipping of rows in flight, the
 * watermark and cap limits, back-off eligibility and rows whose target is gone.
 * DeliveryEligibleTimesTest then gives rows their universe and stored eligible times, and checks
 * three things: passes over those times pick what the literal SQL back-off condition picks, rows
 * of one universe take fair turns, and the probe reads only an index.
 */
#include "alerts/src/engine/notifications/pending_notification_scheduler.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "alerts/src/store/notification.hpp"
#include "alerts/src/store/pending_notification_target.hpp"
#include "alerts/src/store/sqlite/delivery_schedule.hpp"
#include "alerts/src/store/sqlite/due_time_sql.hpp"
#include "alerts/src/store/sqlite/record_operations.hpp"
#include "alerts/src/store/sqlite/sqlite_rows.hpp"
#include "alerts/tests/store/test_store.hpp"
#include "service/src/database/transaction.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

namespace zanvil::alerts {
namespace {

// A fixed clock in seconds, so every stored time and every back-off edge below is exact and
// repeatable.
constexpr double kNow = 1'700'000'000;
// With this many rows in flight, get_batch must return nothing;
// HighWatermarkReturnsNothingWithoutQuerying relies on the value.
constexpr std::size_t kHighWatermark = 100;
// The cap on rows in flight plus rows returned: with 99 in flight a batch may add at most 200 - 99
// = 101.
constexpr std::size_t kMaxScheduled = 200;

// BackoffState: the columns of a pending row that decide when it is eligible again.
struct BackoffState {
  // Field order differs from PendingNotificationTarget, which takes the permanent count first;
  // add_pending maps them by name.
  std::int64_t transient = 0;
  std::int64_t permanent = 0;
  // Zero means never tried, which the cases treat as eligible whatever the error counts.
  double last_tried_at = 0;
  double scale = 1.0;
};

// The rows by notification id, since a batch comes in random order.
std::vector<ScheduledPendingNotificationTarget> sorted(
    std::vector<ScheduledPendingNotificationTarget> rows) {
  // Sorts by the notification_id member through a projection; ids grow in insertion order, so
  // expected vectors can be written in the order rows were added.
  std::ranges::sort(rows, {}, &ScheduledPendingNotificationTarget::notification_id);
  return rows;
}

class PendingNotificationSchedulerTest : public ::testing::Test {
 protected:
  // A universe of its own with one target, so rows added to it share that universe.
  std::string add_universe_target(const std::string& universe) {
    // Each universe gets its own project and one target in it, so distinct targets in a batch mean
    // distinct universes.
    auto conn = store_.conn();
    return store::test::add_target(*conn, store::test::add_project(*conn, universe, "p"));
  }

  // A new notification with one pending row for `target`.
  ScheduledPendingNotificationTarget add_pending(const std::string& target,
                                                 BackoffState state = {}) {
    auto conn = store_.conn();
    // The alert goes in the target's own project, so the new pending row lands in the target's
    // universe.
    const std::string project = project_of(*conn, target);
    const std::string alert = store::test::add_alert(*conn, project);
    const std::string evaluation = store::test::add_evaluation(*conn, alert, kNow);
    // The notification is created pending with an empty JSON payload; value() fails the test
    // outright if creation returned an error.
    const std::string uuid = store::sqlite::create_notification(
                                 *conn, store::NewNotification{evaluation, "{}", "pending", kNow})
                                 .value();
    // create_notification returns only the uuid, but the pending row needs the integer id, so it
    // is looked up.
    SQLite::Statement select(*conn, "SELECT id FROM notifications WHERE uuid = ?");
    select.bind(1, uuid);
    EXPECT_TRUE(select.executeStep());
    const std::int64_t id = select.getColumn(0).getInt64();
    // The sixth field is left empty; the row starts with the caller's error counts, last try and
    // scale.
    EXPECT_TRUE(store::sqlite::insert(
        *conn, store::PendingNotificationTarget{id, target, state.permanent, state.transient,
                                                state.last_tried_at, std::nullopt, state.scale}));
    // Returns the (target, notification id) pair that identifies the row in batches and in-flight
    // sets.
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
    // Passes the fixture's resume_ by reference, so a test's successive calls continue from where
    // the previous pass stopped.
    auto result = PendingNotificationScheduler::get_batch(
        *store_.store().notifications(), time, in_flight, kHighWatermark, kMaxScheduled, resume_);
    EXPECT_TRUE(result.has_value()) << result.error().debug();
    // On an error the expectation above records the failure and an empty batch is returned, so the
    // test can go on.
    return result.value_or(std::vector<ScheduledPendingNotificationTarget>{});
  }

  store::test::TestStore store_;
  store::DeliveryResumePoints resume_;
};

// Two rows in each of three universes: a batch must hold exactly one row from each.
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

  // With first in flight, u1 still offers second, so the batch is {second, only}; with all three
  // in flight nothing is left.
  EXPECT_EQ(sorted(batch(kNow, {first})), (std::vector{second, only}));
  EXPECT_EQ(batch(kNow, {first, second, only}), std::vector<ScheduledPendingNotificationTarget>{});
  // Only u2's row is busy, so exactly one u1 row comes back; either of its two rows may be chosen,
  // so only the target is checked.
  const auto rows = batch(kNow, {only});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].target_id, target);
}

TEST_F(PendingNotificationSchedulerTest, HighWatermarkReturnsNothingWithoutQuerying) {
  add_pending(add_universe_target("u1"));
  ScheduledPendingNotificationTargetSet in_flight;
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(kHighWatermark); ++i) {
    // Exactly kHighWatermark in-flight entries, with targets and ids that match no stored row.
    in_flight.insert({"elsewhere", 1'000'000 + i});
  }
  // A broken table would fail any query: the watermark must answer first.
  store_.conn()->exec("ALTER TABLE pending_notification_targets RENAME TO hidden");

  // Called directly rather than through batch(), so the result can be checked here.
  auto rows = PendingNotificationScheduler::get_batch(
      *store_.store().notifications(), kNow, in_flight, kHighWatermark, kMaxScheduled, resume_);

  ASSERT_TRUE(rows.has_value()) << rows.error().debug();
  EXPECT_TRUE(rows->empty());
}

TEST_F(PendingNotificationSchedulerTest, BatchLeavesTheInFlightCountAtTheCap) {
  // 150 universes with one eligible row each, more than the 101 slots left by 99 in-flight rows.
  for (int universe = 0; universe < 150; ++universe) {
    add_pending(add_universe_target(fmt::format("u{}", universe)));
  }
  ScheduledPendingNotificationTargetSet in_flight;
  for (std::int64_t i = 0; i < 99; ++i) {
    in_flight.insert({"elsewhere", 1'000'000 + i});
  }

  EXPECT_EQ(batch(kNow, in_flight).size(), kMaxScheduled - 99);
  // With nothing in flight the cap of 200 is not reached, so all 150 universes are served.
  EXPECT_EQ(batch(kNow).size(), 150u);
}

TEST_F(PendingNotificationSchedulerTest, BackoffDecidesEligibility) {
  // A last try 10,000 s before kNow, far enough back that every case's time is later than it.
  constexpr double kTried = kNow - 10'000;
  const std::string target = add_universe_target("u1");
  struct Case {
    const char* name;
    BackoffState state;
    double time;
    bool eligible;
  };
  // As the cases read, the wait is the error count times a per-error second, times the row's
  // scale, with no wait above 600 s: 2 + 1 errors at 0.8 give 2.4 s, and 10 errors at 0.5 give 5
  // s. Eligibility starts strictly after the wait ends.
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
    // Each case starts from an empty table, so the single row decides whether the batch has one
    // row.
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
  // Start from the opposite ends of the range, so that min and max record the draws actually seen.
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
  // Entries with the same target and a different id, or the same id and a different target, are
  // different rows.
  ScheduledPendingNotificationTargetSet set{{"a", 1}};
  EXPECT_TRUE(set.contains({"a", 1}));
  EXPECT_FALSE(set.contains({"a", 2}));
  EXPECT_FALSE(set.contains({"b", 1}));
}

// With eligible times stored: the rows are placed in their universes (as provisioning places
// them) and the times filled as start-up fills them.
class DeliveryEligibleTimesTest : public PendingNotificationSchedulerTest {
 protected:
  void fill() {
    auto conn = store_.conn();
    // Copies each row's universe from its target's project, because add_pending leaves universe_id
    // unset.
    conn->exec(
        "UPDATE pending_notification_targets SET universe_id = (SELECT projects.universe_id "
        "FROM targets INNER JOIN projects ON projects.id = targets.project_id WHERE targets.id = "
        "pending_notification_targets.target_id)");
    // Computes the stored next_eligible_at from the scheduler's own back-off constants; the
    // progress callback is ignored.
    auto filled = store_.store().notifications()->fill_eligible_times(
        PendingNotificationScheduler::kBackoff, [](std::int64_t, std::int64_t) {});
    ASSERT_TRUE(filled.has_value()) << filled.error().debug();
  }

  // Random rows over `universes` universes, tried around kNow.
  std::vector<ScheduledPendingNotificationTarget> add_random_rows(std::mt19937_64& random,
                                                                  int count, int universes) {
    std::vector<std::string> targets;
    for (int u = 0; u < universes; ++u) {
      targets.push_back(add_universe_target(fmt::format("universe-{}", u)));
    }
    // Rows are spread at random over the given universes, so some universes hold many rows and
    // others few.
    std::uniform_int_distribution<std::size_t> target(0, targets.size() - 1);
    std::uniform_int_distribution<std::int64_t> errors(0, 400);
    std::uniform_real_distribution<double> age(0, 900);
    std::uniform_real_distribution<double> scale(0.5, 1.0);
    std::vector<ScheduledPendingNotificationTarget> rows;
    for (int i = 0; i < count; ++i) {
      // Up to 400 transient errors against 0 to 4 permanent ones, and every ninth row never tried.
      // Ages reach 900 s, beyond the 600 s ceiling, so at kNow some rows are eligible and others
      // are not.
      rows.push_back(add_pending(targets[target(random)],
                                 {.transient = errors(random),
                                  .permanent = errors(random) % 5,
                                  .last_tried_at = i % 9 == 0 ? 0.0 : kNow - age(random),
                                  .scale = scale(random)}));
    }
    return rows;
  }

  // The universes with a row the literal back-off condition finds eligible at `time`.
  std::set<std::string> eligible_universes(double time) {
    auto conn = store_.conn();
    // The condition's first three placeholders are bound by bind_backoff; DISTINCT turns eligible
    // rows into the set of universes a full pass must serve.
    SQLite::Statement select(*conn,
                             "SELECT DISTINCT universe_id FROM pending_notification_targets "
                             "WHERE " +
                                 store::sqlite::eligible_condition_sql());
    bind_backoff(select, time);
    std::set<std::string> universes;
    while (select.executeStep()) {
      universes.insert(select.getColumn(0).getString());
    }
    return universes;
  }

  bool eligible_by_condition(const ScheduledPendingNotificationTarget& row, double time) {
    auto conn = store_.conn();
    // The row's key is appended after the condition, so its placeholders become numbers 4 and 5.
    SQLite::Statement select(*conn, "SELECT 1 FROM pending_notification_targets WHERE " +
                                        store::sqlite::eligible_condition_sql() +
                                        " AND target_id = ? AND notification_id = ?");
    bind_backoff(select, time);
    select.bind(4, row.target_id);
    select.bind(5, row.notification_id);
    return select.executeStep();
  }

  static void bind_backoff(SQLite::Statement& statement, double time) {
    // Placeholder order follows eligible_condition_sql: seconds per error, the ceiling, then the
    // time tested.
    statement.bind(1, PendingNotificationScheduler::kSecondsPerError);
    statement.bind(2, PendingNotificationScheduler::kMaxBackoffSeconds);
    statement.bind(3, time);
  }

  // The stored eligible times and their neighbours one ulp away: the strict `<` edge.
  std::vector<double> edge_times() {
    auto conn = store_.conn();
    std::vector<double> times;
    SQLite::Statement select(*conn, "SELECT next_eligible_at FROM pending_notification_targets");
    while (select.executeStep()) {
      const double at = select.getColumn(0).getDouble();
      // nextafter toward a huge negative or positive bound gives the doubles just below and just
      // above, so each stored time is tested at, before and after its strict edge.
      times.insert(times.end(), {at, std::nextafter(at, -1e300), std::nextafter(at, 1e300)});
    }
    return times;
  }

  void expect_pass_matches_condition(double time) {
    // One pass over the stored times with nothing in flight and the fixture's resume points.
    auto picked = store_.store().notifications()->eligible_deliveries_one_per_universe(
        time, PendingNotificationScheduler::kBackoff, {}, resume_);
    ASSERT_TRUE(picked.has_value()) << picked.error().debug();
    std::set<std::string> served;
    for (const store::EligibleDelivery& eligible : *picked) {
      // A row without a stored eligible time was reached some other way, so the stored times would
      // not be what chose it.
      ASSERT_TRUE(eligible.eligible_at.has_value()) << "not found by the stored times";
      EXPECT_TRUE(eligible_by_condition(eligible.row, time)) << time;
      served.insert(eligible.universe_id);
      // Records where each universe's pass stopped, so the next call resumes after this row just
      // as the scheduler would.
      resume_[eligible.universe_id] = {*eligible.eligible_at, eligible.row};
    }
    // The pass must serve every universe that the literal condition finds eligible, no more and no
    // fewer.
    EXPECT_EQ(served, eligible_universes(time)) << "at " << time;
  }
};

TEST_F(DeliveryEligibleTimesTest, PassesMatchTheBackoffConditionAsFailuresAreRecorded) {
  // A fixed seed keeps the random rows and times the same on every run.
  std::mt19937_64 random(25);
  const auto rows = add_random_rows(random, 200, 8);
  fill();
  // Times from a minute before kNow to 20 minutes after, covering rows long eligible and rows
  // whose wait ends later.
  std::uniform_real_distribution<double> offset(-60, 1200);
  const auto check = [&] {
    std::vector<double> times = edge_times();
    for (int i = 0; i < 60; ++i) {
      times.push_back(kNow + offset(random));
    }
    for (const double time : times) {
      expect_pass_matches_condition(time);
    }
  };
  check();
  // Outcomes recorded through the store move the rows' times in the same statements.
  const auto& notifications = *store_.store().notifications();
  for (std::size_t i = 0; i < rows.size(); i += 3) {
    // Every third row gets a new scale, 0.5 + (i % 7) / 14: for i = 3 that is 0.5 + 3/14, about
    // 0.71. It then takes a transient failure, and even-indexed rows also a permanent one.
    ASSERT_TRUE(notifications.rescale_backoff(rows[i], 0.5 + static_cast<double>(i % 7) / 14));
    ASSERT_TRUE(notifications.count_transient_failure(rows[i], "flaky"));
    if (i % 2 == 0) {
      ASSERT_TRUE(notifications.count_permanent_failure(rows[i], "broken", kNow - 30));
    }
  }
  // The same checks after the writes show the stored times moved with the changed counts and
  // scales.
  check();
}

TEST_F(DeliveryEligibleTimesTest, EveryEligibleRowIsPickedAndNoneFarMoreOftenThanAnother) {
  std::map<std::pair<std::string, std::int64_t>, int> picks;
  const std::string crowded = add_universe_target("crowded");
  const std::string small = add_universe_target("small");
  for (int i = 0; i < 9; ++i) {
    // Waits are at most 8 errors × 0.75 = 6 s against a last try 700 s ago, so all nine rows are
    // eligible at kNow.
    const auto row = add_pending(i < 6 ? crowded : small,
                                 {.transient = i, .last_tried_at = kNow - 700, .scale = 0.75});
    picks[{row.target_id, row.notification_id}] = 0;
  }
  // Ten errors at scale 1.0 and tried at kNow give a 10 s wait, so this row must never be picked
  // at kNow.
  add_pending(crowded, {.transient = 10, .last_tried_at = kNow, .scale = 1.0});  // not eligible
  fill();
  // Each batch serves both universes. Over 10,000 passes, turns taken in order would give each
  // crowded row about 10,000 / 6, or 1,667 picks, and each small row about 3,333, a ratio of 2.
  for (int pass = 0; pass < 10'000; ++pass) {
    const auto rows = batch(kNow);
    ASSERT_EQ(rows.size(), 2u) << pass;
    for (const auto& row : rows) {
      const auto key = std::pair(row.target_id, row.notification_id);
      ASSERT_TRUE(picks.contains(key)) << "not eligible: " << row.notification_id;
      ++picks[key];
    }
  }
  const auto [least, most] =
      std::ranges::minmax_element(picks, {}, [](const auto& entry) { return entry.second; });
  EXPECT_GT(least->second, 0);
  // Allows a ratio of three between the most and least picked rows, above the 2 that turn-taking
  // across unequal universes gives.
  EXPECT_LE(most->second, 3 * least->second);

  // A row in flight is stepped over; the others of its universe still take their turns.
  const ScheduledPendingNotificationTarget busy{picks.begin()->first.first,
                                                picks.begin()->first.second};
  std::set<std::pair<std::string, std::int64_t>> later;
  for (int pass = 0; pass < 100; ++pass) {
    for (const auto& row : batch(kNow, {busy})) {
      later.emplace(row.target_id, row.notification_id);
    }
  }
  EXPECT_FALSE(later.contains(picks.begin()->first));
  // Over 100 passes every other eligible row, 8 of the 9, must still come up.
  EXPECT_EQ(later.size(), picks.size() - 1);
}

TEST_F(DeliveryEligibleTimesTest, TheProbeIsARangeOfTheUniverseIndexAndReadsNoRow) {
  auto conn = store_.conn();
  // Column 3 of each plan row holds the step's text.
  SQLite::Statement plan(*conn, "EXPLAIN QUERY PLAN " + store::sqlite::kEligibleRowProbe);
  int searches = 0;
  std::vector<std::string> steps;
  while (plan.executeStep()) {
    const std::string step = plan.getColumn(3).getString();
    steps.push_back(step);
    // A SCAN would read the table and a TEMP B-TREE would sort; the probe must need neither.
    EXPECT_EQ(step.find("SCAN pending_notification_targets"), std::string::npos) << step;
    EXPECT_EQ(step.find("TEMP B-TREE"), std::string::npos) << step;
    searches +=
        step.starts_with(
            "SEARCH pending_notification_targets USING COVERING INDEX "
            "pending_notification_targets_universe_id_next_eligible_idx (universe_id=? AND ")
            ? 1
            : 0;
  }
  // Exactly two steps must be range searches of the covering index that start at universe_id=?;
  // the joined steps are printed on failure.
  EXPECT_EQ(searches, 2) << fmt::format("{}", fmt::join(steps, "\n"));
}

}  // namespace
}  // namespace zanvil::alerts
