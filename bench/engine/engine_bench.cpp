// Evaluation throughput end to end, beside its limit measured in the same run:
//   engine: U universes x A alerts, all due, handed out by the evaluation loop's pass (driven
//     with the current time and no pause between passes) to 4 workers, which evaluate them
//     against the substitute query server in this process over loopback HTTP; every alert is
//     evaluated once;
//   limit: 4 threads that do only what no evaluation can avoid, for the same alerts: send the
//     same query with libcurl, parse the answer with nlohmann/json, insert one evaluation row
//     with a prepared statement;
//   then the resident memory with S stored alerts while the engine evaluates them.
// Soak: zv_bench_engine --soak [seconds=600] [U=100] [A=100] runs the evaluation loop's passes
// for that long with every alert due at every pass (no back-off), and prints the WAL file's size
// and the resident memory every 30 s, their peaks, and the rate.
// With --postgresql [U=1000] [A=10]: the engine run alone, on SQLite and then on PostgreSQL.
// Usage: zv_bench_engine [U=1000] [A=10] [S=100000]. CPU figures are the whole process's, the
// query server's share included in both runs. The alerts' due times are computed after they
// are stored, as start-up does; with ZV_BENCH_ENGINE_BY_CONDITION set they are not, and the
// scheduler tests the due condition on every alert (as it did before it stored them).
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "alerts/src/engine/evaluation/alert_evaluation_loop.hpp"
#include "alerts/src/engine/evaluation/alert_evaluation_metrics.hpp"
#include "alerts/src/engine/evaluation/evaluation_window.hpp"
#include "alerts/src/engine/shared/scheduling_times.hpp"
#include "alerts/src/server.hpp"
#include "bench/support/bench_database.hpp"
#include "bench/support/both_stores.hpp"
#include "bench/support/or_stop.hpp"
#include "bench/support/seconds_since.hpp"
#include "bench/support/service_bed.hpp"
#include "bench/support/universes_description.hpp"
#include "client/src/ombrexd_client.hpp"
#include "service/src/database/connection_options.hpp"
#include "utils/src/log.hpp"
#include "utils/src/time_helpers.hpp"
#include "utils/src/uuid.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace {

using namespace zanvil::alerts;
using namespace std::chrono_literals;
// The benchmarks' shared test bed and helpers.
using namespace zv::bench;

constexpr std::string_view kQuery =
    R"({"group": ["error.type"], "fold": {"error.type": [["count"]]}})";
constexpr std::size_t kThreads = 4;

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A field of /proc/self/status in MB ("VmRSS", "VmHWM").
double status_mb(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field) && line[field.size()] == ':') {
      return std::stod(line.substr(field.size() + 1)) / 1024;
    }
  }
  return 0;
}

// Universes with one project "p" each, and a small data set: about 36 records of three error
// types per project, so that the query server's own work per query stays small.
std::string description(std::size_t universes) {
  return universes_description(universes, nlohmann::json::object(),
                               {{"rate", 0.01},
                                {"start", "now-1h"},
                                {"end", "now"},
                                {"error_types", {"SIGSEGV", "OutOfMemoryError", "Abort"}}});
}

// StoredAlert: what the limit run needs of an alert.
struct StoredAlert {
  std::string id;
  std::string universe;
};

// Figures: one run.
struct Figures {
  std::size_t evaluations = 0;
  double wall = 0;
  double cpu = 0;
  std::vector<double> latencies;  // seconds from hand-out to recorded

  double rate() const { return static_cast<double>(evaluations) / wall; }
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) {
    return 0;
  }
  std::ranges::sort(values);
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  return values[index];
}

EvaluationContext evaluation_context(const ServiceBed& bed) {
  return {.service = bed.service(),
          .alert_definitions = bed.store().alert_definitions(),
          .alert_schedule = bed.store().alert_schedule(),
          .evaluations = bed.store().evaluations(),
          .provisioner = std::make_shared<NoNotificationProvisioner>()};
}

std::string project_id(BenchDatabase& db, const std::string& universe) {
  const auto found = db.query(
      "SELECT projects.id FROM projects JOIN universes ON universes.id = projects.universe_id "
      "WHERE universes.name = $1",
      {universe});
  if (!found.empty()) {
    return *found.front().front();
  }
  const std::string universe_id = zv::utils::uuid::uuid_string();
  const std::string project = zv::utils::uuid::uuid_string();
  db.run("INSERT INTO universes (id, name) VALUES ($1, $2)", {universe_id, universe});
  db.run("INSERT INTO projects (id, universe_id, name) VALUES ($1, $2, 'p')",
         {project, universe_id});
  return project;
}

// Stores `per_universe` alerts in each of `universes` universes, all due at once.
std::vector<StoredAlert> add_alerts(const ServiceBed& bed, std::size_t universes,
                                    std::size_t per_universe) {
  const auto db = BenchDatabase::open(bed);
  db->begin();
  std::vector<StoredAlert> added;
  for (std::size_t u = 0; u < universes; ++u) {
    const std::string project = project_id(*db, universe_name(u));
    for (std::size_t i = 0; i < per_universe; ++i) {
      StoredAlert stored{zv::utils::uuid::uuid_string(), universe_name(u)};
      db->run(
          "INSERT INTO alerts (id, project_id, name, enabled, query, query_period, "
          "min_notification_interval, mute_until, last_evaluated, last_triggered_time, "
          "consecutive_failures, scheduling_scale_factor, universe_id) "
          "VALUES ($1, $2, 'crash spike', true, $3, 3600, 600, 0, 0, 0, 0, 0.5, "
          "(SELECT universe_id FROM projects WHERE id = $2))",
          {stored.id, project, std::string(kQuery)});
      db->run(
          "INSERT INTO alert_triggers (id, alert_id, comparison_type, warning_threshold, "
          "critical_threshold, aggregation_column, aggregation_index) "
          "VALUES ($1, $2, 'ge', 10, 30, 'error.type', 0)",
          {zv::utils::uuid::uuid_string(), stored.id});
      added.push_back(std::move(stored));
    }
  }
  db->commit();
  if (std::getenv("ZV_BENCH_ENGINE_BY_CONDITION") == nullptr) {
    scheduling_times::prepare_due_times(*bed.store().alert_schedule(), {});
  }
  return added;
}

std::uint64_t recorded_so_far() {
  const auto& metrics = alert_evaluation_metrics();
  return metrics.successful_evaluations.get() + metrics.failed_evaluations.get() +
         metrics.unrecorded_errors.get();
}

// Drives passes with the current time until `expected` evaluations have ended.
Figures run_engine(const ServiceBed& bed, std::size_t expected) {
  auto pool = or_stop(WorkerPool::create(alert_evaluation_loop::kWorkers, "bench"), "pool");
  auto scheduler = or_stop(AlertScheduler::create({}), "scheduler");
  auto in_flight = std::make_shared<InFlightSet>();
  const EvaluationContext context = evaluation_context(bed);
  const std::uint64_t before = recorded_so_far();
  const double first_pass = zv::utils::get_time();
  const double cpu_before = cpu_seconds();
  const auto started = std::chrono::steady_clock::now();
  while (recorded_so_far() - before < expected) {
    auto handed_out = alert_evaluation_loop::evaluation_loop_iter(
        context, *pool, scheduler, in_flight, in_flight->snapshot(), zv::utils::get_time());
    if (!handed_out) {
      fmt::print(stderr, "bench failed: pass: {}\n", handed_out.error().debug());
      std::exit(1);
    }
    if (!*handed_out) {
      std::this_thread::sleep_for(1ms);
    }
  }
  Figures figures;
  figures.wall = seconds_since(started);
  figures.cpu = cpu_seconds() - cpu_before;
  figures.evaluations = expected;
  const auto latencies = BenchDatabase::open(bed)->query(
      "SELECT alerts.last_evaluated - alert_evaluations.evaluated_at, alert_evaluations.error "
      "FROM alert_evaluations JOIN alerts ON alerts.id = alert_evaluations.alert_id "
      "WHERE evaluated_at >= $1",
      {fmt::format("{}", first_pass)});
  std::size_t errors = 0;
  for (const auto& row : latencies) {
    figures.latencies.push_back(std::stod(row[0].value_or("0")));
    errors += row[1] ? 1 : 0;
  }
  if (errors > 0) {
    fmt::print(stderr, "warning: {} evaluations failed\n", errors);
  }
  return figures;
}

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// The unavoidable work for one slice of the alerts, on one thread with its own connections.
void limit_worker(const std::string& db_file, std::span<const std::string> urls,
                  std::span<const std::string> alert_ids, const std::string& body) {
  SQLite::Database db(db_file, SQLite::OPEN_READWRITE);
  or_stop(zv::service::ConnectionOptions::on_acquire(db), "pragmas");
  SQLite::Statement insert(
      db,
      "INSERT INTO alert_evaluations (uuid, alert_id, evaluated_at, evaluation_start, "
      "evaluation_end, query, example_groups, error, warning_trigger_count, "
      "critical_trigger_count, warning_group_count, critical_group_count) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, NULL, ?, ?, ?, ?)");
  CURL* curl = curl_easy_init();
  std::string answer;
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  for (std::size_t i = 0; i < urls.size(); ++i) {
    answer.clear();
    curl_easy_setopt(curl, CURLOPT_URL, urls[i].c_str());
    if (curl_easy_perform(curl) != CURLE_OK) {
      fmt::print(stderr, "limit: query failed\n");
      std::exit(1);
    }
    const auto parsed = nlohmann::json::parse(answer);
    const auto groups = parsed["response"]["values"].size();
    const double now = zv::utils::get_time();
    insert.bind(1, zv::utils::uuid::uuid_string());
    insert.bind(2, alert_ids[i]);
    insert.bind(3, now);
    insert.bind(4, now - 3600);
    insert.bind(5, now);
    insert.bind(6, std::string(kQuery));
    insert.bind(7, "[]");
    for (int column = 8; column <= 11; ++column) {
      insert.bind(column, static_cast<std::int64_t>(groups > 0 ? 1 : 0));
    }
    insert.exec();
    insert.reset();
  }
  curl_easy_cleanup(curl);
}

Figures run_limit(const ServiceBed& bed, const std::vector<StoredAlert>& alerts) {
  // The same query text as the engine sends (the window moves by a second at most).
  auto request = or_stop(zv::crdb::Request::from_json_str(kQuery), "query");
  const double now = zv::utils::get_time();
  prepare_evaluation_request(request, or_stop(query_period(now, 3600), "window"));
  const std::string body = or_stop(request.to_json_string(), "query text");
  const std::string query_url =
      or_stop(zv::client::ombrexd_query_url(or_stop(zv::utils::Url::parse(bed.url()), "url")),
              "query url")
          .str();
  std::vector<std::string> urls;
  std::vector<std::string> ids;
  for (const StoredAlert& alert : alerts) {
    urls.push_back(
        fmt::format("{}?universe={}&project=p&token={}", query_url, alert.universe, bed.token()));
    ids.push_back(alert.id);
  }
  const double cpu_before = cpu_seconds();
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  const std::size_t slice = (alerts.size() + kThreads - 1) / kThreads;
  for (std::size_t t = 0; t < kThreads; ++t) {
    const std::size_t first = std::min(alerts.size(), t * slice);
    const std::size_t count = std::min(slice, alerts.size() - first);
    threads.emplace_back(limit_worker, bed.database().description().connection.filename,
                         std::span<const std::string>(urls).subspan(first, count),
                         std::span<const std::string>(ids).subspan(first, count), body);
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  Figures figures;
  figures.wall = seconds_since(started);
  figures.cpu = cpu_seconds() - cpu_before;
  figures.evaluations = alerts.size();
  return figures;
}

void print(std::string_view name, const Figures& figures) {
  fmt::print("{:<10} {:>8} evaluations in {:6.2f} s: {:8.0f}/s, CPU {:6.3f} ms per evaluation",
             name, figures.evaluations, figures.wall, figures.rate(),
             1000 * figures.cpu / static_cast<double>(figures.evaluations));
  if (!figures.latencies.empty()) {
    fmt::print(", hand-out to recorded p50 {:.1f} ms, p99 {:.1f} ms",
               1000 * percentile(figures.latencies, 0.5),
               1000 * percentile(figures.latencies, 0.99));
  }
  fmt::print("\n");
}

std::uintmax_t wal_bytes(const ServiceBed& bed) {
  std::error_code error;
  const auto size =
      std::filesystem::file_size(bed.database().description().connection.filename + "-wal", error);
  return error ? 0 : size;
}

// Passes for `seconds` with every alert due at every pass, sampling the WAL and the memory.
void soak(const ServiceBed& bed, double seconds) {
  const AlertSchedulerConfig always_due{.max_linear_backoff_iters = 0};
  scheduling_times::prepare_due_times(*bed.store().alert_schedule(), always_due);
  auto pool = or_stop(WorkerPool::create(alert_evaluation_loop::kWorkers, "bench"), "pool");
  auto scheduler = or_stop(AlertScheduler::create(always_due), "scheduler");
  auto in_flight = std::make_shared<InFlightSet>();
  const EvaluationContext context = evaluation_context(bed);
  const std::uint64_t before = recorded_so_far();
  const double rss_start = status_mb("VmRSS");
  std::uintmax_t wal_peak = 0;
  double rss_peak = rss_start;
  const auto started = std::chrono::steady_clock::now();
  auto next_report = started;
  fmt::print("{:>6} {:>12} {:>10} {:>12}\n", "s", "evaluations", "RSS MB", "WAL bytes");
  while (seconds_since(started) < seconds) {
    const bool handed_out = or_stop(
        alert_evaluation_loop::evaluation_loop_iter(context, *pool, scheduler, in_flight,
                                                    in_flight->snapshot(), zv::utils::get_time()),
        "pass");
    if (!handed_out) {
      std::this_thread::sleep_for(1ms);
    }
    wal_peak = std::max(wal_peak, wal_bytes(bed));
    if (std::chrono::steady_clock::now() >= next_report) {
      rss_peak = std::max(rss_peak, status_mb("VmRSS"));
      fmt::print("{:6.0f} {:12} {:10.1f} {:12}\n", seconds_since(started),
                 recorded_so_far() - before, status_mb("VmRSS"), wal_bytes(bed));
      std::fflush(stdout);
      next_report += 30s;
    }
  }
  const double wall = seconds_since(started);
  fmt::print(
      "soak: {:.0f} s, {} evaluations ({:.0f}/s); WAL peak {} bytes (checked after every "
      "pass); RSS start {:.1f} MB, end {:.1f} MB, peak of the samples {:.1f} MB\n",
      wall, recorded_so_far() - before, static_cast<double>(recorded_so_far() - before) / wall,
      wal_peak, rss_start, status_mb("VmRSS"), rss_peak);
}

std::size_t argument(int argc, char** argv, int index, std::size_t fallback) {
  return argc > index ? std::stoul(argv[index]) : fallback;
}

}  // namespace

int run_soak(int argc, char** argv) {
  const double seconds = static_cast<double>(argument(argc, argv, 2, 600));
  const std::size_t universes = argument(argc, argv, 3, 100);
  const std::size_t per_universe = argument(argc, argv, 4, 100);
  const ServiceBed bed({.name = "soak",
                        .description = description(universes),
                        .universes = universe_names(universes),
                        .server_started = [] {}});
  add_alerts(bed, universes, per_universe);
  fmt::print("soak: {} universes x {} alerts, every alert due at every pass, {:.0f} s\n", universes,
             per_universe, seconds);
  soak(bed, seconds);
  return 0;
}

// The engine run on SQLite, then on PostgreSQL (a cluster of its own on this machine), with the
// same alerts; on PostgreSQL the database server's processor time is reported beside the
// process's, which it is not part of.
int engine_on_both_stores(int argc, char** argv) {
  const std::size_t universes = argument(argc, argv, 2, 1000);
  const std::size_t per_universe = argument(argc, argv, 3, 10);
  fmt::print("{} universes x {} alerts, all due; 4 workers\n", universes, per_universe);
  zv::bench::run_on_both_stores([&](const StoreUnderTest& store) {
    const ServiceBed bed({.name = "engine",
                          .description = description(universes),
                          .universes = universe_names(universes),
                          .postgresql_url = store.postgresql_url});
    const auto alerts = add_alerts(bed, universes, per_universe);
    const double server_before = store.server_seconds();
    const Figures figures = run_engine(bed, alerts.size());
    print(store.name, figures);
    if (const double server = store.server_seconds() - server_before; server > 0) {
      fmt::print("{:<10} database server CPU {:.3f} ms per evaluation\n", "",
                 1000 * server / static_cast<double>(figures.evaluations));
    }
  });
  return 0;
}

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_ALL);
  zv::log::set_filter(zv::log::Filter::at_level(zv::log::Level::Warn));
  if (argc > 1 && std::string_view(argv[1]) == "--soak") {
    return run_soak(argc, argv);
  }
  if (argc > 1 && std::string_view(argv[1]) == "--postgresql") {
    return engine_on_both_stores(argc, argv);
  }
  const std::size_t universes = argument(argc, argv, 1, 1000);
  const std::size_t per_universe = argument(argc, argv, 2, 10);
  const std::size_t stored = argument(argc, argv, 3, 100'000);
  fmt::print("RSS at start {:.1f} MB\n", status_mb("VmRSS"));
  const ServiceBed bed({.name = "engine",
                        .description = description(universes),
                        .universes = universe_names(universes),
                        .server_started = [universes] {
                          fmt::print(stderr, "query server up with {} universes; RSS {:.1f} MB\n",
                                     universes, status_mb("VmRSS"));
                        }});
  const double rss_with_service = status_mb("VmRSS");

  const auto alerts = add_alerts(bed, universes, per_universe);
  fmt::print("{} universes x {} alerts, all due; 4 workers / 4 threads\n", universes, per_universe);
  const Figures engine = run_engine(bed, alerts.size());
  print("engine", engine);
  const Figures limit = run_limit(bed, alerts);
  print("limit", limit);
  fmt::print("ratio engine/limit: {:.2f}\n", engine.rate() / limit.rate());

  const std::size_t more = stored > alerts.size() ? (stored - alerts.size()) / universes : 0;
  const auto added = add_alerts(bed, universes, more);
  fmt::print("{} alerts stored; evaluating {} of them\n", alerts.size() + added.size(),
             std::min<std::size_t>(added.size(), 20'000));
  const Figures big = run_engine(bed, std::min<std::size_t>(added.size(), 20'000));
  print("engine", big);
  fmt::print("RSS {:.1f} MB (peak {:.1f} MB); before the service and its store {:.1f} MB\n",
             status_mb("VmRSS"), status_mb("VmHWM"), rss_with_service);
  return 0;
}
