/*
 * Fills the store with a synthetic alert history and times the history routes' handlers on it.
 * write_history writes 1 000 alerts, a target, 1 000 000 evaluations spread over 30 days and 10
 * 000 completed notifications in one transaction. run_history_bench then times evaluation pages at
 * the start and at the end of the list, the error log and the per-bucket summary, each beside a
 * bare SQL query doing the same read where one is given. Every timing is one untimed run followed
 * by kRepeats timed ones; `database` and `api_store` must reach the same data, since handler and
 * bare query must both return full pages.
 */
#include "bench/api/history_bench.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "alerts/src/api/alert_evaluations_endpoints.hpp"
#include "alerts/src/api/error_log_endpoint.hpp"
#include "alerts/src/api/evaluation_buckets_endpoint.hpp"
#include "alerts/src/api/history_page_token.hpp"
#include "alerts/src/base64url.hpp"
#include "alerts/src/store/alert.hpp"
#include "alerts/src/store/alert_evaluation.hpp"
#include "alerts/src/store/completed_notification_target.hpp"
#include "alerts/src/store/notification.hpp"
#include "alerts/src/store/pending_notification_target.hpp"
#include "alerts/src/store/project.hpp"
#include "alerts/src/store/sqlite/record_operations.hpp"
#include "alerts/src/store/sqlite/sqlite_rows.hpp"
#include "alerts/src/store/store_record.hpp"
#include "alerts/src/store/target.hpp"
#include "bench/support/or_stop.hpp"
#include "service/src/database/cached_statement.hpp"
#include "service/src/database/transaction.hpp"
#include "utils/src/log.hpp"
#include "utils/src/uuid.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

namespace zv::bench {
namespace {

namespace alerts = zanvil::alerts;
namespace store = zanvil::alerts::store;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kUniverse = "bench";
constexpr std::string_view kProject = "history";
constexpr int kAlerts = 1000;
// Includes the 43 200 evaluations of the first alert (kKept / 60); the other 956 800 go to the
// remaining alerts.
constexpr int kEvaluations = 1000000;
constexpr double kDay = 86400;
// The span the evaluations cover, from kFirstEnd on.
constexpr double kKept = 30 * kDay;
// End time, in seconds, of the first evaluation of either stream; the summary's buckets also start
// here.
constexpr double kFirstEnd = 1.7e9;
// write_evaluations notifies every (kEvaluations / kNotifications)th evaluation, every 100th here,
// so this must divide kEvaluations for the count to come out exact.
constexpr int kNotifications = 10000;
// Timed runs per measurement, after one untimed run.
constexpr int kRepeats = 25;

// HistoryStore: what was written: the alerts (the first is evaluated every 60 seconds for the
// whole 30 days, the others share the remaining evaluations).
struct HistoryStore {
  // Insertion order: index 0 is the alert evaluated every minute, which the summary uses, and
  // index 1 one of the others, used for the one-alert pages.
  std::vector<std::string> alert_ids;
};

// One evaluation covering the 60 seconds before `end`, recorded a second after it. The draws from
// `random` make the result depend on the call order, so with the fixed seed in write_evaluations
// every run writes the same history.
store::NewAlertEvaluation evaluation_at(const std::string& alert_id, double end,
                                        std::mt19937& random) {
  store::NewAlertEvaluation evaluation{.alert_id = alert_id,
                                       .evaluated_at = end + 1,
                                       .evaluation_start = end - 60,
                                       .evaluation_end = end,
                                       .query = R"({"group":["fingerprint"]})",
                                       .example_groups = R"([{"group":"SIGSEGV","count":12}])"};
  // About one evaluation in a hundred is a failure: no query and an error text, with its counts
  // left unset.
  if (random() % 100 == 0) {
    evaluation.query = std::nullopt;
    evaluation.error = "query server answered 503";
  } else {
    // Trigger counts are drawn from 0 to 2, group counts from 0 to 4.
    evaluation.critical_trigger_count = random() % 3;
    evaluation.critical_group_count = random() % 5;
    evaluation.warning_trigger_count = random() % 3;
    evaluation.warning_group_count = random() % 5;
  }
  return evaluation;
}

zv::Result<void> write_alerts(SQLite::Database& tx, const std::string& project_id,
                              HistoryStore& history) {
  // Each alert gets a fresh uuid, kept in `history.alert_ids` in insertion order.
  for (int i = 0; i < kAlerts; ++i) {
    store::Alert alert{.id = zv::utils::uuid::uuid_string(),
                       .project_id = project_id,
                       .name = fmt::format("alert {}", i),
                       .query = R"({"group":["fingerprint"]})",
                       .query_period = 60,
                       .min_notification_interval = 600,
                       .scheduling_scale_factor = 0.5};
    ZV_TRY(store::sqlite::insert(tx, alert));
    history.alert_ids.push_back(std::move(alert.id));
  }
  return {};
}

// Evaluations in time order, as the engine writes them; every 100th evaluation is notified,
// and every 10th notification's delivery ended in an error.
zv::Result<void> write_evaluations(SQLite::Database& tx, const HistoryStore& history,
                                   const std::string& target_id) {
  std::mt19937 random(5);
  // 43 200 minute-spaced evaluations for the first alert; the other 956 800 are spaced evenly over
  // the same 30 days.
  const int every_minute = static_cast<int>(kKept / 60);
  const int others = kEvaluations - every_minute;
  int minute = 0;
  int other = 0;
  std::int64_t notified = 0;
  // Each step takes the earlier of the two streams' next evaluations, a merge that keeps the rows
  // in end-time order.
  for (int i = 0; i < kEvaluations; ++i) {
    const double minute_end = kFirstEnd + 60.0 * minute;
    const double other_end = kFirstEnd + kKept * other / others;
    // The first alert wins while it has evaluations left and its next end is not later than the
    // other stream's; ties go to it. E.g. at minute = 1, other = 2 the ends are kFirstEnd + 60 and
    // kFirstEnd + 2592000 × 2 / 956800 ≈ kFirstEnd + 5.4, so the other stream goes first.
    const bool first_alert = minute < every_minute && (other >= others || minute_end <= other_end);
    const std::string& alert_id =
        first_alert ? history.alert_ids[0] : history.alert_ids[1 + other % (kAlerts - 1)];
    const double end = first_alert ? minute_end : other_end;
    (first_alert ? minute : other) += 1;
    const std::string uuid =
        ZV_TRY(store::sqlite::create_alert_evaluation(tx, evaluation_at(alert_id, end, random)));
    // Only i = 0, 100, 200, … get a notification: 10 000 in all.
    if (i % (kEvaluations / kNotifications) != 0) {
      continue;
    }
    // The notification is marked complete two seconds after the evaluation's end, and its target's
    // completion a second later.
    ZV_TRY(store::sqlite::create_notification(
        tx,
        store::NewNotification{uuid, "{}", std::string(store::Notification::kComplete), end + 2}));
    ++notified;  // ids are assigned in order from 1
    std::optional<std::string> error;
    // Every 10th notification's target records an error: 1 000 in all.
    if (notified % 10 == 0) {
      error = "Workflow process exited abnormally. Exit code: Some(1)";
    }
    ZV_TRY(store::sqlite::insert(
        tx, store::CompletedNotificationTarget{notified, target_id, end + 3, error}));
  }
  return {};
}

HistoryStore write_history(const zv::service::DatabasePool& database) {
  auto conn = or_stop(database.get_sqlite_conn(), "connection");
  const std::string project_id =
      or_stop(store::sqlite::ensure_project(*conn, kUniverse, kProject), "project");
  HistoryStore history;
  // Times the whole write, alerts and target included, for the line printed below.
  const Clock::time_point start = Clock::now();
  or_stop(zv::service::with_transaction(*conn, zv::service::TransactionBehavior::Immediate,
                                        [&](SQLite::Database& tx) -> zv::Result<void> {
                                          ZV_TRY(write_alerts(tx, project_id, history));
                                          // The single target, of kind kWorkflow1, that every
                                          // completed notification refers to; it is written before
                                          // the evaluations because they need its id.
                                          const store::Target target{
                                              zv::utils::uuid::uuid_string(), project_id, "pager",
                                              std::string(store::Target::kWorkflow1)};
                                          ZV_TRY(store::sqlite::insert(tx, target));
                                          return write_evaluations(tx, history, target.id);
                                        }),
          "writing the history");
  fmt::print("Wrote {} evaluations of {} alerts and {} notifications in {:.1f} s\n", kEvaluations,
             kAlerts, kNotifications, std::chrono::duration<double>(Clock::now() - start).count());
  std::fflush(stdout);
  return history;
}

// Timing: the median and the 90th percentile of kRepeats runs, in milliseconds.
struct Timing {
  double p50 = 0;
  double p90 = 0;
};

Timing time_of(const std::function<void()>& run) {
  run();  // warm the statement cache and the pages
  std::vector<double> ms;
  for (int i = 0; i < kRepeats; ++i) {
    const Clock::time_point start = Clock::now();
    run();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::ranges::sort(ms);
  // With 25 sorted runs, p50 is element 12 and p90 element 22 (25 × 9 / 10 rounded down).
  return {ms[ms.size() / 2], ms[ms.size() * 9 / 10]};
}

void print_row(std::string_view what, Timing timing, std::string_view note = "") {
  fmt::print("{:<60} {:>9.3f} {:>9.3f}  {}\n", what, timing.p50, timing.p90, note);
  std::fflush(stdout);
}

// The page after `token` read with the bare keyset query on the evaluations table alone.
std::size_t bare_page(const zv::service::DatabasePool& database,
                      alerts::api::HistoryPageToken after,
                      const std::optional<std::string>& alert_id) {
  // Keyset condition: `evaluation_start >= ?` bounds the range on the sort key, and the OR keeps,
  // among rows with the key's own start, only those with a greater id, so the row named by the key
  // is not returned again. Both texts are built once, being static.
  static const std::string all = store::select_sql<store::AlertEvaluation>() +
                                 " WHERE evaluation_start >= ? AND (evaluation_start > ? OR id > ?)"
                                 " ORDER BY evaluation_start, id LIMIT 100";
  static const std::string of_alert =
      store::select_sql<store::AlertEvaluation>() +
      " WHERE alert_id = ? AND evaluation_start >= ? AND (evaluation_start > ? OR id > ?)"
      " ORDER BY evaluation_start, id LIMIT 100";
  auto conn = or_stop(database.get_sqlite_conn(), "connection");
  // Binds in placeholder order: the alert id exists only in `of_alert`, so the time and id
  // positions shift by one when it is given.
  zv::service::CachedStatement query(*conn, alert_id ? of_alert : all);
  int index = 1;
  if (alert_id) {
    query->bind(index++, *alert_id);
  }
  query->bind(index++, after.time);
  query->bind(index++, after.time);
  query->bind(index, static_cast<std::int64_t>(after.id));
  std::vector<store::AlertEvaluation> rows;
  // Every row is decoded in full, so the bare timing includes reading the rows and not only
  // finding them; only the count is returned.
  while (query->executeStep()) {
    rows.push_back(store::sqlite::read_row<store::AlertEvaluation>(*query));
  }
  return rows.size();
}

// The key of the evaluation 101st from the end (of one alert when `alert_id` is given), so that
// the page after it is the last full page.
alerts::api::HistoryPageToken last_page_key(const zv::service::DatabasePool& database,
                                            const std::optional<std::string>& alert_id) {
  auto conn = or_stop(database.get_sqlite_conn(), "connection");
  // Newest first, skipping 100 rows: the row at offset 100 is the 101st from the end, and the 100
  // rows after it in ascending order are the last page.
  SQLite::Statement query(*conn,
                          std::string("SELECT evaluation_start, id FROM alert_evaluations ") +
                              (alert_id ? "WHERE alert_id = ? " : "") +
                              "ORDER BY evaluation_start DESC, id DESC LIMIT 1 OFFSET 100");
  if (alert_id) {
    query.bind(1, *alert_id);
  }
  query.executeStep();
  return {query.getColumn(0).getDouble(), query.getColumn(1).getInt64()};
}

void bench_evaluation_pages(const zv::service::DatabasePool& database,
                            const store::Store& api_store,
                            const zv::service::SessionProjectRequest& caller,
                            const std::optional<std::string>& alert_id, std::string_view which) {
  namespace endpoints = alerts::api::alert_evaluations_endpoints;
  // With id 0 this key stands for the start: the handler then gets no page token, and the bare
  // query's condition passes every row, as all start times are above 0.
  const alerts::api::HistoryPageToken first{0.0, 0};
  const alerts::api::HistoryPageToken last = last_page_key(database, alert_id);
  // Two pages each: the one right after the start and the last full page, so the cost at both ends
  // of the list can be compared.
  for (const auto& [where, after] : {std::pair{"start", first}, std::pair{"end", last}}) {
    endpoints::ListQparams params;
    params.limit = 100;
    params.alert_id = alert_id;
    if (after.id != 0) {
      // The handler takes the key encoded with history_page_key and then base64url.
      params.page_token = alerts::base64url_encode(alerts::api::history_page_key(after));
    }
    std::size_t items = 0;
    const Timing handler = time_of([&] {
      items = or_stop(endpoints::list_blocking(api_store, params, caller), "page").values.size();
    });
    std::size_t bare_items = 0;
    const Timing bare = time_of([&] { bare_items = bare_page(database, after, alert_id); });
    // Both reads must return 100 rows, or the two timings would cover different amounts of work;
    // any other count stops the benchmark.
    if (items != 100 || bare_items != 100) {
      zv::fatal(fmt::format("expected full pages, got {} and {}", items, bare_items));
    }
    // The note gives the handler's median as a multiple of the bare query's.
    print_row(fmt::format("evaluations page at the {} ({}), handler", where, which), handler,
              fmt::format("{:.2f} x bare", handler.p50 / bare.p50));
    print_row(fmt::format("evaluations page at the {} ({}), bare query", where, which), bare);
  }
}

void bench_error_log(const zv::service::DatabasePool& database, const store::Store& api_store,
                     const zv::service::SessionProjectRequest& caller) {
  namespace endpoint = alerts::api::error_log_endpoint;
  // Runs the log once without and once with include_transient, printing how many entries each
  // returned.
  for (const bool transient : {false, true}) {
    endpoint::ErrorLogQparams params;
    params.limit = 100;
    params.include_transient = transient;
    std::size_t entries = 0;
    const Timing timing = time_of([&] {
      entries = or_stop(endpoint::error_log_blocking(api_store, params, caller), "error log")
                    .values.size();
    });
    print_row(fmt::format("error_log limit=100{}", transient ? " include_transient" : ""), timing,
              fmt::format("{} entries", entries));
  }
}

// The summary as one query per bucket, for comparison with the single pass the route makes.
std::size_t buckets_one_query_each(const zv::service::DatabasePool& database,
                                   const std::string& alert_id, std::int64_t start,
                                   std::int64_t period, int count) {
  // Picks a bucket's most important evaluation by sorting its rows by the four counts, critical
  // before warning, and reading only the first row; the joins restrict the rows to the universe
  // and project given by name.
  static const std::string sql =
      "SELECT " + store::column_list<store::AlertEvaluation>("alert_evaluations") +
      " FROM alert_evaluations INNER JOIN alerts ON alert_evaluations.alert_id = alerts.id "
      "INNER JOIN projects ON projects.id = alerts.project_id "
      "INNER JOIN universes ON universes.id = projects.universe_id "
      "WHERE universes.name = ? AND projects.name = ? AND alert_evaluations.alert_id = ? "
      "AND evaluation_end >= ? AND evaluation_end < ? ORDER BY critical_trigger_count DESC, "
      "critical_group_count DESC, warning_trigger_count DESC, warning_group_count DESC";
  auto conn = or_stop(database.get_sqlite_conn(), "connection");
  std::size_t filled = 0;
  // One query per bucket over evaluation_end in [start + k·period, start + (k + 1)·period); a
  // bucket with no row is not counted.
  for (int k = 0; k < count; ++k) {
    zv::service::CachedStatement query(*conn, sql);
    query->bind(1, std::string(kUniverse));
    query->bind(2, std::string(kProject));
    query->bind(3, alert_id);
    // Bound as doubles, the type the evaluation end times were written with.
    query->bind(4, static_cast<double>(start + k * period));
    query->bind(5, static_cast<double>(start + (k + 1) * period));
    if (query->executeStep()) {
      (void)store::sqlite::read_row<store::AlertEvaluation>(*query);
      ++filled;
    }
  }
  return filled;
}

void bench_buckets(const zv::service::DatabasePool& database, const store::Store& api_store,
                   const zv::service::SessionProjectRequest& caller, const std::string& alert_id) {
  namespace endpoint = alerts::api::evaluation_buckets_endpoint;
  const std::int64_t start = static_cast<std::int64_t>(kFirstEnd);
  // 2 880 × 900 s = 2 592 000 s, the 30 days of kKept. The first alert has one evaluation a
  // minute, so each bucket should hold 15 (bucket 0 the ends kFirstEnd + 0 to + 840), and all 2
  // 880 should be filled.
  const std::int64_t period = 900;  // 30 days in 2 880 buckets
  const endpoint::MostImportantEvaluationQparams params{alert_id, start, start + 2880 * period,
                                                        period};
  std::size_t filled = 0;
  const Timing timing = time_of([&] {
    const auto answer =
        or_stop(endpoint::most_important_evaluation_per_bucket_blocking(api_store, params, caller),
                "summary");
    // Counts the buckets that came back with an evaluation; the count is printed beside the time,
    // as for the per-bucket method, so the two can be compared.
    filled = std::ranges::count_if(answer.buckets,
                                   [](const auto& b) { return b.evaluation.has_value(); });
  });
  print_row("summary, 2880 buckets of a 60 s alert, one pass", timing,
            fmt::format("{} buckets filled", filled));
  const Timing per_bucket =
      time_of([&] { filled = buckets_one_query_each(database, alert_id, start, period, 2880); });
  print_row("summary, 2880 buckets, one query per bucket", per_bucket,
            fmt::format("{} buckets filled", filled));
}

}  // namespace

void run_history_bench(const zv::service::DatabasePool& database, const store::Store& api_store) {
  // The history is written first; all reads then run in a fixed order as one caller of project
  // kProject with the bench token.
  const HistoryStore history = write_history(database);
  const zv::service::SessionProjectRequest caller{"bench-token",
                                                  zv::client::OmbrexScope(kUniverse, kProject)};
  fmt::print("\nHistory reads in the handlers, {} runs each (times in ms)\n", kRepeats);
  fmt::print("{:<60} {:>9} {:>9}\n", "", "p50", "p90");
  bench_evaluation_pages(database, api_store, caller, std::nullopt, "whole project");
  // alert_ids[1] is one of the round-robin alerts, with 958 evaluations; alert_ids[0] below is the
  // minute alert, which fills every bucket.
  bench_evaluation_pages(database, api_store, caller, history.alert_ids[1], "one alert");
  bench_error_log(database, api_store, caller);
  bench_buckets(database, api_store, caller, history.alert_ids[0]);
}

}  // namespace zv::bench
