// Delivery throughput end to end, beside its limit measured in the same run:
//   delivery: U universes with R pending delivery rows each, handed out by the delivery loop's
//     pass (driven with the current time and no pause between passes) to 4 workers; each
//     attempt reads its context, fetches the configuration document and the watcher from the
//     substitute query server in this process over loopback HTTP, writes the configuration
//     file, runs the workflow command (/bin/true) and records the success;
//   limit: 4 threads that only start the same command with the same command line and wait for
//     it (a blocking wait), as many times;
//   then the promotion pass's time with N complete and 1 000 open notifications.
// Usage: zv_bench_delivery [U=20] [R=100] [N=1000000].
// With --postgresql [U=20] [R=100]: the delivery run alone, on SQLite and then on PostgreSQL.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "alerts/src/engine/notifications/notification_promotion_loop.hpp"
#include "alerts/src/engine/notifications/pending_notification_loop.hpp"
#include "alerts/src/engine/notifications/workflow/workflow_command.hpp"
#include "alerts/src/server.hpp"
#include "bench/support/bench_database.hpp"
#include "bench/support/both_stores.hpp"
#include "bench/support/or_stop.hpp"
#include "bench/support/seconds_since.hpp"
#include "bench/support/service_bed.hpp"
#include "bench/support/thread_cpu.hpp"
#include "bench/support/universes_description.hpp"
#include "utils/src/process_helpers/child_process.hpp"
#include "utils/src/time_helpers.hpp"
#include "utils/src/uuid.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
namespace ph = zv::utils::process_helpers;
using namespace zanvil::alerts;
using namespace std::chrono_literals;
// The benchmarks' shared test bed and helpers.
using namespace zv::bench;

constexpr std::size_t kThreads = 4;
constexpr std::string_view kWorkflow = "/bin/true";
constexpr std::size_t kOpenNotifications = 1000;

// CpuTime: processor seconds spent by this process (the service, the query server and this
// driver), by the query server's threads alone, and by the reaped children (the commands).
struct CpuTime {
  double own = 0;
  double server = 0;
  double children = 0;

  static double seconds(const rusage& usage) {
    const auto of = [](const timeval& time) {
      return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    return of(usage.ru_utime) + of(usage.ru_stime);
  }
  static CpuTime now(const std::set<std::string>& server_threads) {
    rusage self{};
    rusage children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    return {.own = seconds(self),
            .server = thread_seconds(server_threads),
            .children = seconds(children)};
  }
};

// Where the processor time of `count` runs went, in microseconds per run.
void print_cpu_per_run(std::string_view what, const CpuTime& before, const CpuTime& after,
                       std::size_t count) {
  const auto per_run = [count](double seconds) {
    return seconds * 1e6 / static_cast<double>(count);
  };
  fmt::print(
      "{} CPU per run: this process {:.0f} us (the query server {:.0f} us), commands "
      "{:.0f} us\n",
      what, per_run(after.own - before.own), per_run(after.server - before.server),
      per_run(after.children - before.children));
}

// Universes with project "p" and its watcher "wf", which runs kWorkflow; no crash data.
std::string description(std::size_t universes) {
  const nlohmann::json settings = {{"path", kWorkflow}, {"manual_sync", false}};
  const nlohmann::json watcher = {{"name", "wf"},
                                  {"event_type", "alert"},
                                  {"action", "workflow"},
                                  {"action_type", "workflow"},
                                  {"settings", settings.dump()}};
  return universes_description(universes, {{"watchers", {watcher}}}, {{"rate", 0}});
}

// Adds a universe, its project, a workflow target, an alert with one evaluation, and
// `notifications` notifications of that evaluation with one pending row each (never tried).
void add_deliveries(BenchDatabase& db, const std::string& universe, std::size_t notifications) {
  const std::string universe_id = zv::utils::uuid::uuid_string();
  const std::string project = zv::utils::uuid::uuid_string();
  const std::string target = zv::utils::uuid::uuid_string();
  const std::string alert = zv::utils::uuid::uuid_string();
  const std::string evaluation = zv::utils::uuid::uuid_string();
  const std::string configuration = zv::utils::uuid::uuid_string();
  const std::pair<std::string_view, std::vector<std::string>> rows[] = {
      {"INSERT INTO universes (id, name) VALUES ($1, $2)", {universe_id, universe}},
      {"INSERT INTO projects (id, universe_id, name) VALUES ($1, $2, 'p')", {project, universe_id}},
      {"INSERT INTO targets (id, project_id, name, target_type) "
       "VALUES ($1, $2, 't', 'workflow1')",
       {target, project}},
      {"INSERT INTO workflow1_target_configurations (id, target_id, workflow_name) "
       "VALUES ($1, $2, 'wf')",
       {configuration, target}},
      {"INSERT INTO alerts (id, project_id, name, enabled, query, query_period, "
       "min_notification_interval, mute_until, last_evaluated, last_triggered_time, "
       "consecutive_failures, scheduling_scale_factor) "
       "VALUES ($1, $2, 'crash spike', true, '{}', 3600, 0, 0, 0, 0, 0, 1)",
       {alert, project}},
      {"INSERT INTO alert_evaluations (uuid, alert_id, evaluated_at, evaluation_start, "
       "evaluation_end, query, example_groups, error, warning_trigger_count, "
       "critical_trigger_count, warning_group_count, critical_group_count) "
       "VALUES ($1, $2, 1, 0, 1, '{}', '[]', NULL, 1, 1, 1, 1)",
       {evaluation, alert}},
  };
  for (const auto& [sql, values] : rows) {
    db.run(sql, values);
  }
  for (std::size_t i = 0; i < notifications; ++i) {
    const std::string notification = zv::utils::uuid::uuid_string();
    db.run(
        "INSERT INTO notifications (uuid, alert_evaluation_id, created_at, materialized_alert, "
        "state) VALUES ($1, $2, 1, '{}', 'pending')",
        {notification, evaluation});
    db.run(
        "INSERT INTO pending_notification_targets (notification_id, target_id, "
        "permanent_error_count, transient_error_count, last_tried_at, last_error_message, "
        "scheduling_scale_factor) "
        "SELECT id, $2, 0, 0, 0, NULL, 1 FROM notifications WHERE uuid = $1",
        {notification, target});
  }
}

DeliveryServices delivery_services(const ServiceBed& bed) {
  return {.service = bed.service(),
          .notifications = bed.store().notifications(),
          .notification_config = std::nullopt,
          .waker = std::make_shared<PromotionWaker>()};
}

CpuTime cpu_time(const ServiceBed& bed) {
  return CpuTime::now(bed.server_threads());
}

// Drives the delivery loop's pass with no pause until every row is completed; deliveries/s.
double delivery_rate(const ServiceBed& bed, std::size_t universes, std::size_t per_universe,
                     const std::function<double()>& database_seconds) {
  const auto db = BenchDatabase::open(bed);
  db->begin();
  for (std::size_t u = 0; u < universes; ++u) {
    add_deliveries(*db, universe_name(u), per_universe);
  }
  db->commit();
  const auto total = static_cast<std::int64_t>(universes * per_universe);
  auto pool = or_stop(WorkerPool::create(kThreads, "bench delivery"), "pool");
  auto in_flight = std::make_shared<DeliveryInFlightSet>();
  store::DeliveryResumePoints resume;
  const DeliveryServices services = delivery_services(bed);
  const CpuTime cpu_before = cpu_time(bed);
  const double database_before = database_seconds();
  const auto start = std::chrono::steady_clock::now();
  std::int64_t completed = 0;
  while (completed < total) {
    const auto handed_out = or_stop(pending_notification_loop::pending_notification_iter(
                                        services, *pool, in_flight, zv::utils::get_time(), resume),
                                    "pass");
    if (handed_out == 0) {
      // Nothing new to hand out: look whether all is done, then pass again shortly.
      completed = db->integer("SELECT count(*) FROM completed_notification_targets");
      std::this_thread::sleep_for(2ms);
    }
  }
  const double wall = seconds_since(start);
  print_cpu_per_run("delivery", cpu_before, cpu_time(bed), static_cast<std::size_t>(total));
  const double database = database_seconds() - database_before;
  if (database > 0) {
    fmt::print("delivery: database server CPU {:.3f} ms per delivery\n",
               1000 * database / static_cast<double>(total));
  }
  const auto failed = db->integer(
      "SELECT count(*) FROM completed_notification_targets WHERE error_message IS NOT NULL");
  fmt::print("delivery: {} deliveries ({} failed) in {:.2f} s, {:.0f}/s\n", total, failed, wall,
             static_cast<double>(total) / wall);
  return static_cast<double>(total) / wall;
}

// The same command line, started and reaped by kThreads threads; runs/s.
double spawn_rate(const ServiceBed& bed, std::size_t runs) {
  const fs::path config = bed.dir() / "config.json";
  FILE* file = std::fopen(config.c_str(), "w");
  std::fputs(R"({"path":"/bin/true"})", file);
  std::fclose(file);
  // Built by the delivery's own function, so that both phases run the same command line.
  DeliveryContext context{.universe = "u0", .project = "p", .workflow_name = "wf"};
  context.evaluation.alert_id = "x";
  context.evaluation.critical_group_count = 1;
  context.evaluation.warning_group_count = 1;
  context.evaluation.critical_trigger_count = 1;
  context.evaluation.warning_trigger_count = 1;
  context.alert_name = "crash spike";
  const zv::utils::Url url = or_stop(zv::utils::Url::parse(bed.url()), "url");
  const ph::Command command = or_stop(
      workflow_cmd(std::string(kWorkflow), context, config, url, url, bed.token()), "command");
  std::atomic<std::size_t> next = 0;
  const CpuTime cpu_before = cpu_time(bed);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      while (next.fetch_add(1) < runs) {
        auto child = or_stop(ph::ChildProcess::spawn(command), "start");
        const auto status = or_stop(child.wait(), "wait");
        if (!status.success()) {
          fmt::print(stderr, "bench failed: the command exited with {}\n", status.to_string());
          std::exit(1);
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  const double wall = seconds_since(start);
  print_cpu_per_run("limit", cpu_before, cpu_time(bed), runs);
  fmt::print("limit: {} runs in {:.2f} s\n", runs, wall);
  return static_cast<double>(runs) / wall;
}

// The promotion pass with `complete` complete and kOpenNotifications open notifications (each
// with a pending row, so they stay open pass after pass); milliseconds per pass.
void promotion_pass(const ServiceBed& bed, std::size_t complete) {
  const auto db = BenchDatabase::open(bed);
  // The notifications delivered before are promoted first, so that every timed pass is alike.
  or_stop(notification_promotion_loop::promote_notifications(*bed.store().notifications()),
          "promotion");
  const auto filling = std::chrono::steady_clock::now();
  db->begin();
  add_deliveries(*db, "promotion", kOpenNotifications);
  for (std::size_t i = 0; i < complete; ++i) {
    db->run(
        "INSERT INTO notifications (uuid, alert_evaluation_id, created_at, materialized_alert, "
        "state) SELECT $1, alert_evaluation_id, 1, '{}', 'complete' FROM notifications LIMIT 1",
        {zv::utils::uuid::uuid_string()});
  }
  db->commit();
  fmt::print("promotion: {} complete and {} open notifications stored in {:.1f} s\n",
             db->integer("SELECT count(*) FROM notifications WHERE state = 'complete'"),
             db->integer("SELECT count(*) FROM notifications WHERE state != 'complete'"),
             seconds_since(filling));
  std::vector<double> ms;
  for (int pass = 0; pass < 50; ++pass) {
    const auto start = std::chrono::steady_clock::now();
    or_stop(notification_promotion_loop::promote_notifications(*bed.store().notifications()),
            "promotion");
    ms.push_back(seconds_since(start) * 1000);
  }
  std::ranges::sort(ms);
  fmt::print("promotion pass: median {:.3f} ms, max {:.3f} ms over {} passes\n", ms[ms.size() / 2],
             ms.back(), ms.size());
}

}  // namespace

// The delivery run on SQLite, then on PostgreSQL (a cluster of its own on this machine), with
// the same rows; on PostgreSQL the database server's processor time is reported beside the
// process's, which it is not part of.
int delivery_on_both_stores(std::size_t universes, std::size_t per_universe) {
  zv::bench::run_on_both_stores([&](const StoreUnderTest& store) {
    fmt::print("{}:\n", store.name);
    const ServiceBed bed({.name = "delivery",
                          .description = description(universes),
                          .universes = universe_names(universes),
                          .postgresql_url = store.postgresql_url});
    delivery_rate(bed, universes, per_universe, store.server_seconds);
  });
  return 0;
}

int main(int argc, char** argv) {
  const bool both_stores = argc > 1 && std::string_view(argv[1]) == "--postgresql";
  const int first = both_stores ? 2 : 1;
  const auto argument = [&](int index, std::size_t fallback) {
    return argc > first + index ? std::stoul(argv[first + index]) : fallback;
  };
  const std::size_t universes = argument(0, 20);
  const std::size_t per_universe = argument(1, 100);
  if (both_stores) {
    return delivery_on_both_stores(universes, per_universe);
  }
  const std::size_t complete = argument(2, 1'000'000);
  const ServiceBed bed({.name = "delivery",
                        .description = description(universes),
                        .universes = universe_names(universes)});
  const double delivered = delivery_rate(bed, universes, per_universe, [] { return 0.0; });
  const double limit = spawn_rate(bed, universes * per_universe);
  fmt::print("delivery {:.0f}/s, limit {:.0f}/s, ratio {:.2f}\n", delivered, limit,
             delivered / limit);
  promotion_pass(bed, complete);
  return 0;
}
