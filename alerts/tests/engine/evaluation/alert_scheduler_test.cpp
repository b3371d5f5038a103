/*
 * Checks AlertScheduler in two ways: create() must reject configurations that break its rules, and
 * get_alert_batch() must pick due alerts from the store's alert_schedule at a fixed time. The
 * fixture inserts alert rows with chosen scheduling columns. It builds a fresh scheduler for every
 * batch() call and passes it a set of in-flight ids, so only the rows carry over between calls.
 * The tests cover the high watermark, the room left under max_scheduled, one pick per universe,
 * random picks and order, and disabled alerts. They also cover the due interval with its scale,
 * jitter, back-off and cap, and the range of gen_scale_factor().
 */
#include "alerts/src/engine/evaluation/alert_scheduler.hpp"

#include <chrono>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "alerts/src/store/alert.hpp"
#include "alerts/src/store/sqlite/sqlite_rows.hpp"
#include "alerts/tests/store/test_store.hpp"
#include "testsupport/src/scoped_log_filter.hpp"
#include "utils/src/log.hpp"
#include "utils/src/uuid.hpp"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

namespace zanvil::alerts {
namespace {

using Ids = std::unordered_set<std::string>;

// Fixed time passed as `now`; every last_evaluated below is set relative to it, so no result
// depends on the wall clock.
constexpr double kNow = 1'700'000'000;

// The scheduling columns of a test alert; the defaults make a healthy alert whose interval is
// 3600 s * 0.5 = 1800 s.
struct Schedule {
  // 0 leaves the alert due at kNow under any interval shorter than kNow, which is how a
  // never-evaluated alert looks.
  double last_evaluated = 0;
  std::int64_t consecutive_failures = 0;
  double query_period = 3600;
  double scale = 0.5;
  bool enabled = true;
};

class AlertSchedulerTest : public ::testing::Test {
 protected:
  // Each call gets a fresh uuid and calls add_project for the universe, so several alerts can
  // share one universe. EXPECT rather than ASSERT lets the id be returned even when the insert
  // failed.
  std::string add_alert(std::string_view universe, const Schedule& schedule = {}) {
    const store::Alert alert{.id = zv::utils::uuid::uuid_string(),
                             .project_id = store::test::add_project(*conn_, universe, "p"),
                             .name = "n",
                             .enabled = schedule.enabled,
                             .query = "{}",
                             .query_period = schedule.query_period,
                             .min_notification_interval = 60,
                             .mute_until = 0,
                             .last_evaluated = schedule.last_evaluated,
                             .last_triggered_time = 0,
                             .consecutive_failures = schedule.consecutive_failures,
                             .scheduling_scale_factor = schedule.scale};
    auto inserted = store::sqlite::insert(*conn_, alert);
    // gtest evaluates the streamed message only when the check fails, so error() is read only when
    // there is one.
    EXPECT_TRUE(inserted.has_value()) << inserted.error().debug();
    return alert.id;
  }

  // A due alert in each of `count` universes.
  std::vector<std::string> add_universes(int count) {
    std::vector<std::string> ids;
    for (int i = 0; i < count; ++i) {
      ids.push_back(add_alert("universe-" + std::to_string(i)));
    }
    return ids;
  }

  // A new scheduler per call, so each batch reflects only the rows, the config and `in_flight`. On
  // any error the test is marked failed and an empty batch is returned, so the test can go on.
  std::vector<std::string> batch(const AlertSchedulerConfig& config, const Ids& in_flight = {},
                                 double now = kNow) {
    auto scheduler = AlertScheduler::create(config);
    EXPECT_TRUE(scheduler.has_value()) << scheduler.error().debug();
    auto ids = scheduler->get_alert_batch(*store_.store().alert_schedule(), in_flight, now);
    EXPECT_TRUE(ids.has_value()) << ids.error().debug();
    return ids.value_or(std::vector<std::string>{});
  }
  // Due means the batch at kNow is not empty; every test that uses it keeps a single alert in the
  // store at that moment.
  bool due(const AlertSchedulerConfig& config = {}) { return !batch(config).empty(); }

  store::test::TestStore store_;
  // Declared after store_, so store_ is built before conn_ is initialised from it.
  zv::service::PooledConnection conn_ = store_.conn();
};

// Ids that match no stored alert, so only their number weighs against high_watermark and
// max_scheduled.
Ids in_flight(int count) {
  Ids ids;
  for (int i = 0; i < count; ++i) {
    ids.insert("in-flight-" + std::to_string(i));
  }
  return ids;
}

// Each case breaks one rule, and create() must fail with exactly the listed message.
TEST_F(AlertSchedulerTest, CreateRefusesConfigurationsThatBreakARule) {
  const auto config = [](auto change) {
    AlertSchedulerConfig c;
    change(c);
    return c;
  };
  const std::pair<AlertSchedulerConfig, std::string_view> cases[] = {
      {config([](auto& c) { c.jitter_multiplier = 1.5; }),
       "jitter_multiplier must be between 0.0 and 1.0"},
      {config([](auto& c) { c.jitter_multiplier = std::numeric_limits<double>::quiet_NaN(); }),
       "jitter_multiplier must be between 0.0 and 1.0"},
      {config([](auto& c) {
         // Two rules are broken at once and the jitter message is expected, so jitter_multiplier
         // is checked before high_watermark.
         c.jitter_multiplier = -0.1;
         c.high_watermark = 0;
       }),
       "jitter_multiplier must be between 0.0 and 1.0"},
      {config([](auto& c) { c.max_evaluation_interval = {}; }),
       "max_evaluation_interval must be greater than 0"},
      {config([](auto& c) { c.high_watermark = 0; }), "high_watermark mut be greater than 0"},
      {config([](auto& c) { c.max_scheduled = 0; }), "max_scheduled must be greater than 0"},
      {config([](auto& c) {
         // Both values are above zero, but 300 exceeds 200.
         c.high_watermark = 300;
         c.max_scheduled = 200;
       }),
       "high_watermark may not be greater than max_scheduled"},
  };
  for (const auto& [c, message] : cases) {
    auto scheduler = AlertScheduler::create(c);
    ASSERT_FALSE(scheduler.has_value()) << message;
    EXPECT_EQ(scheduler.error().message(), message);
  }
  // Not checked: any back-off bound, and the edges of the jitter range.
  EXPECT_TRUE(AlertScheduler::create(config([](auto& c) {
                // A negative back-off bound and jitter of exactly 0 are both accepted.
                c.max_linear_backoff_iters = -5;
                c.jitter_multiplier = 0;
              })).has_value());
  // high_watermark 200 passes with the default max_scheduled, so that default is at least 200.
  EXPECT_TRUE(AlertScheduler::create(config([](auto& c) { c.high_watermark = 200; })).has_value());
}

// The default high_watermark is 100, as the log line shows. 100 in-flight alerts stop the batch
// and log once at debug level, while 99 leave room and all three due alerts come back.
TEST_F(AlertSchedulerTest, HighWatermarkStopsBatchesAndSaysSo) {
  add_universes(3);
  // Debug messages must be let through, or the watermark line is never captured.
  zv::testing::ScopedLogFilter debug(zv::log::Level::Debug);
  zv::log::LogCapture logs;

  EXPECT_TRUE(batch({}, in_flight(100)).empty());
  EXPECT_EQ(logs.count("AlertScheduler high watermark hit. already_scheduled.len()=100, "
                       "high_watermark=100"),
            1u);
  EXPECT_EQ(batch({}, in_flight(99)).size(), 3u);
  // The count is still one, so the call below the watermark logs nothing.
  EXPECT_EQ(logs.count("high watermark hit"), 1u);
}

// 150 in flight under max_scheduled 200 leaves room for 50 of the 80 due alerts. 199 in flight
// leaves room for 1, and none in flight returns all 80.
TEST_F(AlertSchedulerTest, BatchIsCutToTheRoomLeftUnderMaxScheduled) {
  const std::vector<std::string> due_ids = add_universes(80);
  const AlertSchedulerConfig config{.high_watermark = 200, .max_scheduled = 200};

  const std::vector<std::string> ids = batch(config, in_flight(150));
  EXPECT_EQ(ids.size(), 50u);
  // The 50 must be distinct, and each must be one of the due ids.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 50u);
  for (const std::string& id : ids) {
    EXPECT_EQ(std::ranges::count(due_ids, id), 1) << id;
  }
  EXPECT_EQ(batch(config, in_flight(199)).size(), 1u);
  EXPECT_EQ(batch(config).size(), 80u);
}

// Three alerts share universe "busy". The first pass returns one of them plus "other", and each
// later pass returns one more busy alert. Once all four are in flight the batch is empty.
TEST_F(AlertSchedulerTest, OneAlertPerUniverseAndInFlightAlertsAreSkippedBeforePicking) {
  const std::set<std::string> busy{add_alert("busy"), add_alert("busy"), add_alert("busy")};
  const std::string other = add_alert("other");

  Ids scheduled;
  for (int pass = 0; pass < 3; ++pass) {
    const std::vector<std::string> ids = batch({}, scheduled);
    // One of "busy" each pass until all three are in flight, and "other" only the first time.
    ASSERT_EQ(ids.size(), pass == 0 ? 2u : 1u) << pass;
    for (const std::string& id : ids) {
      EXPECT_FALSE(scheduled.contains(id)) << "scheduled twice: " << id;
      EXPECT_TRUE(busy.contains(id) || id == other) << id;
      scheduled.insert(id);
    }
  }
  EXPECT_TRUE(batch({}, scheduled).empty());

  // With two of the three in flight, the third is found every time: the exclusion is part of
  // the query, not applied after the one-per-universe pick.
  const Ids two(busy.begin(), std::next(busy.begin(), 2));
  const std::set<std::string> expected{*std::next(busy.begin(), 2), other};
  for (int i = 0; i < 20; ++i) {
    const std::vector<std::string> ids = batch({}, two);
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), expected);
  }
}

TEST_F(AlertSchedulerTest, PicksAreRandomWithinAUniverseAndAcrossUniverses) {
  std::set<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    add_alert("crowded");
  }
  // 64 single picks from four alerts of one universe must not all be the same; the chance of that
  // by luck is (1/4)^63.
  for (int pass = 0; pass < 64; ++pass) {
    const std::vector<std::string> ids = batch({});
    ASSERT_EQ(ids.size(), 1u);
    seen.insert(ids.front());
  }
  EXPECT_GT(seen.size(), 1u) << "always the same alert of the universe";

  // With 13 universes each batch holds 13 alerts, and eight batches must not all come back in the
  // same order.
  add_universes(12);
  std::set<std::vector<std::string>> orders;
  for (int pass = 0; pass < 8; ++pass) {
    orders.insert(batch({}));
  }
  EXPECT_GT(orders.size(), 1u) << "the batch is not shuffled";
}

// The disabled alert stays out even with max_linear_backoff_iters 0, which otherwise makes every
// enabled alert due. The enabled alert added to the same universe is then the only pick.
TEST_F(AlertSchedulerTest, DisabledAlertsAreNeverScheduled) {
  add_alert("u", Schedule{.last_evaluated = 0, .enabled = false});
  EXPECT_FALSE(due());
  EXPECT_FALSE(due(AlertSchedulerConfig{.max_linear_backoff_iters = 0}));
  const std::string enabled = add_alert("u");
  EXPECT_EQ(batch({}), (std::vector<std::string>{enabled}));
}

// The due condition against hand-computed intervals, each at its boundary: due when exactly
// the interval has passed, not due a second earlier.
TEST_F(AlertSchedulerTest, DueAfterTheScaledAndBackedOffInterval) {
  using std::chrono::seconds;
  struct Case {
    const char* what;
    AlertSchedulerConfig config;
    Schedule schedule;
    double interval;
  };
  // The intervals follow min(query_period, max_evaluation_interval), times a scale that weights
  // the stored factor by jitter_multiplier against 0.5, times 1 + failures bounded by
  // max_linear_backoff_iters. Worked through: 3600 * (0.5*0.5 + 0.5*0.75) = 2250; 600 * 0.5 * (1 +
  // 4) = 1500; 600 * 0.5 * 3 = 900; 600 * 0.5 = 300; 100.5 * 0.5 = 50.25. The defaults behave like
  // jitter 1.
  const Case cases[] = {
      {"defaults: period times the stored factor", {}, {.scale = 0.75}, 2700},
      {"jitter 1 uses the stored factor", {.jitter_multiplier = 1.0}, {.scale = 0.25}, 900},
      {"jitter 0 uses 0.5 whatever is stored", {.jitter_multiplier = 0}, {.scale = 0.75}, 1800},
      {"jitter 0.5 halves the weight", {.jitter_multiplier = 0.5}, {.scale = 0.75}, 2250},
      {"four failures wait five intervals",
       {},
       {.consecutive_failures = 4, .query_period = 600},
       1500},
      {"failures are bounded by max_linear_backoff_iters",
       {.max_linear_backoff_iters = 3},
       {.consecutive_failures = 40, .query_period = 600},
       900},
      {"the period is capped by max_evaluation_interval",
       {.max_evaluation_interval = seconds(600)},
       {.query_period = 7200},
       300},
      {"a fractional cap counts its nanoseconds",
       {.max_evaluation_interval = std::chrono::milliseconds(100500)},
       {.query_period = 7200, .scale = 0.5},
       50.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty table, so due() sees only its own alert.
    conn_->exec("DELETE FROM alerts");
    Schedule schedule = c.schedule;
    // Exactly the interval has passed at kNow.
    schedule.last_evaluated = kNow - c.interval;
    add_alert("u", schedule);
    EXPECT_TRUE(due(c.config));
    // Now one second less has passed, so the alert must no longer be due.
    conn_->exec("UPDATE alerts SET last_evaluated = last_evaluated + 1");
    EXPECT_FALSE(due(c.config));
  }
}

TEST_F(AlertSchedulerTest, NewAlertsAreDueAtOnce) {
  add_alert("u", Schedule{.last_evaluated = 0, .consecutive_failures = 0});
  EXPECT_TRUE(due());
}

// Bound 0 multiplies the interval by zero, so alerts evaluated at kNow are due whether or not they
// failed. Under the defaults the same alerts are not due.
TEST_F(AlertSchedulerTest, NoBackoffIterationsMakeEveryEnabledAlertDueAlways) {
  const AlertSchedulerConfig config{.max_linear_backoff_iters = 0};
  add_alert("a", Schedule{.last_evaluated = kNow});
  add_alert("b", Schedule{.last_evaluated = kNow, .consecutive_failures = 7});
  EXPECT_EQ(batch(config).size(), 2u);
  EXPECT_TRUE(batch({}).empty());
}

// 10000 draws must all fall in [0.25, 0.75] and must reach below 0.3 and above 0.7, so the whole
// range is used rather than a narrow part of it.
TEST(GenScaleFactor, StaysWithinAQuarterAndThreeQuarters) {
  double low = 1, high = 0;
  for (int i = 0; i < 10000; ++i) {
    const double factor = gen_scale_factor();
    ASSERT_GE(factor, 0.25);
    ASSERT_LE(factor, 0.75);
    low = std::min(low, factor);
    high = std::max(high, factor);
  }
  EXPECT_LT(low, 0.3);
  EXPECT_GT(high, 0.7);
}

}  // namespace
}  // namespace zanvil::alerts
