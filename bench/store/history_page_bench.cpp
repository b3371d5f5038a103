// History pages by project size: a 100-item page of the evaluations list (first and middle of
// the project), read through the store, for a project that
// holds every one of 1 000 000 evaluations and for one that holds 1 % of them (the other 99 %
// belong to 99 other projects), each in a store of its own; beside it, in the same run, the
// same page by the statement the store used before evaluations carried their project (a walk
// of the time index over every project, checking each row's project by joins).
// Usage: zv_bench_history_pages [evaluations, default 1000000] (Google Benchmark flags too)
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "alerts/src/store/sqlite/sqlite_history_store.hpp"
#include "service/src/database/bind_values.hpp"
#include "service/src/database/cached_statement.hpp"
#include "service/src/database/connection_options.hpp"
#include "service/src/database/database.hpp"
#include "service/src/database/database_pool.hpp"
#include "service/src/database/migrations.hpp"
#include "utils/src/log.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <benchmark/benchmark.h>
#include <fmt/format.h>

namespace {

namespace fs = std::filesystem;
namespace store = zanvil::alerts::store;

std::int64_t evaluation_count = 1'000'000;

// The list statement before this store version, for the same page.
const std::string kOldPage =
    "SELECT alert_evaluations.id FROM alert_evaluations "
    "CROSS JOIN alerts ON alert_evaluations.alert_id = alerts.id "
    "CROSS JOIN projects ON alerts.project_id = projects.id "
    "CROSS JOIN universes ON universes.id = projects.universe_id "
    "WHERE projects.name = ? AND universes.name = ? "
    "AND alert_evaluations.evaluation_end > ? AND alert_evaluations.evaluation_start < ? "
    "AND alert_evaluations.evaluation_start >= ? "
    "AND (alert_evaluations.evaluation_start > ? OR alert_evaluations.id > ?) "
    "ORDER BY alert_evaluations.evaluation_start ASC, alert_evaluations.id ASC LIMIT ?";

// HistoryStore: a migrated store whose evaluations (one a second) belong to 1000 alerts of
// `projects` projects, evenly; the measured project is "universe-0"/"p".
class HistoryStore {
 public:
  explicit HistoryStore(int projects)
      : file_(fs::temp_directory_path() /
              fmt::format("zv_bench_history_{}_{}.db", getpid(), projects)) {
    fmt::print(stderr, "building {} evaluations over {} projects ...\n", evaluation_count,
               projects);
    fill(projects);
    pool_ = std::make_shared<const zv::service::DatabasePool>(
        zv::service::Database::new_(file_.string()));
    history_ = std::make_unique<store::sqlite::SqliteHistoryStore>(pool_);
  }
  ~HistoryStore() {
    history_.reset();
    pool_.reset();
    for (const char* suffix : {"", "-wal", "-shm"}) {
      fs::remove(file_.string() + suffix);
    }
  }

  const store::sqlite::SqliteHistoryStore& history() const { return *history_; }
  const zv::service::DatabasePool& pool() const { return *pool_; }
  // The evaluation_start of the measured project's middle evaluation.
  double middle() const { return 1.7e9 + static_cast<double>(evaluation_count / 2) - 3600; }

 private:
  void fill(int projects) {
    SQLite::Database conn(file_.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    zv::Result<void> migrated =
        zv::service::apply_migrations(fs::path(ZV_SOURCE_DIR) / "migrations", conn);
    if (!migrated) {
      fmt::print(stderr, "bench failed: {}\n", migrated.error().debug());
      std::exit(1);
    }
    conn.exec("PRAGMA journal_mode = WAL");
    conn.exec(fmt::format(
        "BEGIN;"
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {0} - 1) "
        "INSERT INTO universes SELECT 'u' || i, 'universe-' || i FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {0} - 1) "
        "INSERT INTO projects SELECT 'p' || i, 'u' || i, 'p' FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999) "
        "INSERT INTO alerts (id, project_id, name, enabled, query, query_period, "
        "min_notification_interval, mute_until, last_evaluated, last_triggered_time, "
        "consecutive_failures, scheduling_scale_factor, universe_id) "
        "SELECT 'a' || i, 'p' || (i % {0}), 'n', 0, '{{}}', 3600, 600, 0, 0, 0, 0, 0.5, "
        "'u' || (i % {0}) FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {1} - 1) "
        "INSERT INTO alert_evaluations (uuid, project_id, alert_id, evaluated_at, "
        "evaluation_start, evaluation_end, query, example_groups, error, "
        "warning_trigger_count, critical_trigger_count, warning_group_count, "
        "critical_group_count) "
        "SELECT lower(hex(randomblob(16))), 'p' || ((i % 1000) % {0}), 'a' || (i % 1000), "
        "1.7e9 + i, 1.7e9 + i - 3600, 1.7e9 + i, '{{}}', '[]', NULL, 0, 0, 0, 0 FROM n;"
        "COMMIT;"
        "PRAGMA wal_checkpoint(TRUNCATE);",
        projects, evaluation_count));
  }

  fs::path file_;
  std::shared_ptr<const zv::service::DatabasePool> pool_;
  std::unique_ptr<store::sqlite::SqliteHistoryStore> history_;
};

std::map<int, std::unique_ptr<HistoryStore>> stores;

HistoryStore& store_of(int projects) {
  auto& slot = stores[projects];
  if (!slot) {
    slot = std::make_unique<HistoryStore>(projects);
  }
  return *slot;
}

store::HistoryPageQuery page_after(double after_time) {
  return {.start = 0, .end = 1e308, .after_time = after_time, .after_id = 0, .limit = 100};
}

void page(benchmark::State& state, int projects, bool middle) {
  HistoryStore& s = store_of(projects);
  const zv::client::OmbrexScope scope("universe-0", "p");
  const auto query = page_after(middle ? s.middle() : 0);
  std::size_t items = 0;
  for (auto _ : state) {
    items = s.history().list_evaluations(scope, query).value().size();
  }
  state.counters["items"] = static_cast<double>(items);
}

void old_page(benchmark::State& state, int projects, bool middle) {
  HistoryStore& s = store_of(projects);
  auto conn = s.pool().get_sqlite_conn().value();
  zv::service::CachedStatement query(*conn, kOldPage);
  const double after = middle ? s.middle() : 0;
  std::size_t items = 0;
  for (auto _ : state) {
    query->reset();
    zv::service::bind_values(*query, "p", "universe-0", 0.0, 1e308, after, after, std::int64_t{0},
                             std::int64_t{100});
    items = 0;
    while (query->executeStep()) {
      ++items;
    }
  }
  state.counters["items"] = static_cast<double>(items);
}

}  // namespace

int main(int argc, char** argv) {
  zv::log::set_filter(zv::log::Filter::at_level(zv::log::Level::Warn));
  if (argc > 1 && argv[1][0] != '-') {
    evaluation_count = std::stoll(argv[1]);
  }
  for (const int projects : {1, 100}) {
    const std::string share = projects == 1 ? "all" : "1%";
    for (const bool middle : {false, true}) {
      const std::string where = middle ? "middle" : "first";
      benchmark::RegisterBenchmark(fmt::format("page/{}/{}", share, where).c_str(), page, projects,
                                   middle)
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(fmt::format("old_page/{}/{}", share, where).c_str(), old_page,
                                   projects, middle)
          ->Unit(benchmark::kMicrosecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  stores.clear();
  benchmark::Shutdown();
  return 0;
}
