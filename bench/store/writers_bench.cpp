// Concurrent writers: 8 threads each record evaluations (the evaluation loop's write: read the
// alert's failures, update its state, insert the evaluation, in one immediate transaction) on
// pooled connections of one database, and the figures are commits per second and the time
// from the call to its commit (p50, p99, max). Two ways side by side, alternating rounds in
// the same run:
//   gated:    through the store, whose writers queue at the database's writer gate;
//   ungated:  the same transaction on the same pool without the gate, so writers wait for the
//             lock in SQLite's busy handler (the store before the gate).
// Usage: zv_bench_writers [commits per thread, default 2000] [rounds, default 5]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "alerts/src/store/alert.hpp"
#include "alerts/src/store/alert_evaluation.hpp"
#include "alerts/src/store/sqlite/record_operations.hpp"
#include "alerts/src/store/sqlite/sqlite_evaluation_store.hpp"
#include "alerts/src/store/sqlite/sqlite_rows.hpp"
#include "bench/support/or_stop.hpp"
#include "service/src/database/bind_values.hpp"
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
#include <fmt/format.h>

namespace {

namespace fs = std::filesystem;
namespace store = zanvil::alerts::store;
using Clock = std::chrono::steady_clock;

// One alert per writer, so writers never update the same alert row and contend only for the
// database's write lock.
constexpr int kWriters = 8;
constexpr double kNow = 1'700'000'000;

using zv::bench::or_stop;

// A migrated store with one alert per writer; answers their ids.
std::vector<std::string> new_store(const fs::path& file) {
  // The WAL and shared-memory files go too, so a leftover log from the last round cannot be
  // replayed into the new store.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    fs::remove(file.string() + suffix);
  }
  // A bare connection for set-up only; it closes when new_store returns, before run_round builds
  // the pool.
  SQLite::Database conn(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  or_stop(zv::service::ConnectionOptions::on_acquire(conn));
  or_stop(zv::service::apply_migrations(fs::path(ZV_SOURCE_DIR) / "migrations", conn));
  const std::string project = or_stop(store::sqlite::ensure_project(conn, "bench", "bench"));
  std::vector<std::string> ids;
  for (int i = 0; i < kWriters; ++i) {
    store::Alert alert{
        zv::utils::uuid::uuid_string(), project, "bench", true, "{}", 3600, 600, 0, 0, 0, 0, 0.5};
    or_stop(store::sqlite::insert(conn, alert));
    ids.push_back(alert.id);
  }
  return ids;
}

// Every call builds the same row with fixed times and empty JSON, so each commit writes the same
// amount.
store::NewAlertEvaluation evaluation(const std::string& alert_id) {
  return store::NewAlertEvaluation{alert_id,     kNow, kNow - 3600, kNow, "{}", "[]",
                                   std::nullopt, 0,    0,           0,    0};
}

// The store's recording transaction as it was before the gate: same statements, no gate.
void record_ungated(const zv::service::DatabasePool& pool, const std::string& alert_id) {
  // The pooled connection is held for the whole transaction, as the store's own recording would
  // hold it.
  auto conn = or_stop(pool.get_sqlite_conn());
  // Immediate takes the write lock at BEGIN, so an ungated writer waits there in SQLite's busy
  // handler instead of partway through the transaction.
  or_stop(zv::service::with_transaction(
      *conn, zv::service::TransactionBehavior::Immediate,
      [&](SQLite::Database& db) -> zv::Result<void> {
        zv::service::CachedStatement read(db,
                                          "SELECT consecutive_failures FROM alerts WHERE id = ?");
        zv::service::bind_values(*read, alert_id);
        read->executeStep();
        zv::service::CachedStatement write(
            db,
            "UPDATE alerts SET last_evaluated = ?, consecutive_failures = ?, "
            "scheduling_scale_factor = ? WHERE id = ?");
        // Fixed values: zero failures and scale 0.5, the same scale the gated side passes to
        // record_evaluation.
        zv::service::bind_values(*write, kNow, std::int64_t{0}, 0.5, alert_id);
        write->exec();
        // A failed insert leaves the lambda with its error, which with_transaction hands back to
        // or_stop, and that stops the benchmark.
        ZV_TRY(store::sqlite::create_alert_evaluation(db, evaluation(alert_id)));
        return {};
      }));
}

// One round's figures: throughput over the whole round and latency quantiles in milliseconds.
struct Round {
  double commits_per_second = 0;
  double p50_ms = 0;
  double p99_ms = 0;
  double max_ms = 0;
};

Round run_round(const fs::path& file, int per_thread, bool gated) {
  // A fresh store per round; store, pool and evaluation store are all built before the clock
  // starts.
  const std::vector<std::string> alerts = new_store(file);
  const auto pool =
      std::make_shared<const zv::service::DatabasePool>(zv::service::Database::new_(file.string()));
  const store::sqlite::SqliteEvaluationStore evaluations(pool);
  std::mutex latencies_mutex;
  std::vector<double> latencies;
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    // w is captured by value because the loop variable moves on before the thread reads it.
    threads.emplace_back([&, w] {
      // Each thread keeps its latencies locally and merges them under the mutex once, after its
      // loop, so the lock never sits inside the timed calls.
      std::vector<double> mine;
      mine.reserve(static_cast<std::size_t>(per_thread));
      const std::string& alert = alerts[static_cast<std::size_t>(w)];
      for (int i = 0; i < per_thread; ++i) {
        const auto call = Clock::now();
        if (gated) {
          // Scale 0.5 and an empty callback; the call waits at the writer gate before its
          // transaction.
          or_stop(evaluations.record_evaluation(evaluation(alert), kNow, 0.5, [](std::int64_t) {}));
        } else {
          record_ungated(*pool, alert);
        }
        // Latency runs from the call to its return, so it includes any wait at the gate or in the
        // busy handler.
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - call).count());
      }
      const std::lock_guard lock(latencies_mutex);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  // The round's time runs from before the first thread starts until the last is joined.
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::ranges::sort(latencies);
  // Quantiles by index q × (n − 1), truncated: with 8 × 2000 = 16 000 latencies, p50 is index 7999
  // and p99 index 15 839.
  const auto at = [&](double q) {
    return latencies[static_cast<std::size_t>(q * static_cast<double>(latencies.size() - 1))];
  };
  return Round{.commits_per_second = static_cast<double>(latencies.size()) / seconds,
               .p50_ms = at(0.5),
               .p99_ms = at(0.99),
               .max_ms = latencies.back()};
}

// Takes a copy, so sorting leaves the caller's values alone; for an even count the upper middle is
// used.
double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  zv::log::set_filter(zv::log::Filter::at_level(zv::log::Level::Warn));
  const int per_thread = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const fs::path file = fs::temp_directory_path() / fmt::format("zv_bench_writers_{}.db", getpid());
  std::vector<Round> gated;
  std::vector<Round> ungated;
  for (int round = 0; round < rounds; ++round) {
    // Ungated runs before gated in each round, so both ways see the machine at similar times.
    ungated.push_back(run_round(file, per_thread, false));
    gated.push_back(run_round(file, per_thread, true));
  }
  for (const char* suffix : {"", "-wal", "-shm"}) {
    fs::remove(file.string() + suffix);
  }
  // Each column takes its median across rounds separately, so one printed row can mix figures from
  // different rounds.
  const auto column = [](const std::vector<Round>& runs, double Round::*field) {
    std::vector<double> values;
    for (const Round& run : runs) {
      values.push_back(run.*field);
    }
    return median(values);
  };
  std::printf("%d writers, %d commits each, medians of %d alternating rounds\n", kWriters,
              per_thread, rounds);
  std::printf("%-10s %12s %10s %10s %10s\n", "", "commits/s", "p50 ms", "p99 ms", "max ms");
  for (const auto& [name, runs] : {std::pair("ungated", &ungated), std::pair("gated", &gated)}) {
    std::printf("%-10s %12.0f %10.3f %10.3f %10.3f\n", name,
                column(*runs, &Round::commits_per_second), column(*runs, &Round::p50_ms),
                column(*runs, &Round::p99_ms), column(*runs, &Round::max_ms));
  }
  std::vector<double> ratios;
  // Ratios pair the gated and ungated runs of the same round before the median is taken.
  for (std::size_t i = 0; i < gated.size(); ++i) {
    ratios.push_back(gated[i].commits_per_second / ungated[i].commits_per_second);
  }
  std::printf("commits/s gated / ungated: median %.2f\n", median(ratios));
  return 0;
}
