// The alerts API in one process with the substitute query server, which authenticates every
// request. Side by side, with 64 HTTP/1.1 connections: the authentication round trip alone
// (the query server's configuration call with the caller's token), GET alerts/{id}, and the
// first 100-item page of GET alerts; the goal is at least half the round trip's rate. Then the
// time per page while paging through 100 000 alerts of one project, over HTTP and in the
// handler alone; the goal is a flat line: the last page costs what the first does.
//
// Last, the history reads (bench/api/history_bench.hpp) over 1 000 000 evaluations.
//
//   zv_bench_api [--seconds N] [--history-only]
//     --seconds N      measuring time per load scenario, default 5
//     --history-only   only the history reads

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "alerts/src/api/alerts_endpoints.hpp"
#include "alerts/src/api/api_filter.hpp"
#include "alerts/src/server.hpp"
#include "alerts/src/store/alert.hpp"
#include "alerts/src/store/alert_trigger.hpp"
#include "alerts/src/store/project.hpp"
#include "alerts/src/store/sqlite/record_operations.hpp"
#include "alerts/src/store/sqlite/sqlite_rows.hpp"
#include "alerts/src/store/sqlite/sqlite_store.hpp"
#include "alerts/src/store/store_record.hpp"
#include "bench/api/history_bench.hpp"
#include "bench/api/load_generator.hpp"
#include "bench/support/or_stop.hpp"
#include "bench/support/service_options.hpp"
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

constexpr std::string_view kToken = "bench-token";
constexpr std::string_view kUniverse = "bench";
constexpr std::string_view kLoadProject = "crashes";  // 1 000 alerts
constexpr std::string_view kBulkProject = "bulk";     // 100 000 alerts
constexpr int kLoadAlerts = 1000;
constexpr int kBulkAlerts = 100000;

constexpr std::string_view kDescription = R"({
  "universes": [{"id": 1, "name": "bench", "projects": [
    {"pid": 1, "name": "crashes", "owner": 1}, {"pid": 2, "name": "bulk", "owner": 1}]}],
  "users": [{"id": 1, "name": "bench", "universe": "bench", "tokens": ["bench-token"],
             "access": {"bench": {"*": "admin"}}}],
  "data": {"rate": 0}
})";

using zv::bench::or_stop;

// BenchService: the query server and the service with its API, each on a loopback port.
struct BenchService {
  std::filesystem::path dir;
  std::unique_ptr<zv::fake_ombrexd::FakeServer> ombrexd;
  std::shared_ptr<alerts::AlertsService> service;
  std::shared_ptr<const zv::service::DatabasePool> pool;
  alerts::store::Store store{alerts::store::Store::Parts{}};
  std::unique_ptr<zv::service::httpd::HttpServer> http;
  std::thread serving;

  BenchService() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zv-bench-api-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    ::setenv("MIGRATIONS_PREFIX", ZV_SOURCE_DIR "/migrations", 1);
    ombrexd = or_stop(
        zv::fake_ombrexd::FakeServer::start(
            or_stop(zv::json::read_document(kDescription, zv::fake_ombrexd::Description::read),
                    "description"),
            {.trickle = false, .log_requests = false}),
        "query server");
    auto init = zv::bench::service_options(dir, R"({"locations_allowed": ["^127\\.0\\.0\\.1$"],
                                                     "logging": {"level": "warn"}})");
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

struct Scenario {
  std::string name;
  zv::bench::LoadResult result;
};

void print_load(const std::vector<Scenario>& scenarios) {
  const double baseline = scenarios.front().result.rate();
  fmt::print("{:<38} {:>10} {:>9} {:>9} {:>8} {:>8}\n", "64 connections, HTTP/1.1", "req/s",
             "p50 ms", "p99 ms", "x auth", "failed");
  for (const Scenario& s : scenarios) {
    fmt::print("{:<38} {:>10.0f} {:>9.2f} {:>9.2f} {:>8.2f} {:>8}\n", s.name, s.result.rate(),
               s.result.latency_ms(0.5), s.result.latency_ms(0.99),
               baseline > 0 ? s.result.rate() / baseline : 0.0, s.result.failed);
  }
}

std::vector<Scenario> run_load_scenarios(const BenchService& bench,
                                         const std::vector<std::string>& ids,
                                         std::chrono::milliseconds measure) {
  const std::string scope = fmt::format("universe={}&project={}", kUniverse, kLoadProject);
  const std::vector<std::pair<std::string, std::string>> credentials = {
      {"X-Ombrex-Token", std::string(kToken)}, {"X-Ombrex-Location", bench.ombrexd->url()}};
  std::vector<Scenario> scenarios;
  scenarios.push_back({"auth round trip (GET api/config)",
                       zv::bench::run_load({.port = bench.ombrexd->port(),
                                            .measure = measure,
                                            .target = [](std::size_t, std::size_t) {
                                              return fmt::format("/api/config?token={}", kToken);
                                            }})});
  scenarios.push_back(
      {"GET alerts/{id}",
       zv::bench::run_load({.port = bench.http->port(),
                            .measure = measure,
                            .headers = credentials,
                            .target = [&](std::size_t connection, std::size_t n) {
                              const std::string& id = ids[(connection * 131 + n) % ids.size()];
                              return fmt::format("/api/alerts/alerts/{}?{}", id, scope);
                            }})});
  scenarios.push_back({"GET alerts?limit=100 (100 items)",
                       zv::bench::run_load({.port = bench.http->port(),
                                            .measure = measure,
                                            .headers = credentials,
                                            .target = [&](std::size_t, std::size_t) {
                                              return fmt::format("/api/alerts/alerts?{}&limit=100",
                                                                 scope);
                                            }})});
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
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--history-only") {
      history_only = true;
    } else {
      std::fprintf(stderr, "usage: %s [--seconds N] [--history-only]\n", argv[0]);
      return 2;
    }
  }
  BenchService bench;
  zv::log::set_filter(zv::log::Filter::at_level(zv::log::Level::Warn));
  if (history_only) {
    zv::bench::run_history_bench(bench.database(), bench.store);
    return 0;
  }

  fmt::print("Writing {} alerts of project {} and {} of project {} ...\n", kLoadAlerts,
             kLoadProject, kBulkAlerts, kBulkProject);
  std::fflush(stdout);
  const std::vector<std::string> ids =
      insert_alerts(bench.database(), kLoadProject, kLoadAlerts, true);
  insert_alerts(bench.database(), kBulkProject, kBulkAlerts, false);

  fmt::print("Load, {} s per scenario after 1 s of warm-up, {} hardware threads\n", seconds,
             std::thread::hardware_concurrency());
  print_load(run_load_scenarios(bench, ids, std::chrono::seconds(seconds)));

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
