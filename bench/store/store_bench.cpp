// Store throughput, each figure beside its limit measured in the same run:
//   1. evaluation inserts through AlertEvaluation::create on pooled connections (a checkout per
//      insert, as the evaluation loop does) from 4 threads, against the same INSERT on bare
//      connections with the same pragmas and a statement prepared once per thread;
//   2. retention passes (pooled connection per pass, iteration_limit 5000) over 1 000 000
//      expired evaluations, against the same DELETE statement on one bare connection.
// Usage: zv_bench_store [inserts per thread, default 20000] [evaluations, default 1000000]
//                       [insert threads, default 4] [insert rounds, default 5]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "alerts/src/config.hpp"
#include "alerts/src/engine/retention/retention.hpp"
#include "alerts/src/store/alert.hpp"
#include "alerts/src/store/alert_evaluation.hpp"
#include "alerts/src/store/project.hpp"
#include "alerts/src/store/sqlite/record_operations.hpp"
#include "alerts/src/store/sqlite/sqlite_retention_store.hpp"
#include "alerts/src/store/sqlite/sqlite_rows.hpp"
#include "alerts/src/store/store_record.hpp"
#include "service/src/database/connection_options.hpp"
#include "service/src/database/database.hpp"
#include "service/src/database/database_pool.hpp"
#include "service/src/database/migrations.hpp"
#include "utils/src/log.hpp"
#include "utils/src/uuid.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

namespace {

namespace fs = std::filesystem;
namespace store = zanvil::alerts::store;

// Fixed "now" in epoch seconds for every evaluation and retention pass, so runs see the same
// retention cutoff.
constexpr double kNow = 1'700'000'000;

// Any failed set-up step prints the error's debug text and exits with status 1; no error reaches
// the measurements.
void check(const zv::Result<void>& result) {
  if (!result) {
    fmt::print(stderr, "bench set-up failed: {}\n", result.error().debug());
    std::exit(1);
  }
}

// The value form of check: it exits the same way on failure, else moves the value out of the
// result.
template <class T>
T check(zv::Result<T> result) {
  if (!result) {
    fmt::print(stderr, "bench set-up failed: {}\n", result.error().debug());
    std::exit(1);
  }
  return std::move(*result);
}

// Times with steady_clock, which is monotonic, so a wall-clock change during a round cannot skew
// the figure.
double seconds_of(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A bare connection with the pool's settings, so both sides write the same way.
SQLite::Database bare_connection(const fs::path& file) {
  // OPEN_CREATE lets this open a file that new_store has just removed.
  SQLite::Database conn(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  check(zv::service::ConnectionOptions::on_acquire(conn));
  return conn;
}

// A migrated store with one alert; returns the alert id.
std::string new_store(const fs::path& file) {
  // Each round starts from an empty file, so earlier rows cannot change insert or delete costs.
  fs::remove(file);
  SQLite::Database conn = bare_connection(file);
  // Migrations are read from the source tree, so the benchmark must run where ZV_SOURCE_DIR still
  // exists.
  check(zv::service::apply_migrations(fs::path(ZV_SOURCE_DIR) / "migrations", conn));
  const std::string project = check(store::sqlite::ensure_project(conn, "bench", "bench"));
  // The fresh uuid becomes the alert id that every evaluation row refers to.
  store::Alert alert{
      zv::utils::uuid::uuid_string(), project, "bench", true, "{}", 3600, 600, 0, 0, 0, 0, 0.5};
  check(store::sqlite::insert(conn, alert));
  return alert.id;
}

// Every row has the same content apart from its times; the second timestamp is one hour (3600 s)
// before evaluated_at.
store::NewAlertEvaluation evaluation(const std::string& alert_id, double evaluated_at) {
  return store::NewAlertEvaluation{alert_id,
                                   evaluated_at,
                                   evaluated_at - 3600,
                                   evaluated_at,
                                   R"({"group":["fingerprint"]})",
                                   R"([{"group":"a"}])",
                                   std::nullopt,
                                   1,
                                   0,
                                   1,
                                   0};
}

// Global so run_threads needs no argument; main sets it from the third argument before any round
// runs.
int threads_wanted = 4;

// All threads run the same body, and every one is joined before returning, so seconds_of covers
// the slowest thread too.
void run_threads(const std::function<void()>& body) {
  std::vector<std::thread> threads;
  for (int i = 0; i < threads_wanted; ++i) {
    threads.emplace_back(body);
  }
  for (auto& thread : threads) {
    thread.join();
  }
}

// One pool checkout per insert, with the connection object destroyed at the end of each iteration,
// so the checkout cost lands in every insert.
double pooled_inserts(const fs::path& file, int per_thread) {
  const std::string alert = new_store(file);
  // The pool is built after new_store's set-up connection has closed, and outside seconds_of, so
  // set-up is not timed.
  const zv::service::DatabasePool database(zv::service::Database::new_(file.string()));
  return seconds_of([&] {
    run_threads([&] {
      const auto row = evaluation(alert, kNow);
      for (int i = 0; i < per_thread; ++i) {
        auto conn = check(database.get_sqlite_conn());
        check(store::sqlite::create_alert_evaluation(*conn, row));
      }
    });
  });
}

double bare_inserts(const fs::path& file, int per_thread) {
  const std::string alert = new_store(file);
  // Parameter 1 of this INSERT takes the id, and bind_fields fills the row's fields from parameter
  // 2 on.
  const std::string sql = store::insert_sql<store::NewAlertEvaluation>("uuid");
  return seconds_of([&] {
    run_threads([&] {
      // Connection and statement are made inside the timed body but once per thread, so preparing
      // costs once per thread rather than once per insert.
      SQLite::Database conn = bare_connection(file);
      SQLite::Statement insert(conn, sql);
      const auto row = evaluation(alert, kNow);
      for (int i = 0; i < per_thread; ++i) {
        // reset before rebinding lets the one prepared statement run again for the next row.
        insert.reset();
        zv::service::bind_value(insert, 1, zv::utils::uuid::uuid_string());
        store::sqlite::bind_fields(insert, row, 2);
        insert.exec();
      }
    });
  });
}

// A store with `count` evaluations, all older than the retention age.
void fill_expired(const fs::path& file, std::int64_t count) {
  const std::string alert = new_store(file);
  SQLite::Database conn = bare_connection(file);
  SQLite::Statement insert(conn, store::insert_sql<store::NewAlertEvaluation>("uuid"));
  // One transaction around the whole fill keeps a million inserts from each paying for its own
  // commit.
  conn.exec("BEGIN");
  for (std::int64_t i = 0; i < count; ++i) {
    insert.reset();
    zv::service::bind_value(insert, 1, zv::utils::uuid::uuid_string());
    // evaluated_at is the loop index, so every row is far older than the cutoff: with the default
    // 1 000 000 rows the newest is at 999 999, while the cutoff is kNow - 2 592 000.
    store::sqlite::bind_fields(insert, evaluation(alert, static_cast<double>(i)), 2);
    insert.exec();
  }
  conn.exec("COMMIT");
  // copy_file copies only template.db, so the checkpoint must first move every committed row out
  // of the WAL, or the copies would lack them.
  conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

// Passes repeat until one reports no work (a result of 0), so the whole expired set is deleted
// inside the timing.
double pooled_retention(const fs::path& file) {
  const store::sqlite::SqliteRetentionStore retention(
      std::make_shared<const zv::service::DatabasePool>(
          zv::service::Database::new_(file.string())));
  zanvil::alerts::RetentionConfig config;  // 30 days, 5000 per pass
  // The limiters live across all passes of the round, as they would across passes of a running
  // service.
  zanvil::alerts::retention::RetentionLogLimiters limiters;
  return seconds_of([&] {
    while (check(zanvil::alerts::retention::retention_pass(retention, config, kNow, limiters)) >
           0) {
    }
  });
}

double bare_retention(const fs::path& file) {
  SQLite::Database conn = bare_connection(file);
  SQLite::Statement remove(conn, std::string(store::sqlite::kDeleteExpiredEvaluations));
  // The same 30 days as the retention config: 30 × 86 400 = 2 592 000 seconds before kNow.
  const double cutoff = kNow - 30 * 86400.0;
  return seconds_of([&] {
    while (true) {
      remove.reset();
      // Each statement deletes at most 5000 rows, matching the pooled side's limit; 1 000 000 rows
      // take 200 deleting runs and one final run that deletes none and ends the loop.
      zv::service::bind_values(remove, cutoff, std::int32_t{5000});
      if (remove.exec() == 0) {
        break;
      }
    }
  });
}

// Prints one round and returns its pooled/bare ratio.
double report(const std::string& what, double count, double pooled_seconds, double bare_seconds) {
  // Ratio above 1 means the pooled side did more per second; count is the same on both sides, so
  // the ratio is bare time over pooled time.
  const double pooled_rate = count / pooled_seconds;
  const double bare_rate = count / bare_seconds;
  fmt::print("{:<34} pooled {:>10.0f}/s   bare {:>10.0f}/s   ratio {:.2f}\n", what, pooled_rate,
             bare_rate, pooled_rate / bare_rate);
  return pooled_rate / bare_rate;
}

// The machine is usually shared, so single rounds are noisy; the median ratio is the figure.
void report_median(const std::string& what, std::vector<double> ratios) {
  // ratios is taken by value, so sorting leaves the caller's vector alone; index size/2 is the
  // middle of 5 rounds (index 2) and the upper middle for an even count.
  std::ranges::sort(ratios);
  fmt::print("{:<34} median ratio {:.2f} over {} rounds\n", what, ratios[ratios.size() / 2],
             ratios.size());
}

}  // namespace

int main(int argc, char** argv) {
  // std::atoi yields 0 for text that is not a number, which would make that figure zero.
  const int per_thread = argc > 1 ? std::atoi(argv[1]) : 20000;
  const std::int64_t evaluations = argc > 2 ? std::atoll(argv[2]) : 1'000'000;
  threads_wanted = argc > 3 ? std::atoi(argv[3]) : 4;
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 5;
  zv::log::set_filter(zv::log::Filter::at_level(zv::log::Level::Warn));
  // ZV_BENCH_DIR chooses the disk the databases live on; otherwise the system temp directory is
  // used, and the pid keeps concurrent runs apart.
  const char* base = std::getenv("ZV_BENCH_DIR");
  const fs::path dir = (base ? fs::path(base) : fs::temp_directory_path()) /
                       fmt::format("zv-bench-store-{}", ::getpid());
  fs::create_directories(dir);

  // Alternating rounds, so that neither side always runs on a warmer machine.
  std::vector<double> insert_ratios;
  for (int round = 1; round <= rounds; ++round) {
    // Each call rebuilds its own database through new_store, so no round inherits the previous
    // round's rows.
    const double bare = bare_inserts(dir / "bare-inserts.db", per_thread);
    const double pooled = pooled_inserts(dir / "pooled-inserts.db", per_thread);
    insert_ratios.push_back(
        report(fmt::format("inserts, {} threads, round {}", threads_wanted, round),
               static_cast<double>(per_thread) * threads_wanted, pooled, bare));
  }
  report_median("inserts", insert_ratios);

  // The expired set is built once, outside any timing; each round copies it afresh so both sides
  // delete exactly the same rows from identical files.
  fill_expired(dir / "template.db", evaluations);
  std::vector<double> retention_ratios;
  // Retention always runs three rounds, whatever the fourth argument says.
  for (int round = 1; round <= 3; ++round) {
    fs::copy_file(dir / "template.db", dir / "bare-retention.db",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(dir / "template.db", dir / "pooled-retention.db",
                  fs::copy_options::overwrite_existing);
    const double bare = bare_retention(dir / "bare-retention.db");
    const double pooled = pooled_retention(dir / "pooled-retention.db");
    retention_ratios.push_back(report(fmt::format("retention deletes, round {}", round),
                                      static_cast<double>(evaluations), pooled, bare));
  }
  report_median("retention deletes", retention_ratios);
  // Removing the directory also takes the WAL and shared-memory files the connections left beside
  // each database.
  fs::remove_all(dir);
  return 0;
}
