// The service's side of request authentication, one call after the other on this thread,
// against the substitute query server in this process. For each step it prints the processor
// time of this thread per call (the query server's threads are not counted) and the wall time
// per call: fetching the configuration document (HTTP client and reader), the whole check with
// the authentication cache off and with it on, and the two readers of the configuration answer
// alone, on the answer the query server gives.
//
//   zv_bench_auth [--calls N] [--profile]
//     --calls N    calls per step, default 20000
//     --profile    only the check with the cache off, for a profiler such as
//                  valgrind --tool=callgrind
//                    --toggle-collect='zv::service::auth_against_project_blocking*'

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "alerts/src/server.hpp"
#include "bench/api/bench_query_server.hpp"
#include "bench/support/or_stop.hpp"
#include "bench/support/service_options.hpp"
#include "bench/support/thread_cpu.hpp"
#include "client/src/config_answer_reader.hpp"
#include "client/src/http_client.hpp"
#include "service/src/auth/auth_against_project.hpp"
#include "tools/fake_ombrexd/src/fake_server.hpp"
#include "utils/src/log.hpp"
#include "utils/src/url.hpp"

#include <fmt/format.h>

namespace {

namespace alerts = zanvil::alerts;
using zv::bench::or_stop;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kToken = zv::bench::kBenchToken;

// PerCall: this thread's processor time and the wall time of one call, in microseconds.
struct PerCall {
  double cpu_us = 0;
  double wall_us = 0;
};

PerCall time_calls(std::size_t calls, const std::function<void()>& call) {
  call();  // the first call opens the connection
  const double cpu_start = zv::bench::this_thread_seconds();
  const Clock::time_point wall_start = Clock::now();
  for (std::size_t i = 0; i < calls; ++i) {
    call();
  }
  const double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
  const double n = static_cast<double>(calls);
  return {.cpu_us = (zv::bench::this_thread_seconds() - cpu_start) * 1e6 / n,
          .wall_us = wall * 1e6 / n};
}

// BenchAuth: the query server and a service with the given configuration, in one process.
struct BenchAuth {
  std::filesystem::path dir;
  std::unique_ptr<zv::fake_ombrexd::FakeServer> ombrexd;
  std::shared_ptr<alerts::AlertsService> service;

  explicit BenchAuth(std::string_view config) {
    dir = zv::bench::make_bench_directory("auth");
    ombrexd = zv::bench::start_bench_query_server();
    service = or_stop(
        alerts::AlertsService::create("alerts", 6456, zv::bench::service_options(dir, config)),
        "service");
  }

  ~BenchAuth() {
    service.reset();
    ombrexd->stop();
    (void)ombrexd->wait();
    std::filesystem::remove_all(dir);
  }

  zv::service::OmbrexAuthParams params() const {
    return {.universe = "bench",
            .project = "crashes",
            .token = std::string(kToken),
            .location = ombrexd->url()};
  }

  void authenticate() const {
    if (!zv::service::auth_against_project_blocking(*service, params())) {
      zv::fatal("authentication failed");
    }
  }
};

void print_row(std::string_view what, const PerCall& per_call) {
  fmt::print("{:<44} {:>10.2f} {:>10.2f}\n", what, per_call.cpu_us, per_call.wall_us);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t calls = 20000;
  bool profile = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--calls" && i + 1 < argc) {
      calls = std::max(1L, std::atol(argv[++i]));
    } else if (arg == "--profile") {
      profile = true;
    } else {
      std::fprintf(stderr, "usage: %s [--calls N] [--profile]\n", argv[0]);
      return 2;
    }
  }
  const BenchAuth off(R"({"logging": {"level": "warn"}})");
  zv::log::set_filter(zv::log::Filter::at_level(zv::log::Level::Warn));
  if (profile) {
    time_calls(calls, [&] { off.authenticate(); });
    return 0;
  }

  const zv::utils::Url location = or_stop(zv::utils::Url::parse(off.ombrexd->url()), "url");
  const auto client = or_stop(
      off.service->ombrexd_http_client_cache().get_ombrexd_client("zv_service::login"), "client");
  const std::string answer =
      or_stop(zv::client::HttpClient::create(), "HTTP client")
          ->send({.method = zv::client::HttpMethod::Get,
                  .url = off.ombrexd->url() + "api/config?token=" + std::string(kToken)})
          ->body;

  fmt::print("{} calls per step, one after the other on one thread; microseconds per call\n",
             calls);
  fmt::print("{:<44} {:>10} {:>10}\n", "", "CPU us", "wall us");
  print_row("fetch the configuration document",
            time_calls(calls, [&] { (void)client->config(location, kToken); }));
  print_row("authenticate, cache off", time_calls(calls, [&] { off.authenticate(); }));
  {
    const BenchAuth on(R"({"logging": {"level": "warn"}, "auth_cache_ttl": "1h"})");
    print_row("authenticate, cache on (every call a hit)",
              time_calls(calls, [&] { on.authenticate(); }));
  }
  fmt::print("\nreading the answer ({} bytes)\n", answer.size());
  const std::size_t reads = calls * 10;
  print_row("full reader (nlohmann/json document)",
            time_calls(reads, [&] { (void)zv::client::read_config_answer_in_full(answer); }));
  print_row("fast reader (simdjson)",
            time_calls(reads, [&] { (void)zv::client::read_config_answer(answer); }));
  return 0;
}
