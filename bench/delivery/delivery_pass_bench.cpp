// Delivery scheduler pass cost, beside its limit measured on the same file in the same run:
//   PendingNotificationScheduler::get_batch over 100 000 pending rows spread evenly over 1 000
//   universes (one target each), with 1 % of every universe's rows eligible and with all
//   eligible, by the stored eligible times (one index probe per universe);
//   the same pick by the back-off condition alone (the scheduler before eligible times were
//   stored, and still its fall-back), which tests every pending row;
//   the limit: a bare loop of 1 000 probes of the index on (universe, eligible time).
// Usage: zv_bench_delivery_pass [Google Benchmark flags]
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "alerts/src/engine/notifications/pending_notification_scheduler.hpp"
#include "alerts/src/store/sqlite/sqlite_notification_store.hpp"
#include "bench/support/or_stop.hpp"
#include "service/src/database/cached_statement.hpp"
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
using zanvil::alerts::PendingNotificationScheduler;
namespace store = zanvil::alerts::store;

constexpr double kNow = 1'700'000'000;
constexpr int kUniverses = 1000;
constexpr int kRows = 100'000;

using zv::bench::or_stop;

// BenchStore: the pending rows (their notifications are not needed by the scheduler and are
// left out, foreign keys being off on the filling connection); every 100th row of a universe
// was never tried (eligible now), the others were tried at kNow with a failure (eligible a
// second later); all are eligible a day later. 50 eligible rows are in flight.
class BenchStore {
 public:
  BenchStore()
      : file_(fs::temp_directory_path() / fmt::format("zv_bench_delivery_pass_{}.db", getpid())) {
    fill();
    pool_ = std::make_shared<const zv::service::DatabasePool>(
        zv::service::Database::new_(file_.string()));
    notifications_ = std::make_unique<store::sqlite::SqliteNotificationStore>(pool_);
    or_stop(notifications_->fill_eligible_times(PendingNotificationScheduler::kBackoff,
                                                [](std::int64_t, std::int64_t) {}));
    conn_ = std::make_unique<zv::service::PooledConnection>(or_stop(pool_->get_sqlite_conn()));
    for (int i = 0; i < kUniverses; i += kUniverses / 50) {
      in_flight_.insert({.target_id = fmt::format("t{}", i % kUniverses), .notification_id = i});
    }
  }
  ~BenchStore() {
    conn_.reset();
    notifications_.reset();
    pool_.reset();
    for (const char* suffix : {"", "-wal", "-shm"}) {
      fs::remove(file_.string() + suffix);
    }
  }

  const store::sqlite::SqliteNotificationStore& notifications() const { return *notifications_; }
  const store::ScheduledPendingNotificationTargetSet& in_flight() const { return in_flight_; }
  SQLite::Database& conn() { return **conn_; }

 private:
  void fill() {
    SQLite::Database conn(file_.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    or_stop(zv::service::apply_migrations(fs::path(ZV_SOURCE_DIR) / "migrations", conn));
    conn.exec("PRAGMA journal_mode = WAL");
    conn.exec(fmt::format(
        "BEGIN;"
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {0} - 1) "
        "INSERT INTO universes SELECT 'u' || i, 'universe-' || i FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {0} - 1) "
        "INSERT INTO projects SELECT 'p' || i, 'u' || i, 'p' FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {0} - 1) "
        "INSERT INTO targets (id, project_id, name, target_type) "
        "SELECT 't' || i, 'p' || i, 't', 'workflow1' FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {1} - 1) "
        "INSERT INTO pending_notification_targets (notification_id, target_id, "
        "permanent_error_count, transient_error_count, last_tried_at, last_error_message, "
        "scheduling_scale_factor, universe_id) "
        "SELECT i, 't' || (i % {0}), 0, CASE WHEN (i / {0}) % 100 = 0 THEN 0 ELSE 1 END, "
        "CASE WHEN (i / {0}) % 100 = 0 THEN 0 ELSE {2} END, NULL, 1.0, 'u' || (i % {0}) FROM n;"
        "COMMIT;",
        kUniverses, kRows, kNow));
  }

  fs::path file_;
  std::shared_ptr<const zv::service::DatabasePool> pool_;
  std::unique_ptr<store::sqlite::SqliteNotificationStore> notifications_;
  std::unique_ptr<zv::service::PooledConnection> conn_;
  store::ScheduledPendingNotificationTargetSet in_flight_;
};

std::unique_ptr<BenchStore> bench_store;

void pass(benchmark::State& state, double time) {
  store::DeliveryResumePoints resume;
  std::size_t size = 0;
  for (auto _ : state) {
    size =
        or_stop(PendingNotificationScheduler::get_batch(bench_store->notifications(), time,
                                                        bench_store->in_flight(), 100, 200, resume))
            .size();
  }
  state.counters["batch"] = static_cast<double>(size);
}

void by_condition(benchmark::State& state, double time) {
  std::size_t size = 0;
  for (auto _ : state) {
    size = or_stop(bench_store->notifications().deliveries_by_condition(
                       time, PendingNotificationScheduler::kBackoff, bench_store->in_flight()))
               .size();
  }
  state.counters["batch"] = static_cast<double>(size);
}

// The limit: 1 000 probes of the index on (universe_id, next_eligible_at, ...), one per
// universe, each reading the universe's first eligible row.
void probes(benchmark::State& state) {
  zv::service::CachedStatement probe(
      bench_store->conn(),
      "SELECT notification_id, target_id FROM pending_notification_targets WHERE universe_id = "
      "? AND next_eligible_at < ? ORDER BY next_eligible_at, notification_id, target_id LIMIT 1");
  std::vector<std::string> universes;
  for (int u = 0; u < kUniverses; ++u) {
    universes.push_back(fmt::format("u{}", u));
  }
  for (auto _ : state) {
    for (const std::string& universe : universes) {
      probe->reset();
      probe->bind(1, universe);
      probe->bind(2, kNow);
      benchmark::DoNotOptimize(probe->executeStep());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  zv::log::set_filter(zv::log::Filter::at_level(zv::log::Level::Warn));
  bench_store = std::make_unique<BenchStore>();
  benchmark::RegisterBenchmark("probes", probes)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("get_batch/eligible:1%", pass, kNow)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("by_condition/eligible:1%", by_condition, kNow)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("get_batch/eligible:all", pass, kNow + 86400)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("by_condition/eligible:all", by_condition, kNow + 86400)
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  bench_store.reset();
  benchmark::Shutdown();
  return 0;
}
