#include "alerts/src/store/alert_schedule_store.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "alerts/src/engine/evaluation/alert_scheduler.hpp"
#include "alerts/src/store/alert.hpp"
#include "alerts/src/store/alert_definition_store.hpp"
#include "alerts/src/store/postgresql/pg_due_time_sql.hpp"
#include "alerts/src/store/sqlite/due_time_sql.hpp"
#include "alerts/tests/store/store_backends.hpp"
#include "alerts/tests/store/test_store.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zanvil::alerts::store::test {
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

class AlertScheduleStoreSuite : public StoreSuite {
 protected:
  const AlertScheduleStore& schedule() const { return *parts().alert_schedule; }

  // An alert of project "p" in `universe` with the scheduling columns of `columns`, placed in
  // its universe as the program's own insert places it, its due time left to the fill.
  std::string add_alert(const std::string& universe, const Alert& columns) {
    MaterializedAlertConfiguration configuration = alert_configuration("n");
    configuration.query_period = columns.query_period;
    const std::string id = create_alert(universe, configuration);
    execute(
        "UPDATE alerts SET enabled = $1, last_evaluated = $2, consecutive_failures = $3, "
        "scheduling_scale_factor = $4, next_due = NULL WHERE id = $5",
        {columns.enabled, columns.last_evaluated, columns.consecutive_failures,
         columns.scheduling_scale_factor, id});
    universe_of_[id] = universe;
    return id;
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

  // The backend's literal due condition over `alerts` with its values for `q`.
  std::pair<std::string, TestValues> due_condition(const DueAlertsQuery& q) const {
    const std::int64_t bound = q.max_linear_backoff_iters;
    if (backend() == StoreBackend::Sqlite) {
      return {sqlite::due_condition_sql(),
              {bound, q.max_evaluation_interval, q.jitter_multiplier, q.jitter_multiplier, q.now}};
    }
    return {postgresql::pg_due_condition_sql(),
            {bound, q.max_evaluation_interval, q.jitter_multiplier, q.now}};
  }

  // The universe id of every enabled alert that the literal due condition finds due, by id.
  std::map<std::string, std::string> due_by_condition(const DueAlertsQuery& q) const {
    const auto [condition, values] = due_condition(q);
    std::map<std::string, std::string> due;
    for (const auto& row :
         rows("SELECT id, universe_id FROM alerts WHERE enabled AND " + condition, values)) {
      due[row[0]] = row[1];
    }
    return due;
  }

  // The stored due times, with their neighbours one ulp away: the `<=` edge and both sides.
  std::vector<double> edge_times() const {
    std::vector<double> times;
    for (const double due : reals("SELECT next_due FROM alerts WHERE next_due IS NOT NULL")) {
      times.insert(times.end(), {due, std::nextafter(due, -1e300), std::nextafter(due, 1e300)});
    }
    return times;
  }

  // One pass of the store at `q`, checked against the literal condition: the same universes,
  // every alert handed out due by it, found by the stored due times.
  void expect_pass_matches_condition(const DueAlertsQuery& q, ResumePoints& resume) {
    auto picked = schedule().due_alerts_one_per_universe(q, {}, resume);
    ASSERT_TRUE(picked.has_value()) << picked.error().debug();
    const std::map<std::string, std::string> due = due_by_condition(q);
    std::set<std::string> due_universes;
    for (const auto& [id, universe_id] : due) {
      due_universes.insert(universe_id);
    }
    std::set<std::string> served;
    for (const SchedulerQueryResult& row : *picked) {
      ASSERT_TRUE(row.next_due.has_value()) << "not found by the stored due times";
      EXPECT_TRUE(due.contains(row.id)) << row.id << " at " << q.now;
      served.insert(row.universe_id);
      resume[row.universe_id] = ResumePoint{*row.next_due, row.id};
    }
    EXPECT_EQ(served, due_universes) << "at " << q.now;
  }

  std::int64_t count_alerts(std::string_view where) const {
    return static_cast<std::int64_t>(
        real(fmt::format("SELECT count(*) FROM alerts WHERE {}", where)).value());
  }

  std::map<std::string, std::string> universe_of_;  // by alert id: the universe's name
};

TEST_P(AlertScheduleStoreSuite, PassesMatchTheDueConditionForRandomAlertsConfigurationsAndTimes) {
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
TEST_P(AlertScheduleStoreSuite, RecordedEvaluationsKeepTheDueTimeOfTheirAlert) {
  std::mt19937_64 random(7);
  add_random_alerts(random, 60, 5);
  auto scheduler = AlertScheduler::create({});
  ASSERT_TRUE(scheduler.has_value());
  ASSERT_TRUE(schedule().fill_due_times(scheduler->due_time_parameters(), no_progress));
  std::vector<std::string> ids;
  for (const auto& row : rows("SELECT id FROM alerts ORDER BY id")) {
    ids.push_back(row[0]);
  }
  std::uniform_real_distribution<double> factor(0.25, 0.75);
  for (std::size_t i = 0; i < ids.size(); i += 2) {
    auto record = new_evaluation(ids[i], kNow);
    if (i % 4 == 0) {
      record.error = "failed";
    }
    ASSERT_TRUE(parts().evaluations->record_evaluation(record, kNow - static_cast<double>(i),
                                                       factor(random), [](std::int64_t) {}));
  }
  ResumePoints resume;
  for (const double now : edge_times()) {
    expect_pass_matches_condition(query_of(*scheduler, now), resume);
  }
}

// Over many passes on a due set that does not change, every due alert of a universe gets its
// turn, evenly; an alert in flight is stepped over and the others still take their turns.
TEST_P(AlertScheduleStoreSuite, EveryDueAlertIsPickedAndNoneFarMoreOftenThanAnother) {
  std::mt19937_64 random(3);
  // By universe: each universe hands out one alert per pass, so turns are compared within it.
  std::map<std::string, std::map<std::string, int>> picks;
  std::uniform_real_distribution<double> factor(0.25, 0.75);
  for (int i = 0; i < 9; ++i) {
    const std::string universe = i < 7 ? "crowded" : "small";
    const std::string id = add_alert(universe, Alert{.enabled = true,
                                                     .query_period = 600,
                                                     .last_evaluated = kNow - 5000,
                                                     .scheduling_scale_factor = factor(random)});
    picks[universe][id] = 0;
  }
  const std::string not_due = add_alert("crowded", Alert{.enabled = true,
                                                         .query_period = 600,
                                                         .last_evaluated = kNow,
                                                         .scheduling_scale_factor = 0.5});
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
      ASSERT_NE(id, not_due);
      ++picks[universe_of_[id]][id];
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
  EXPECT_EQ(later.size(), picks["crowded"].size() + picks["small"].size() - 1);
}

// A universe's alerts are handed out in (due time, id) order from its resume point, wrapping
// to the first; in-flight alerts are stepped over, and a universe whose due alerts are all in
// flight hands out nothing.
TEST_P(AlertScheduleStoreSuite, ResumePointsWalkAUniverseInDueOrderAndWrap) {
  const Alert due{.enabled = true, .query_period = 600, .scheduling_scale_factor = 0.5};
  // Due at last_evaluated + 1 * 600 * (0.5 * 1.0 + 0): in the order of `ids`, all before kNow.
  std::vector<std::string> ids;
  for (const double last_evaluated : {kNow - 3000, kNow - 2000, kNow - 1000}) {
    Alert alert = due;
    alert.last_evaluated = last_evaluated;
    ids.push_back(add_alert("u", alert));
  }
  const DueTimeParameters parameters{
      .max_linear_backoff_iters = 100, .max_evaluation_interval = 3600, .jitter_multiplier = 1.0};
  ASSERT_TRUE(schedule().fill_due_times(parameters, no_progress));
  const DueAlertsQuery q{.max_linear_backoff_iters = 100,
                         .max_evaluation_interval = 3600,
                         .jitter_multiplier = 1.0,
                         .now = kNow};
  const auto pick = [&](const ResumePoints& resume, const Ids& excluded) -> std::string {
    const auto picked = schedule().due_alerts_one_per_universe(q, excluded, resume);
    EXPECT_TRUE(picked.has_value()) << picked.error().debug();
    if (!picked || picked->empty()) {
      return "";
    }
    EXPECT_EQ(picked->size(), 1u);
    EXPECT_EQ(picked->front().universe, "u");
    return picked->front().id;
  };
  const std::string universe_id = rows("SELECT id FROM universes WHERE name = 'u'").at(0).at(0);
  // Just after the alert ids[index] in the universe's order.
  const auto after = [&](std::size_t index) {
    const double next_due = real("SELECT next_due FROM alerts WHERE id = $1", {ids[index]}).value();
    return ResumePoints{{universe_id, ResumePoint{next_due, ids[index]}}};
  };
  EXPECT_EQ(pick({}, {}), ids[0]);
  EXPECT_EQ(pick(after(0), {}), ids[1]);
  EXPECT_EQ(pick(after(1), {}), ids[2]);
  EXPECT_EQ(pick(after(2), {}), ids[0]) << "wraps to the first";
  EXPECT_EQ(pick(after(0), {ids[1]}), ids[2]);
  EXPECT_EQ(pick(after(1), {ids[2], ids[0]}), ids[1]);
  EXPECT_EQ(pick(after(0), {ids[0], ids[1], ids[2]}), "");
  // A universe without a resume point of its own starts from its first due alert.
  EXPECT_EQ(pick({{"another universe", ResumePoint{kNow, ids[2]}}}, {}), ids[0]);
}

TEST_P(AlertScheduleStoreSuite, FillComputesMissingTimesAndAllOfThemForAnotherConfiguration) {
  std::mt19937_64 random(11);
  add_random_alerts(random, 50, 4);
  const std::int64_t enabled = count_alerts("enabled");
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  const auto record = [&](std::int64_t done, std::int64_t total) {
    progress.emplace_back(done, total);
  };
  const DueTimeParameters defaults{100, 3600, 1.0};
  auto filled = schedule().fill_due_times(defaults, record);
  ASSERT_TRUE(filled.has_value()) << filled.error().debug();
  EXPECT_EQ(*filled, 50);  // every row: no configuration was recorded
  using Progress = std::pair<std::int64_t, std::int64_t>;
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), Progress(50, 50));
  EXPECT_EQ(count_alerts("next_due IS NOT NULL"), enabled);
  EXPECT_EQ(count_alerts("next_due IS NOT NULL AND NOT enabled"), 0);

  // The same configuration again: only what lacks a time.
  execute("UPDATE alerts SET next_due = NULL WHERE consecutive_failures IN (0, 3, 5)");
  const std::int64_t unset = count_alerts("next_due IS NULL AND enabled");
  ASSERT_GT(unset, 0);
  EXPECT_EQ(schedule().fill_due_times(defaults, no_progress).value_or(-1), unset);
  EXPECT_EQ(count_alerts("next_due IS NULL AND enabled"), 0);

  // Another configuration: every row again, and it is the one recorded.
  const DueTimeParameters other{3, 600, 0.0};
  EXPECT_EQ(schedule().fill_due_times(other, no_progress).value_or(-1), 50);
  const auto recorded = rows(
      "SELECT max_linear_backoff_iters, max_evaluation_interval, jitter_multiplier FROM "
      "alert_due_parameters");
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0][0], "3");
  EXPECT_EQ(real("SELECT max_evaluation_interval FROM alert_due_parameters"), 600.0);
  EXPECT_EQ(real("SELECT jitter_multiplier FROM alert_due_parameters"), 0.0);
}

// Before the fill, or with an enabled alert whose time is missing, or with times of another
// configuration, the pass falls back to the due condition: nothing is skipped or hurried.
TEST_P(AlertScheduleStoreSuite, WithoutUsableTimesThePassUsesTheDueCondition) {
  const Alert due{.enabled = true, .query_period = 600, .scheduling_scale_factor = 0.5};
  const std::string first = add_alert("u", due);
  auto scheduler = AlertScheduler::create({});
  ASSERT_TRUE(scheduler.has_value());
  const DueAlertsQuery q = query_of(*scheduler, kNow);
  const auto pass = [&](const DueAlertsQuery& at, const Ids& excluded = {}) {
    auto picked = schedule().due_alerts_one_per_universe(at, excluded, {});
    EXPECT_TRUE(picked.has_value()) << picked.error().debug();
    return picked.value_or(std::vector<SchedulerQueryResult>{});
  };
  ASSERT_EQ(pass(q).size(), 1u);
  EXPECT_EQ(pass(q).front().id, first);
  EXPECT_EQ(pass(q).front().universe, "u");
  EXPECT_FALSE(pass(q).front().next_due.has_value());
  EXPECT_TRUE(pass(q, {first}).empty()) << "an alert in flight is left out";

  ASSERT_TRUE(schedule().fill_due_times(scheduler->due_time_parameters(), no_progress));
  ASSERT_EQ(pass(q).size(), 1u);
  EXPECT_TRUE(pass(q).front().next_due.has_value());

  // An alert written without its time (by hand here) sends the pass back to the condition,
  // which finds it.
  const std::string second = add_alert("v", due);
  const auto by_condition = pass(q);
  ASSERT_EQ(by_condition.size(), 2u);
  EXPECT_FALSE(by_condition.front().next_due.has_value());
  EXPECT_LT(by_condition[0].universe_id, by_condition[1].universe_id) << "in universe order";
  ASSERT_TRUE(schedule().fill_due_times(scheduler->due_time_parameters(), no_progress));

  // Another configuration than the recorded one.
  DueAlertsQuery other = q;
  other.jitter_multiplier = 0.5;
  ASSERT_EQ(pass(other).size(), 2u);
  EXPECT_FALSE(pass(other).front().next_due.has_value());
}

INSTANTIATE_TEST_SUITE_P(Stores, AlertScheduleStoreSuite,
                         ::testing::Values(StoreBackend::Sqlite, StoreBackend::PostgreSql),
                         backend_name);

}  // namespace
}  // namespace zanvil::alerts::store::test
