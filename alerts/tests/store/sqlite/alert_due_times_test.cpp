#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "alerts/src/engine/evaluation/alert_scheduler.hpp"
#include "alerts/src/store/alert.hpp"
#include "alerts/src/store/sqlite/due_time_sql.hpp"
#include "alerts/src/store/sqlite/sqlite_alert_schedule_store.hpp"
#include "alerts/src/store/sqlite/sqlite_rows.hpp"
#include "alerts/tests/store/test_store.hpp"
#include "utils/src/uuid.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

namespace zanvil::alerts::store {
namespace {

using Ids = std::unordered_set<std::string>;

constexpr double kNow = 1'700'000'000;

void no_progress(std::int64_t, std::int64_t) {}

// The scheduler configurations the equivalence runs through: the defaults, the edges of the
// jitter weight, no back-off at all, a cap shorter than most windows and one with a fraction.
std::vector<AlertSchedulerConfig> configurations() {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  return {
      {},
      {.max_linear_backoff_iters = 0},
      {.max_linear_backoff_iters = 3, .jitter_multiplier = 0},
      {.max_evaluation_interval = seconds(600), .jitter_multiplier = 0.37},
      {.max_evaluation_interval = milliseconds(100500), .jitter_multiplier = 1.0},
  };
}

DueAlertsQuery query_of(const AlertScheduler& scheduler, double now) {
  const DueTimeParameters p = scheduler.due_time_parameters();
  return {.max_linear_backoff_iters = p.max_linear_backoff_iters,
          .max_evaluation_interval = p.max_evaluation_interval,
          .jitter_multiplier = p.jitter_multiplier,
          .now = now};
}

class AlertDueTimesTest : public ::testing::Test {
 protected:
  const AlertScheduleStore& schedule() const { return *store_.store().alert_schedule(); }

  std::string add_alert(const std::string& universe, const Alert& schedule_columns) {
    Alert alert = schedule_columns;
    alert.id = zv::utils::uuid::uuid_string();
    alert.project_id = test::add_project(*conn_, universe, "p");
    alert.name = "n";
    alert.query = "{}";
    EXPECT_TRUE(sqlite::insert(*conn_, alert).has_value());
    // As the program's own insert places it: in its universe, its due time left to the fill.
    SQLite::Statement place(*conn_,
                            "UPDATE alerts SET universe_id = (SELECT universe_id FROM projects "
                            "WHERE projects.id = alerts.project_id) WHERE id = ?");
    place.bind(1, alert.id);
    place.exec();
    return alert.id;
  }

  // `count` alerts over `universes` universes with random scheduling columns around kNow.
  void add_random_alerts(std::mt19937_64& random, int count, int universes) {
    std::uniform_int_distribution<int> universe(0, universes - 1);
    std::uniform_real_distribution<double> age(0, 7200);
    std::uniform_int_distribution<std::int64_t> failures(0, 6);
    std::uniform_real_distribution<double> period(60, 7200);
    std::uniform_real_distribution<double> factor(0.25, 0.75);
    for (int i = 0; i < count; ++i) {
      add_alert(fmt::format("universe-{}", universe(random)),
                Alert{.enabled = i % 7 != 0,
                      .query_period = period(random),
                      .min_notification_interval = 60,
                      .last_evaluated = i % 11 == 0 ? 0 : kNow - age(random),
                      .consecutive_failures = failures(random),
                      .scheduling_scale_factor = factor(random)});
    }
  }

  // The universes (by id) with an alert that the literal due condition finds due.
  std::set<std::string> due_universes(const DueAlertsQuery& q) {
    SQLite::Statement select(*conn_, "SELECT DISTINCT universe_id FROM alerts WHERE enabled AND " +
                                         sqlite::due_condition_sql());
    bind_due(select, q);
    std::set<std::string> universes;
    while (select.executeStep()) {
      universes.insert(select.getColumn(0).getString());
    }
    return universes;
  }

  bool due_by_condition(const std::string& id, const DueAlertsQuery& q) {
    SQLite::Statement select(
        *conn_, "SELECT 1 FROM alerts WHERE id = ? AND enabled AND " + sqlite::due_condition_sql());
    select.bind(1, id);
    bind_due(select, q, 2);
    return select.executeStep();
  }

  static void bind_due(SQLite::Statement& statement, const DueAlertsQuery& q, int first = 1) {
    statement.bind(first, q.max_linear_backoff_iters);
    statement.bind(first + 1, q.max_evaluation_interval);
    statement.bind(first + 2, q.jitter_multiplier);
    statement.bind(first + 3, q.jitter_multiplier);
    statement.bind(first + 4, q.now);
  }

  // The stored due times, with their neighbours one ulp away: the `<=` edge and both sides.
  std::vector<double> edge_times() {
    std::vector<double> times;
    SQLite::Statement select(*conn_, "SELECT next_due FROM alerts WHERE next_due IS NOT NULL");
    while (select.executeStep()) {
      const double due = select.getColumn(0).getDouble();
      times.insert(times.end(), {due, std::nextafter(due, -1e300), std::nextafter(due, 1e300)});
    }
    return times;
  }

  // One pass of the store at `q`, checked against the literal condition: the same universes,
  // every alert handed out due by it, found by the stored due times.
  void expect_pass_matches_condition(const DueAlertsQuery& q, ResumePoints& resume) {
    auto picked = schedule().due_alerts_one_per_universe(q, {}, resume);
    ASSERT_TRUE(picked.has_value()) << picked.error().debug();
    std::set<std::string> served;
    for (const SchedulerQueryResult& row : *picked) {
      ASSERT_TRUE(row.next_due.has_value()) << "not found by the stored due times";
      EXPECT_TRUE(due_by_condition(row.id, q)) << row.id << " at " << q.now;
      served.insert(row.universe_id);
      resume[row.universe_id] = ResumePoint{*row.next_due, row.id};
    }
    EXPECT_EQ(served, due_universes(q)) << "at " << q.now;
  }

  test::TestStore store_;
  zv::service::PooledConnection conn_ = store_.conn();
};

TEST_F(AlertDueTimesTest, PassesMatchTheDueConditionForRandomAlertsConfigurationsAndTimes) {
  std::mt19937_64 random(25);
  add_random_alerts(random, 300, 12);
  std::uniform_real_distribution<double> offset(-3600, 3600 * 8);
  for (const AlertSchedulerConfig& config : configurations()) {
    auto scheduler = AlertScheduler::create(config);
    ASSERT_TRUE(scheduler.has_value());
    ASSERT_TRUE(schedule().fill_due_times(scheduler->due_time_parameters(), no_progress));
    SCOPED_TRACE(fmt::format("backoff {} interval {} jitter {}", config.max_linear_backoff_iters,
                             scheduler->due_time_parameters().max_evaluation_interval,
                             config.jitter_multiplier));
    ResumePoints resume;
    std::vector<double> times = edge_times();
    for (int i = 0; i < 100; ++i) {
      times.push_back(kNow + offset(random));
    }
    for (const double now : times) {
      expect_pass_matches_condition(query_of(*scheduler, now), resume);
    }
  }
}

// The statements that change an input of the due time write it too: after evaluations are
// recorded through the store, without another fill, passes still match the condition.
TEST_F(AlertDueTimesTest, RecordedEvaluationsKeepTheDueTimeOfTheirAlert) {
  std::mt19937_64 random(7);
  add_random_alerts(random, 60, 5);
  auto scheduler = AlertScheduler::create({});
  ASSERT_TRUE(scheduler.has_value());
  ASSERT_TRUE(schedule().fill_due_times(scheduler->due_time_parameters(), no_progress));
  std::vector<std::string> ids;
  SQLite::Statement select(*conn_, "SELECT id FROM alerts");
  while (select.executeStep()) {
    ids.push_back(select.getColumn(0).getString());
  }
  std::uniform_real_distribution<double> factor(0.25, 0.75);
  for (std::size_t i = 0; i < ids.size(); i += 2) {
    auto record = test::new_evaluation(ids[i], kNow);
    if (i % 4 == 0) {
      record.error = "failed";
    }
    ASSERT_TRUE(store_.store().evaluations()->record_evaluation(
        record, kNow - static_cast<double>(i), factor(random), [](std::int64_t) {}));
  }
  ResumePoints resume;
  for (const double now : edge_times()) {
    expect_pass_matches_condition(query_of(*scheduler, now), resume);
  }
}

// Over many passes on a due set that does not change, every due alert of a universe gets its
// turn, evenly; an alert in flight is stepped over and the others still take their turns.
TEST_F(AlertDueTimesTest, EveryDueAlertIsPickedAndNoneFarMoreOftenThanAnother) {
  std::mt19937_64 random(3);
  // By universe: each universe hands out one alert per pass, so turns are compared within it.
  std::map<std::string, std::map<std::string, int>> picks;
  std::map<std::string, std::string> universe_of;
  for (int i = 0; i < 9; ++i) {
    std::uniform_real_distribution<double> factor(0.25, 0.75);
    const std::string universe = i < 7 ? "crowded" : "small";
    const std::string id = add_alert(universe, Alert{.enabled = true,
                                                     .query_period = 600,
                                                     .last_evaluated = kNow - 5000,
                                                     .scheduling_scale_factor = factor(random)});
    picks[universe][id] = 0;
    universe_of[id] = universe;
  }
  add_alert("crowded", Alert{.enabled = true,
                             .query_period = 600,
                             .last_evaluated = kNow,
                             .scheduling_scale_factor = 0.5});  // not due
  auto scheduler = AlertScheduler::create({});
  ASSERT_TRUE(scheduler.has_value());
  ASSERT_TRUE(schedule().fill_due_times(scheduler->due_time_parameters(), no_progress));
  const auto pass_with = [&](const Ids& in_flight) {
    auto batch = scheduler->get_alert_batch(schedule(), in_flight, kNow);
    EXPECT_TRUE(batch.has_value()) << batch.error().debug();
    return batch.value_or(std::vector<std::string>{});
  };
  for (int pass = 0; pass < 10'000; ++pass) {
    const std::vector<std::string> batch = pass_with({});
    ASSERT_EQ(batch.size(), 2u) << pass;
    for (const std::string& id : batch) {
      ASSERT_TRUE(universe_of.contains(id)) << "not due: " << id;
      ++picks[universe_of[id]][id];
    }
  }
  for (const auto& [universe, counts] : picks) {
    const auto [least, most] =
        std::ranges::minmax_element(counts, {}, [](const auto& entry) { return entry.second; });
    EXPECT_GT(least->second, 0) << universe;
    EXPECT_LE(most->second, 3 * least->second) << universe;
  }

  const std::string busy = picks["crowded"].begin()->first;
  std::set<std::string> later;
  for (int pass = 0; pass < 100; ++pass) {
    for (const std::string& id : pass_with({busy})) {
      later.insert(id);
    }
  }
  EXPECT_FALSE(later.contains(busy));
  EXPECT_EQ(later.size(), universe_of.size() - 1);
}

TEST_F(AlertDueTimesTest, FillComputesMissingTimesAndAllOfThemForAnotherConfiguration) {
  std::mt19937_64 random(11);
  add_random_alerts(random, 50, 4);
  const auto count = [&](const char* where) {
    SQLite::Statement select(*conn_, std::string("SELECT count(*) FROM alerts WHERE ") + where);
    select.executeStep();
    return select.getColumn(0).getInt64();
  };
  const std::int64_t enabled = count("enabled");
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  const auto record = [&](std::int64_t done, std::int64_t total) {
    progress.emplace_back(done, total);
  };
  const DueTimeParameters defaults{100, 3600, 1.0};
  auto filled = schedule().fill_due_times(defaults, record);
  ASSERT_TRUE(filled.has_value()) << filled.error().debug();
  EXPECT_EQ(*filled, 50);  // every row: no configuration was recorded
  using Progress = std::pair<std::int64_t, std::int64_t>;
  EXPECT_EQ(progress.back(), Progress(50, 50));
  EXPECT_EQ(count("next_due IS NOT NULL"), enabled);
  EXPECT_EQ(count("next_due IS NOT NULL AND NOT enabled"), 0);

  // The same configuration again: only what lacks a time.
  conn_->exec("UPDATE alerts SET next_due = NULL WHERE rowid % 5 = 0");
  const std::int64_t unset = count("next_due IS NULL AND enabled");
  EXPECT_EQ(schedule().fill_due_times(defaults, no_progress).value_or(-1), unset);
  EXPECT_EQ(count("next_due IS NULL AND enabled"), 0);

  // Another configuration: every row again, and it is the one recorded.
  const DueTimeParameters other{3, 600, 0.0};
  EXPECT_EQ(schedule().fill_due_times(other, no_progress).value_or(-1), 50);
  SQLite::Statement recorded(*conn_, "SELECT * FROM alert_due_parameters");
  ASSERT_TRUE(recorded.executeStep());
  EXPECT_EQ(recorded.getColumn(0).getInt(), 3);
  EXPECT_EQ(recorded.getColumn(1).getDouble(), 600);
  EXPECT_EQ(recorded.getColumn(2).getDouble(), 0.0);
  EXPECT_FALSE(recorded.executeStep());
}

// Before the fill, or with an enabled alert whose time is missing, or with times of another
// configuration, the pass falls back to the due condition: nothing is skipped or hurried.
TEST_F(AlertDueTimesTest, WithoutUsableTimesThePassUsesTheDueCondition) {
  const Alert due{.enabled = true, .query_period = 600, .scheduling_scale_factor = 0.5};
  const std::string first = add_alert("u", due);
  auto scheduler = AlertScheduler::create({});
  ASSERT_TRUE(scheduler.has_value());
  const DueAlertsQuery q = query_of(*scheduler, kNow);
  const auto pass = [&](const DueAlertsQuery& at) {
    auto picked = schedule().due_alerts_one_per_universe(at, {}, {});
    EXPECT_TRUE(picked.has_value());
    return picked.value_or(std::vector<SchedulerQueryResult>{});
  };
  ASSERT_EQ(pass(q).size(), 1u);
  EXPECT_FALSE(pass(q).front().next_due.has_value());

  ASSERT_TRUE(schedule().fill_due_times(scheduler->due_time_parameters(), no_progress));
  ASSERT_EQ(pass(q).size(), 1u);
  EXPECT_TRUE(pass(q).front().next_due.has_value());

  // An alert written without its time (by hand here) sends the pass back to the condition,
  // which finds it.
  const std::string second = add_alert("v", due);
  const auto by_condition = pass(q);
  ASSERT_EQ(by_condition.size(), 2u);
  EXPECT_FALSE(by_condition.front().next_due.has_value());
  ASSERT_TRUE(schedule().fill_due_times(scheduler->due_time_parameters(), no_progress));

  // Another configuration than the recorded one.
  DueAlertsQuery other = q;
  other.jitter_multiplier = 0.5;
  ASSERT_EQ(pass(other).size(), 2u);
  EXPECT_FALSE(pass(other).front().next_due.has_value());
}

// Each universe costs one probe of the index on (universe_id, next_due, id), which holds every
// column it reads.
TEST_F(AlertDueTimesTest, TheProbeIsARangeOfTheUniverseIndexAndReadsNoRow) {
  SQLite::Statement plan(*conn_, "EXPLAIN QUERY PLAN " + sqlite::kDueAlertProbe);
  std::vector<std::string> steps;
  while (plan.executeStep()) {
    steps.push_back(plan.getColumn(3).getString());
  }
  const std::string expected =
      "SEARCH alerts USING COVERING INDEX alerts_universe_id_next_due_id_idx (universe_id=? AND ";
  int searches = 0;
  for (const std::string& step : steps) {
    EXPECT_EQ(step.find("SCAN alerts"), std::string::npos) << step;
    EXPECT_EQ(step.find("TEMP B-TREE"), std::string::npos) << step;
    searches += step.starts_with(expected) ? 1 : 0;
  }
  EXPECT_EQ(searches, 2) << fmt::format("{}", fmt::join(steps, "\n"));
}

}  // namespace
}  // namespace zanvil::alerts::store
