/*
 * Builds the surroundings of one benchmark: a temp directory, migration paths, a fake query
 * server, the alerts service with warn-level logging (and PostgreSQL settings when given), a store
 * on the service's database, and a login to the server. On destruction the service is released
 * first, then the query server is stopped and waited for, then the directory is removed.
 */
#include "bench/support/service_bed.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <utility>

#include "alerts/src/store/sqlite/sqlite_store.hpp"
#include "bench/support/or_stop.hpp"
#include "bench/support/service_options.hpp"
#include "bench/support/thread_cpu.hpp"
#include "client/src/ombrexd_session_cache.hpp"
#include "utils/src/error.hpp"
#include "utils/src/json/json_reader.hpp"
#include "utils/src/time_helpers.hpp"
#include "utils/src/url.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace zv::bench {

namespace {

namespace fs = std::filesystem;
using zanvil::alerts::AlertsService;

}  // namespace

// The directory name carries the bed's name and the pid, so concurrent beds and runs do not share
// files.
ServiceBed::ServiceBed(ServiceBedOptions options)
    : dir_(fs::temp_directory_path() / fmt::format("zv_bench_{}_{}", options.name, getpid())),
      postgresql_url_(std::move(options.postgresql_url)) {
  fs::create_directories(dir_);
  // The migration paths are set, overwriting earlier values, before the service is created, so it
  // finds the migrations in the source tree.
  setenv("MIGRATIONS_PREFIX", ZV_SOURCE_DIR "/migrations", 1);
  setenv("MIGRATIONS_PREFIX_POSTGRESQL", ZV_SOURCE_DIR "/migrations-postgresql", 1);
  start_server(options.description);
  // The hook runs after the query server is up but before the service exists.
  if (options.server_started) {
    options.server_started();
  }
  // Evaluations and delivery attempts each log a line at info level; the benchmarks measure
  // the work.
  nlohmann::json config = {{"logging", {{"level", "warn"}}}};
  if (postgresql_url_) {
    config["database"] = {{"client", "postgresql"}, {"connection", {{"url", *postgresql_url_}}}};
  }
  service_ = or_stop(
      AlertsService::create(std::string(zanvil::alerts::kServiceName), zanvil::alerts::kDefaultPort,
                            service_options(dir_, config.dump())),
      "service");
  if (postgresql_url_) {
    // PostgreSQL beds open the store through Store::open; SQLite beds keep their own pool, which
    // database() hands out.
    store_ =
        or_stop(zanvil::alerts::store::Store::open(service_->framework_config().db()), "store");
  } else {
    pool_ = std::make_shared<const zv::service::DatabasePool>(service_->framework_config().db());
    store_ = zanvil::alerts::store::sqlite::open_sqlite_store(pool_);
  }
  log_in(options.universes);
}

ServiceBed::~ServiceBed() {
  // The service goes first, so it no longer uses the query server when that stops.
  service_.reset();
  ombrexd_->stop();
  (void)ombrexd_->wait();
  fs::remove_all(dir_);
}

const zv::service::DatabasePool& ServiceBed::database() const {
  // pool_ is set only on SQLite, so a PostgreSQL bed stops here.
  if (!pool_) {
    zv::fatal("this benchmark's SQL runs on SQLite only");
  }
  return *pool_;
}

void ServiceBed::start_server(std::string_view description) {
  auto described = or_stop(
      zv::json::read_document(description, zv::fake_ombrexd::Description::read), "description");
  // The threads that appear while the server starts are its own.
  server_threads_ = threads_started_by([&] {
    ombrexd_ = or_stop(
        zv::fake_ombrexd::FakeServer::start(
            std::move(described), {.io_threads = 2, .trickle = false, .log_requests = false}),
        "query server");
  });
}

// What a login gives the service: a session at the query server for every universe.
void ServiceBed::log_in(const std::vector<std::string>& universes) {
  token_ = ombrexd_->state().sessions.open_service_session("alerts");
  const zv::utils::Url server = or_stop(zv::utils::Url::parse(ombrexd_->url()), "url");
  zv::client::OmbrexdSessionCache cache;
  const auto now = zv::utils::Clock::now();
  // One server entry under the service token; every universe points at the same server for both
  // its query and console urls.
  cache.ombrexds.insert_or_assign(
      server, zv::client::Ombrexd{.session_token = token_, .last_login_time = now});
  for (const std::string& universe : universes) {
    cache.universes.insert_or_assign(
        universe,
        zv::client::OmbrexdUniverse{
            .ombrexd = server, .console_url = server, .projects = {"p"}, .last_heartbeat = now});
  }
  // The service takes the whole cache in place of the sessions it had.
  service_->replace_session_cache(std::move(cache));
}

}  // namespace zv::bench
