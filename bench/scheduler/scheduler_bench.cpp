// Scheduler batch cost, each figure beside its limits measured on the same file in the same run:
//   get_alert_batch over N alerts spread evenly over U universes (one project each), with every
//   alert due and with 1 % due, 50 due alerts in flight and the default configuration, by the
//   stored due times (one index probe per universe);
//   the same pass by the due condition alone (the scheduler before due times were stored, and
//   still its fall-back), which tests every alert;
//   the limits: a bare loop of 1 000 index probes on (universe, due time) and a bare
//   `SELECT count(*) FROM alerts`;
//   for context: `SELECT count(*) FROM alerts WHERE <due condition>`, the least work of any
//   query that has to test every alert.
// Then the catch-up: 100 000 due alerts of one universe handed out once each, one per pass.
// N is 10 000, 100 000 and 1 000 000 unless ZV_BENCH_SCHEDULER_ALERTS lists others
// ("10000,100000" for a quick run); U is 1, 100, 1 000 and 10 000. Stores are built in the
// temporary directory one at a time (about 0.5 GB at a million alerts) and removed when done.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "alerts/src/config.hpp"
#include "alerts/src/engine/evaluation/alert_scheduler.hpp"
#include "alerts/src/store/sqlite/due_time_sql.hpp"
#include "alerts/src/store/sqlite/sqlite_alert_schedule_store.hpp"
#include "bench/support/or_stop.hpp"
#include "service/src/database/cached_statement.hpp"
#include "service/src/database/connection_options.hpp"
#include "service/src/database/database.hpp"
#include "service/src/database/database_pool.hpp"
#include "service/src/database/migrations.hpp"
#include "service/src/database/transaction.hpp"
#include "utils/src/log.hpp"
#include "utils/src/uuid.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <benchmark/benchmark.h>
#include <fmt/format.h>

namespace {

namespace fs = std::filesystem;
using zanvil::alerts::AlertScheduler;

constexpr double kNow = 1'700'000'000;
// Every alert was evaluated a minute before kNow (the 1 % whose place in its universe is a
// multiple of 100 never, so that each universe has its share of them), and no interval is
// longer than the hour of their window, so at kNow only those are due and a day later all are.
constexpr double kAllDue = kNow + 86400;
constexpr std::size_t kInFlight = 50;

using zv::bench::or_stop;

// BenchStore: one migrated store file with `alerts` alerts over `universes` universes, the
// store the scheduler reads it through (and a connection of its pool for the counts), and the
// due alerts the runs pretend are in flight.
class BenchStore {
 public:
  BenchStore(std::int64_t alerts, std::int64_t universes)
      : file_(fs::temp_directory_path() /
              fmt::format("zv_bench_scheduler_{}_{}_{}.db", getpid(), alerts, universes)) {
    fmt::print(stderr, "building {} alerts over {} universes ...\n", alerts, universes);
    fill(alerts, universes);
    pool_ = std::make_shared<const zv::service::DatabasePool>(
        zv::service::Database::new_(file_.string()));
    schedule_ = std::make_unique<zanvil::alerts::store::sqlite::SqliteAlertScheduleStore>(pool_);
    const AlertScheduler scheduler = or_stop(AlertScheduler::create({}));
    or_stop(schedule_->fill_due_times(scheduler.due_time_parameters(),
                                      [](std::int64_t, std::int64_t) {}));
    conn_ = std::make_unique<zv::service::PooledConnection>(or_stop(pool_->get_sqlite_conn()));
  }
  ~BenchStore() {
    conn_.reset();
    schedule_.reset();
    pool_.reset();
    for (const char* suffix : {"", "-wal", "-shm"}) {
      fs::remove(file_.string() + suffix);
    }
  }

  SQLite::Database& conn() { return **conn_; }
  const zanvil::alerts::store::sqlite::SqliteAlertScheduleStore& schedule() const {
    return *schedule_;
  }
  const std::unordered_set<std::string>& in_flight() const { return in_flight_; }
  const std::vector<std::string>& universe_ids() const { return universe_ids_; }

 private:
  void fill(std::int64_t alerts, std::int64_t universes) {
    SQLite::Database conn(file_.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    or_stop(zv::service::ConnectionOptions::on_acquire(conn));
    or_stop(zv::service::apply_migrations(fs::path(ZV_SOURCE_DIR) / "migrations", conn));
    auto transaction = or_stop(zv::service::Transaction::immediate(conn));
    std::vector<std::string> projects;
    SQLite::Statement universe(conn, "INSERT INTO universes (id, name) VALUES (?, ?)");
    SQLite::Statement project(conn,
                              "INSERT INTO projects (id, universe_id, name) VALUES (?, ?, ?)");
    for (std::int64_t u = 0; u < universes; ++u) {
      const std::string universe_id = zv::utils::uuid::uuid_string();
      universe_ids_.push_back(universe_id);
      universe.bind(1, universe_id);
      universe.bind(2, fmt::format("universe-{}", u));
      universe.exec();
      universe.reset();
      projects.push_back(zv::utils::uuid::uuid_string());
      project.bind(1, projects.back());
      project.bind(2, universe_id);
      project.bind(3, "project");
      project.exec();
      project.reset();
    }
    SQLite::Statement alert(
        conn,
        "INSERT INTO alerts (id, project_id, name, enabled, query, query_period, "
        "min_notification_interval, mute_until, last_evaluated, last_triggered_time, "
        "consecutive_failures, scheduling_scale_factor, universe_id) "
        "VALUES (?, ?, 'alert', 1, '{\"group\":[\"fingerprint\"]}', 3600, 600, 0, ?, 0, 0, ?, ?)");
    for (std::int64_t i = 0; i < alerts; ++i) {
      const bool never_evaluated = (i / universes) % 100 == 0;
      const std::string id = zv::utils::uuid::uuid_string();
      if (never_evaluated && in_flight_.size() < kInFlight) {
        in_flight_.insert(id);
      }
      alert.bind(1, id);
      alert.bind(2, projects[static_cast<std::size_t>(i % universes)]);
      alert.bind(3, never_evaluated ? 0.0 : kNow - 60);
      alert.bind(4, zanvil::alerts::gen_scale_factor());
      alert.bind(5, universe_ids_[static_cast<std::size_t>(i % universes)]);
      alert.exec();
      alert.reset();
    }
    or_stop(transaction.commit());
    conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }

  fs::path file_;
  std::shared_ptr<const zv::service::DatabasePool> pool_;
  std::unique_ptr<zanvil::alerts::store::sqlite::SqliteAlertScheduleStore> schedule_;
  std::unique_ptr<zv::service::PooledConnection> conn_;
  std::unordered_set<std::string> in_flight_;
  std::vector<std::string> universe_ids_;
};

// The store of the benchmark being run; benchmarks of one size run one after the other, so only
// one store exists at a time.
std::unique_ptr<BenchStore> current_store;
std::pair<std::int64_t, std::int64_t> current_size{-1, -1};

BenchStore& store_for(std::int64_t alerts, std::int64_t universes) {
  if (current_size != std::pair(alerts, universes)) {
    current_store.reset();
    current_store = std::make_unique<BenchStore>(alerts, universes);
    current_size = {alerts, universes};
  }
  return *current_store;
}

std::int64_t count(SQLite::Database& conn, const std::string& sql, bool bind_due) {
  zv::service::CachedStatement query(conn, sql);
  if (bind_due) {
    const zanvil::alerts::AlertSchedulerConfig config;
    query->bind(1, config.max_linear_backoff_iters);
    query->bind(2, 3600.0);
    query->bind(3, config.jitter_multiplier);
    query->bind(4, config.jitter_multiplier);
    query->bind(5, kNow);
  }
  query->executeStep();
  return query->getColumn(0).getInt64();
}

void bench_count(benchmark::State& state, std::int64_t alerts, std::int64_t universes,
                 bool due_condition) {
  BenchStore& store = store_for(alerts, universes);
  const std::string sql = due_condition
                              ? fmt::format("SELECT count(*) FROM alerts WHERE {}",
                                            zanvil::alerts::store::sqlite::due_condition_sql())
                              : "SELECT count(*) FROM alerts";
  for (auto _ : state) {
    benchmark::DoNotOptimize(count(store.conn(), sql, due_condition));
  }
}

// The bare limit: 1 000 probes of the index on (universe_id, next_due, id), one universe after
// the other, each reading the universe's first due alert.
void bench_probes(benchmark::State& state, std::int64_t alerts, std::int64_t universes) {
  BenchStore& store = store_for(alerts, universes);
  zv::service::CachedStatement probe(
      store.conn(),
      "SELECT id FROM alerts WHERE universe_id = ? AND next_due <= ? ORDER BY next_due, id "
      "LIMIT 1");
  const std::vector<std::string>& ids = store.universe_ids();
  for (auto _ : state) {
    for (std::size_t i = 0; i < 1000; ++i) {
      probe->reset();
      probe->bind(1, ids[i % ids.size()]);
      probe->bind(2, kNow);
      benchmark::DoNotOptimize(probe->executeStep());
    }
  }
}

void bench_batch(benchmark::State& state, std::int64_t alerts, std::int64_t universes, double now) {
  BenchStore& store = store_for(alerts, universes);
  AlertScheduler scheduler = or_stop(AlertScheduler::create({}));
  std::size_t batch_size = 0;
  for (auto _ : state) {
    batch_size =
        or_stop(scheduler.get_alert_batch(store.schedule(), store.in_flight(), now)).size();
  }
  state.counters["batch"] = static_cast<double>(batch_size);
}

// The same pass as the scheduler made it before due times were stored: the due condition
// tested on every alert.
void bench_by_condition(benchmark::State& state, std::int64_t alerts, std::int64_t universes,
                        double now) {
  BenchStore& store = store_for(alerts, universes);
  const AlertScheduler scheduler = or_stop(AlertScheduler::create({}));
  const zanvil::alerts::store::DueTimeParameters p = scheduler.due_time_parameters();
  const zanvil::alerts::store::DueAlertsQuery due{
      .max_linear_backoff_iters = p.max_linear_backoff_iters,
      .max_evaluation_interval = p.max_evaluation_interval,
      .jitter_multiplier = p.jitter_multiplier,
      .now = now};
  std::size_t batch_size = 0;
  for (auto _ : state) {
    batch_size = or_stop(store.schedule().due_alerts_by_condition(due, store.in_flight())).size();
  }
  state.counters["batch"] = static_cast<double>(batch_size);
}

// Catch-up: every alert of one universe due, handed out once each, one per pass (the alerts
// stay due: nothing evaluates them). Prints the scheduler's CPU time in total and per pass.
void catch_up(std::int64_t alerts) {
  BenchStore& store = store_for(alerts, 1);
  AlertScheduler scheduler = or_stop(AlertScheduler::create({}));
  std::unordered_set<std::string> handed_out;
  const std::clock_t start = std::clock();
  for (std::int64_t pass = 0; pass < alerts; ++pass) {
    for (std::string& id : or_stop(scheduler.get_alert_batch(store.schedule(), {}, kAllDue))) {
      handed_out.insert(std::move(id));
    }
  }
  const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  std::printf(
      "\ncatch-up: %lld due alerts of one universe, %lld passes: %zu handed out, %.2f s CPU in "
      "the scheduler (%.1f us per pass)\n",
      static_cast<long long>(alerts), static_cast<long long>(alerts), handed_out.size(), seconds,
      seconds * 1e6 / static_cast<double>(alerts));
}

// RatioReporter prints the usual table and keeps each run's CPU time (single-threaded work, and
// unlike the wall clock it does not count what other processes of a shared machine take), so
// that every batch can be set beside the bare count of its store at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // With --benchmark_repetitions the median, reported after the runs, is the one kept.
      if (run.run_type == Run::RT_Iteration) {
        times_[run.benchmark_name()] = run.GetAdjustedCPUTime();
      } else if (run.aggregate_name == "median") {
        times_[run.run_name.str()] = run.GetAdjustedCPUTime();
      }
    }
  }

  void print_summary(const std::vector<std::pair<std::int64_t, std::int64_t>>& sizes) const {
    std::printf(
        "\nCPU milliseconds per call (ratio to the bare loop of 1 000 index probes of the same "
        "store)\n");
    std::printf("%9s %9s %9s %9s %18s %18s %18s %18s\n", "alerts", "universes", "probes",
                "count(*)", "by condition 1 %", "stored 1 %", "by condition all", "stored all");
    for (const auto& [alerts, universes] : sizes) {
      const std::string size = fmt::format("alerts:{}/universes:{}", alerts, universes);
      const double limit = time("probes/" + size);
      const auto cell = [&](const std::string& name) {
        const double ms = time(name);
        return fmt::format("{:8.3f} ({:6.2f}x)", ms, limit > 0 ? ms / limit : 0.0);
      };
      std::printf("%9lld %9lld %9.3f %9.3f %18s %18s %18s %18s\n", static_cast<long long>(alerts),
                  static_cast<long long>(universes), limit, time("count/" + size),
                  cell("by_condition/" + size + "/due:1%").c_str(),
                  cell("get_alert_batch/" + size + "/due:1%").c_str(),
                  cell("by_condition/" + size + "/due:all").c_str(),
                  cell("get_alert_batch/" + size + "/due:all").c_str());
    }
  }

 private:
  double time(const std::string& name) const {
    const auto it = times_.find(name);
    return it == times_.end() ? 0 : it->second;
  }

  std::map<std::string, double> times_;
};

std::vector<std::int64_t> alert_counts() {
  const char* listed = std::getenv("ZV_BENCH_SCHEDULER_ALERTS");
  std::vector<std::int64_t> counts;
  for (std::string_view rest = listed ? listed : "10000,100000,1000000"; !rest.empty();) {
    const auto comma = rest.find(',');
    counts.push_back(std::stoll(std::string(rest.substr(0, comma))));
    rest = comma == std::string_view::npos ? "" : rest.substr(comma + 1);
  }
  return counts;
}

}  // namespace

int main(int argc, char** argv) {
  zv::log::set_filter(zv::log::Filter::at_level(zv::log::Level::Warn));
  std::vector<std::pair<std::int64_t, std::int64_t>> sizes;
  for (const std::int64_t alerts : alert_counts()) {
    for (const std::int64_t universes : {1, 100, 1000, 10000}) {
      sizes.emplace_back(alerts, universes);
      const std::string size = fmt::format("alerts:{}/universes:{}", alerts, universes);
      benchmark::RegisterBenchmark(("count/" + size).c_str(), bench_count, alerts, universes, false)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("due_condition_scan/" + size).c_str(), bench_count, alerts,
                                   universes, true)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("probes/" + size).c_str(), bench_probes, alerts, universes)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("by_condition/" + size + "/due:1%").c_str(), bench_by_condition,
                                   alerts, universes, kNow)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("by_condition/" + size + "/due:all").c_str(),
                                   bench_by_condition, alerts, universes, kAllDue)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("get_alert_batch/" + size + "/due:1%").c_str(), bench_batch,
                                   alerts, universes, kNow)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("get_alert_batch/" + size + "/due:all").c_str(), bench_batch,
                                   alerts, universes, kAllDue)
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_summary(sizes);
  if (std::getenv("ZV_BENCH_SCHEDULER_NO_CATCH_UP") == nullptr) {
    catch_up(100'000);
  }
  current_store.reset();
  benchmark::Shutdown();
  return 0;
}
