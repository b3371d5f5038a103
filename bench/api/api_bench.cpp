// The alerts API in one process with the substitute query server, which authenticates every
// request. Side by side, with 64 HTTP/1.1 connections: the authentication round trip alone
// (the query server's configuration call with the caller's token), GET alerts/{id} and the
// first 100-item page of GET alerts, each through a service with the authentication cache off
// and through one with it on ("5s"), and beside them the same two handlers alone (no HTTP, no
// authentication) on as many threads as the machine has cores. For each: requests per second,
// p50 and p99 latency, the ratio to the round trip, and the processor time per request of the
// service and of the query server. Then the time per page while paging through 100 000 alerts
// of one project, over HTTP and in the handler alone; the goal is a flat line: the last page
// costs what the first does.
//
// Last, the history reads (bench/api/history_bench.hpp) over 1 000 000 evaluations.
//
//   zv_bench_api [--seconds N] [--only TEXT] [--load-only | --history-only]
//     --seconds N      measuring time per load scenario, default 5
//     --only TEXT      only the load scenarios whose name holds TEXT (and the round trip)
//     --load-only      only the load scenarios
//     --history-only   only the history reads

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "alerts/src/api/alerts_endpoints.hpp"
#include "alerts/src/api/api_filter.hpp"
#include "alerts/src/api/endpoint.hpp"
#include "alerts/src/server.hpp"
#include "alerts/src/store/alert.hpp"
#include "alerts/src/store/alert_trigger.hpp"
#include "alerts/src/store/project.hpp"
#include "alerts/src/store/sqlite/record_operations.hpp"
#include "alerts/src/store/sqlite/sqlite_rows.hpp"
#include "alerts/src/store/sqlite/sqlite_store.hpp"
#include "alerts/src/store/store_record.hpp"
#include "bench/api/bench_query_server.hpp"
#include "bench/api/history_bench.hpp"
#include "bench/api/load_generator.hpp"
#include "bench/support/or_stop.hpp"
#include "bench/support/service_options.hpp"
#include "bench/support/thread_cpu.hpp"
#include "client/src/http_client.hpp"
#include "service/src/database/database_pool.hpp"
#include "service/src/database/transaction.hpp"
#include "service/src/httpd/transport/http_server.hpp"
#include "service/src/launch_service.hpp"
#include "tools/fake_ombrexd/src/fake_server.hpp"
#include "utils/src/log.hpp"
#include "utils/src/uuid.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace {

namespace alerts = zanvil::alerts;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kToken = zv::bench::kBenchToken;
constexpr std::string_view kUniverse = "bench";
constexpr std::string_view kLoadProject = "crashes";  // 1 000 alerts
constexpr std::string_view kBulkProject = "bulk";     // 100 000 alerts
constexpr int kLoadAlerts = 1000;
constexpr int kBulkAlerts = 100000;

using zv::bench::or_stop;

// BenchService: the query server and the service with its API, each on a loopback port; the
// service's authentication cache keeps successes for `auth_cache_ttl`.
struct BenchService {
  std::filesystem::path dir;
  std::unique_ptr<zv::fake_ombrexd::FakeServer> ombrexd;
  std::set<std::string> ombrexd_threads;
  std::shared_ptr<alerts::AlertsService> service;
  std::shared_ptr<const zv::service::DatabasePool> pool;
  alerts::store::Store store{alerts::store::Store::Parts{}};
  std::unique_ptr<zv::service::httpd::HttpServer> http;
  std::thread serving;

  explicit BenchService(std::string_view auth_cache_ttl) {
    dir = zv::bench::make_bench_directory("api");
    ombrexd_threads =
        zv::bench::threads_started_by([this] { ombrexd = zv::bench::start_bench_query_server(); });
    auto init =
        zv::bench::service_options(dir, fmt::format(R"({{"locations_allowed": ["^127\\.0\\.0\\.1$"],
                              "logging": {{"level": "warn"}}, "auth_cache_ttl": "{}"}})",
                                                    auth_cache_ttl));
    init.common.httpd_options.log_successful_requests = false;
    service = or_stop(alerts::AlertsService::create("alerts", 6456, std::move(init)), "service");
    pool = std::make_shared<const zv::service::DatabasePool>(service->framework_config().db());
    store = alerts::store::sqlite::open_sqlite_store(pool);
    http = or_stop(zv::service::httpd::HttpServer::bind(
                       {}, zv::service::launch_service_to_filters(
                               service, alerts::api::build_api_filter(service, store))),
                   "listener");
    serving = std::thread([this] { (void)http->run(); });
  }

  ~BenchService() {
    http->stop();
    serving.join();
    ombrexd->stop();
    (void)ombrexd->wait();
    std::filesystem::remove_all(dir);
  }

  const zv::service::DatabasePool& database() const { return *pool; }
};

// Writes `count` alerts of one project straight into the store, in one transaction, with one
// trigger each when `with_triggers`; returns their ids.
std::vector<std::string> insert_alerts(const zv::service::DatabasePool& database,
                                       std::string_view project, int count, bool with_triggers) {
  auto conn = or_stop(database.get_sqlite_conn(), "connection");
  const std::string project_id =
      or_stop(alerts::store::sqlite::ensure_project(*conn, kUniverse, project), "project");
  std::vector<std::string> ids;
  or_stop(zv::service::with_transaction(
              *conn, zv::service::TransactionBehavior::Immediate,
              [&](SQLite::Database& tx) -> zv::Result<void> {
                for (int i = 0; i < count; ++i) {
                  alerts::store::Alert alert{
                      .id = zv::utils::uuid::uuid_string(),
                      .project_id = project_id,
                      .name = fmt::format("alert {}", i),
                      .enabled = false,
                      .query = R"({"group":["fingerprint"],"fold":{"fingerprint":[["count"]]}})",
                      .query_period = 3600,
                      .min_notification_interval = 600,
                      .scheduling_scale_factor = 0.5};
                  ZV_TRY(alerts::store::sqlite::insert(tx, alert));
                  if (with_triggers) {
                    ZV_TRY(alerts::store::sqlite::insert(
                        tx, alerts::store::AlertTrigger{zv::utils::uuid::uuid_string(), alert.id,
                                                        "ge", 10, 100, "fingerprint", 0}));
                  }
                  ids.push_back(std::move(alert.id));
                }
                return {};
              }),
          "inserting alerts");
  return ids;
}

// CpuShare: processor seconds so far of the whole process, of the query servers' threads and
// of this thread (the load generator), read before and after a scenario.
struct CpuShare {
  double process = 0;
  double servers = 0;
  double driver = 0;

  static CpuShare now(const std::set<std::string>& server_threads) {
    return {.process = zv::bench::process_seconds(),
            .servers = zv::bench::thread_seconds(server_threads),
            .driver = zv::bench::this_thread_seconds()};
  }
};

// Scenario: one measured load and the processor time per request it cost the service and the
// query servers.
struct Scenario {
  std::string name;
  zv::bench::LoadResult result;
  double service_cpu_us = 0;
  double server_cpu_us = 0;
};

// Runs `load` and shares out the processor time of every answer it got: the query servers'
// threads, this thread (the load generator, left out), the rest (the service).
Scenario measure_load(std::string name, const std::set<std::string>& server_threads,
                      const std::function<zv::bench::LoadResult()>& load) {
  const CpuShare before = CpuShare::now(server_threads);
  zv::bench::LoadResult result = load();
  const CpuShare after = CpuShare::now(server_threads);
  const double answers = static_cast<double>(std::max<std::size_t>(result.answered, 1));
  const double servers = after.servers - before.servers;
  const double service =
      (after.process - before.process) - servers - (after.driver - before.driver);
  return {.name = std::move(name),
          .result = std::move(result),
          .service_cpu_us = service * 1e6 / answers,
          .server_cpu_us = servers * 1e6 / answers};
}

// Calls `call` from `threads` threads, each calling again as soon as a call returns, for the
// warm-up and then the measuring time; the calls' latencies within the window, as a load
// generator reports answers. A call that returns false counts as failed.
zv::bench::LoadResult run_calls(std::size_t threads, std::chrono::milliseconds measure,
                                const std::function<bool()>& call) {
  const Clock::time_point start = Clock::now() + std::chrono::seconds(1);
  const Clock::time_point end = start + measure;
  std::vector<zv::bench::LoadResult> per_thread(threads);
  std::vector<std::thread> workers;
  for (std::size_t t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      zv::bench::LoadResult& mine = per_thread[t];
      for (Clock::time_point now = Clock::now(); now < end; now = Clock::now()) {
        const bool ok = call();
        const Clock::time_point done = Clock::now();
        ++mine.answered;
        if (done < start || done > end) {
          continue;
        }
        if (!ok) {
          ++mine.failed;
          continue;
        }
        ++mine.ok;
        mine.latencies_ms.push_back(std::chrono::duration<double, std::milli>(done - now).count());
      }
    });
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
  zv::bench::LoadResult result{.seconds = std::chrono::duration<double>(measure).count()};
  for (zv::bench::LoadResult& mine : per_thread) {
    result.ok += mine.ok;
    result.failed += mine.failed;
    result.answered += mine.answered;
    result.latencies_ms.insert(result.latencies_ms.end(), mine.latencies_ms.begin(),
                               mine.latencies_ms.end());
  }
  std::ranges::sort(result.latencies_ms);
  return result;
}

void print_load(const std::vector<Scenario>& scenarios) {
  const double baseline = scenarios.front().result.rate();
  fmt::print("{:<44} {:>9} {:>8} {:>8} {:>7} {:>7} {:>11} {:>10}\n", "64 connections, HTTP/1.1",
             "req/s", "p50 ms", "p99 ms", "x auth", "failed", "service us", "server us");
  for (const Scenario& s : scenarios) {
    fmt::print("{:<44} {:>9.0f} {:>8.2f} {:>8.2f} {:>7.2f} {:>7} {:>11.0f} {:>10.0f}\n", s.name,
               s.result.rate(), s.result.latency_ms(0.5), s.result.latency_ms(0.99),
               baseline > 0 ? s.result.rate() / baseline : 0.0, s.result.failed, s.service_cpu_us,
               s.server_cpu_us);
  }
}

// The route's handler and its JSON answer, without HTTP and authentication: true when it
// answered 200.
template <class Handler>
bool answers_ok(Handler&& handler) {
  return alerts::api::detail::reply(handler()).has_value();
}

// The load scenarios, the round trip first (the others' yardstick), then those whose name
// holds `only` (all when it is empty).
std::vector<Scenario> run_load_scenarios(const BenchService& off, const BenchService& on,
                                         const std::vector<std::string>& ids_off,
                                         const std::vector<std::string>& ids_on,
                                         std::chrono::milliseconds measure, std::string_view only) {
  const std::string scope = fmt::format("universe={}&project={}", kUniverse, kLoadProject);
  std::set<std::string> servers = off.ombrexd_threads;
  servers.insert(on.ombrexd_threads.begin(), on.ombrexd_threads.end());
  const auto over_http = [&](const BenchService& bench, auto target) {
    return [&bench, measure, target] {
      return zv::bench::run_load({.port = bench.http->port(),
                                  .measure = measure,
                                  .headers = {{"X-Ombrex-Token", std::string(kToken)},
                                              {"X-Ombrex-Location", bench.ombrexd->url()}},
                                  .target = target});
    };
  };
  const auto get_one = [&scope](const std::vector<std::string>& ids) {
    return [&ids, &scope](std::size_t connection, std::size_t n) {
      const std::string& id = ids[(connection * 131 + n) % ids.size()];
      return fmt::format("/api/alerts/alerts/{}?{}", id, scope);
    };
  };
  const auto list = [&scope](std::size_t, std::size_t) {
    return fmt::format("/api/alerts/alerts?{}&limit=100", scope);
  };
  const zv::service::SessionProjectRequest caller{std::string(kToken),
                                                  zv::client::OmbrexScope(kUniverse, kLoadProject)};
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  std::atomic<std::size_t> next = 0;

  using Load = std::function<zv::bench::LoadResult()>;
  const std::vector<std::pair<std::string, Load>> loads = {
      {"auth round trip (GET api/config)",
       [&] {
         return zv::bench::run_load({.port = off.ombrexd->port(),
                                     .measure = measure,
                                     .target = [](std::size_t, std::size_t) {
                                       return fmt::format("/api/config?token={}", kToken);
                                     }});
       }},
      {"GET alerts/{id}, cache off", over_http(off, get_one(ids_off))},
      {"GET alerts/{id}, cache 5s", over_http(on, get_one(ids_on))},
      {fmt::format("GET alerts/{{id}}, handler alone, {} threads", cores),
       [&] {
         return run_calls(cores, measure, [&] {
           return answers_ok([&] {
             return alerts::api::alerts_endpoints::get_blocking(
                 off.store, ids_off[next++ % ids_off.size()], caller);
           });
         });
       }},
      {"GET alerts?limit=100, cache off", over_http(off, list)},
      {"GET alerts?limit=100, cache 5s", over_http(on, list)},
      {fmt::format("GET alerts?limit=100, handler alone, {} threads", cores),
       [&] {
         return run_calls(cores, measure, [&] {
           return answers_ok([&] {
             return alerts::api::alerts_endpoints::list_blocking(
                 off.store, {.page_token = std::nullopt, .limit = 100}, caller);
           });
         });
       }},
  };
  std::vector<Scenario> scenarios;
  for (const auto& [name, load] : loads) {
    if (scenarios.empty() || name.find(only) != std::string::npos) {
      scenarios.push_back(measure_load(name, servers, load));
    }
  }
  return scenarios;
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values.empty() ? 0 : values[values.size() / 2];
}

double quantile(std::vector<double> values, double q) {
  std::ranges::sort(values);
  return values.empty()
             ? 0
             : values[std::min(values.size() - 1, static_cast<std::size_t>(q * values.size()))];
}

// Times of the pages of one walk through the list, in milliseconds, the final empty page
// left out.
void print_paging(std::string_view how, const std::vector<double>& pages_ms) {
  const std::size_t edge = std::min<std::size_t>(10, pages_ms.size());
  const std::vector<double> first(pages_ms.begin(), pages_ms.begin() + edge);
  const std::vector<double> last(pages_ms.end() - edge, pages_ms.end());
  double total = 0;
  for (double ms : pages_ms) {
    total += ms;
  }
  fmt::print("{:<22} {:>6} {:>12.3f} {:>12.3f} {:>10.3f} {:>10.3f} {:>9.2f}\n", how,
             pages_ms.size(), median(first), median(last), median(pages_ms),
             quantile(pages_ms, 0.99), total / 1000);
}

std::vector<double> page_over_http(const BenchService& bench) {
  const auto client = or_stop(zv::client::HttpClient::create(), "HTTP client");
  const std::vector<std::pair<std::string, std::string>> credentials = {
      {"X-Ombrex-Token", std::string(kToken)}, {"X-Ombrex-Location", bench.ombrexd->url()}};
  std::vector<double> pages_ms;
  std::string token;
  // One untimed request first, so that the first page does not pay for opening connections.
  bool warmed_up = false;
  for (;;) {
    const std::string url = fmt::format(
        "http://127.0.0.1:{}/api/alerts/alerts?universe={}&project={}&limit=100{}",
        bench.http->port(), kUniverse, kBulkProject, token.empty() ? "" : "&page_token=" + token);
    const Clock::time_point start = Clock::now();
    const auto answer = or_stop(
        client->send({.method = zv::client::HttpMethod::Get, .url = url, .headers = credentials}),
        "page");
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const auto page = nlohmann::json::parse(answer.body);
    if (answer.status != 200 || page["values"].empty()) {
      if (answer.status != 200) {
        zv::fatal("paging failed: " + answer.body);
      }
      return pages_ms;
    }
    if (!warmed_up) {
      warmed_up = true;
      continue;
    }
    pages_ms.push_back(ms);
    token = page["next_page_token"].get<std::string>();
  }
}

std::vector<double> page_in_handler(const BenchService& bench) {
  namespace endpoints = alerts::api::alerts_endpoints;
  const zv::service::SessionProjectRequest caller{std::string(kToken),
                                                  zv::client::OmbrexScope(kUniverse, kBulkProject)};
  endpoints::ListQparams params{.page_token = std::nullopt, .limit = 100};
  std::vector<double> pages_ms;
  for (;;) {
    const Clock::time_point start = Clock::now();
    auto page = or_stop(endpoints::list_blocking(bench.store, params, caller), "page");
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (page.values.empty()) {
      return pages_ms;
    }
    pages_ms.push_back(ms);
    params.page_token = page.next_page_token;
  }
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 5;
  bool history_only = false;
  bool load_only = false;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--history-only") {
      history_only = true;
    } else if (arg == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else if (arg == "--load-only") {
      load_only = true;
    } else {
      std::fprintf(stderr, "usage: %s [--seconds N] [--only TEXT] [--load-only | --history-only]\n",
                   argv[0]);
      return 2;
    }
  }
  BenchService bench("0s");
  zv::log::set_filter(zv::log::Filter::at_level(zv::log::Level::Warn));
  if (history_only) {
    zv::bench::run_history_bench(bench.database(), bench.store);
    return 0;
  }
  const BenchService cached("5s");
  zv::log::set_filter(zv::log::Filter::at_level(zv::log::Level::Warn));

  fmt::print(
      "Writing {} alerts of project {} (twice: one store per service) and {} of project "
      "{} ...\n",
      kLoadAlerts, kLoadProject, kBulkAlerts, kBulkProject);
  std::fflush(stdout);
  const std::vector<std::string> ids =
      insert_alerts(bench.database(), kLoadProject, kLoadAlerts, true);
  const std::vector<std::string> cached_ids =
      insert_alerts(cached.database(), kLoadProject, kLoadAlerts, true);
  if (!load_only) {
    insert_alerts(bench.database(), kBulkProject, kBulkAlerts, false);
  }

  fmt::print(
      "Load, {} s per scenario after 1 s of warm-up, {} hardware threads; processor time "
      "per request of the service and of the query server\n",
      seconds, std::thread::hardware_concurrency());
  print_load(
      run_load_scenarios(bench, cached, ids, cached_ids, std::chrono::seconds(seconds), only));
  if (load_only) {
    return 0;
  }

  fmt::print("\nPaging through {} alerts of one project, 100 per page (times in ms)\n",
             kBulkAlerts);
  fmt::print("{:<22} {:>6} {:>12} {:>12} {:>10} {:>10} {:>9}\n", "", "pages", "first 10 p50",
             "last 10 p50", "all p50", "all p99", "total s");
  print_paging("over HTTP", page_over_http(bench));
  print_paging("handler alone", page_in_handler(bench));

  fmt::print("\n");
  zv::bench::run_history_bench(bench.database(), bench.store);
  return 0;
}
