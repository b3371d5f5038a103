/*
 * Start-up and runtime plumbing of ServiceCore. prepare runs before the shared object exists and
 * returns Parts, which the constructor moves into fields. start_components then runs against
 * framework_config() and handles the database, the metrics thread, crash reports and the cluster
 * view, in that order. The query methods read the session cache through its read callback, or load
 * the atomic cluster view or maintainer once per call. When the service is not clustered or has no
 * maintainer, they fall back to an empty or absent value.
 */
#include "service/src/service.hpp"

#include <system_error>

#include "circonus/src/metrics_thread.hpp"
#include "circonus/src/register_all_metrics.hpp"
#include "daemon/src/signal_thread.hpp"
#include "service/src/auth/location_validation.hpp"
#include "service/src/httpd/routing/convert_error.hpp"
#include "service/src/login/login_client.hpp"
#include "service/src/login/perform_login.hpp"
#include "service/src/service_error_table.hpp"
#include "utils/src/error_kinds.hpp"
#include "utils/src/log.hpp"
#include "utils/src/thread_guard.hpp"
#include "utils/src/time_helpers.hpp"
#include "zanvilio/src/error_handler.hpp"

#include <fmt/format.h>

namespace zv::service {
namespace {

constexpr std::string_view kTarget = "zv_service";

std::shared_ptr<daemon::ShutdownManager> start_shutdown_manager(const Config& config,
                                                                const CommonInitOptions& opts) {
  // Timings from the configuration file are merged onto the init options' defaults; without a
  // configuration section the defaults are used as they are.
  daemon::ShutdownConfig timing = opts.shutdown_config;
  if (config.shutdown_config) {
    timing = timing.merge(*config.shutdown_config);
  }
  auto manager = std::make_shared<daemon::ShutdownManager>(timing);
  // The manager and its signal thread come first in start-up, so they exist before any later step
  // can fail.
  daemon::spawn_signal_thread(manager);
  return manager;
}

// The descriptor published for the query servers; a new one is written when none can be
// loaded.
Result<Descriptor> load_or_generate_descriptor(const std::string& name,
                                               std::uint16_t default_port) {
  // A descriptor that loads is used as it is; only a failed load leads to generation, and the
  // load's own error is not passed on.
  if (auto loaded = Descriptor::load(name)) {
    return loaded;
  }
  log::info(kTarget, "Generating default service descriptor. name={}, port={}", name, default_port);
  auto generated = Descriptor::generate(name, default_port);
  if (!generated) {
    // The generation error gets two contexts, so the failure carries the NotFoundError kind for
    // "service" as well as the generation message.
    return fail(std::move(generated.error())
                    .context("generating descriptor")
                    .context(utils::NotFoundError{"service"}));
  }
  return generated;
}

Result<void> ensure_directory(const std::filesystem::path& directory) {
  std::error_code error;
  // The error_code overload reports failure instead of throwing, and a directory that already
  // exists is not an error.
  std::filesystem::create_directories(directory, error);
  if (error) {
    return fail(Error(error.message())
                    .context(utils::InitializationError{"mkdir -p " + directory.string()}));
  }
  return {};
}

// The database may live outside the data root; its directory must exist before the file is
// opened, and a bare file name would put it wherever the process happens to run.
Result<void> create_database_directory(const std::filesystem::path& db_path) {
  const auto directory = db_path.parent_path();
  // For "app.db" parent_path() is empty and start-up fails; for "/var/lib/x/app.db" it is
  // "/var/lib/x", which is then created.
  if (directory.empty()) {
    return fail(utils::InitializationError{"db parent dir"});
  }
  return ensure_directory(directory);
}

// The authentication cache, when "auth_cache_ttl" asks for one.
std::unique_ptr<AuthCache> make_auth_cache(utils::Duration ttl) {
  // A zero or negative ttl turns the cache off, and auth_cache() then returns null.
  if (ttl <= utils::Duration::zero()) {
    return nullptr;
  }
  log::info(kTarget,
            "Request authentications are reused for up to {} (auth_cache_ttl): a token the query "
            "server revokes stays usable here that long",
            utils::format_duration(ttl));
  return std::make_unique<AuthCache>(AuthCache::Options{.ttl = ttl});
}

}  // namespace

// Lists the middlewares only by count, and prints mog_cache_init_opts as Some(...) or None.
std::string CommonInitOptions::debug() const {
  return fmt::format(
      "ServiceInitOptions {{ auto_login: {}, enable_session_cache: {}, enable_database: {}, "
      "httpd_options: {{ log_requests_ratelimit: {}, log_successful_requests: {}, "
      "blocking_threads: {} }}, "
      "testing_enable_universe_migration: {}, mog_cache_init_opts: {}, shutdown_config: {{ "
      "timeout: {}, linger_timeout: {} }}, ombrexd_client_middlewares: [{} middlewares] }}",
      auto_login, enable_session_cache, enable_database, httpd_options.log_requests_ratelimit,
      httpd_options.log_successful_requests, httpd_options.blocking_threads,
      testing_enable_universe_migration,
      mog_cache_init_opts
          ? fmt::format("Some(MogCacheMaintainerOptions {{ cache_tokens: {}, "
                        "cache_deduplication: {} }})",
                        mog_cache_init_opts->cache_tokens, mog_cache_init_opts->cache_deduplication)
          : std::string("None"),
      utils::format_duration(shutdown_config.timeout),
      utils::format_duration(shutdown_config.linger_timeout), ombrexd_client_middlewares.size());
}

Result<ServiceCore::Parts> ServiceCore::prepare(std::string name, std::uint16_t default_port,
                                                const Config& config, Paths paths,
                                                CommonInitOptions init_opts,
                                                std::optional<Descriptor> descriptor,
                                                std::string_view config_debug) {
  // Before the first thread: whatever reaches std::terminate from now on is reported as fatal.
  utils::install_terminate_handler();
  Parts parts;
  // Shutdown handling is set up before the logger is configured.
  parts.shutdown_manager = start_shutdown_manager(config, init_opts);
  config.init_logger();
  circonus::register_all_metrics();
  // A descriptor passed in by the caller takes precedence. Otherwise a failure to load or generate
  // one ends prepare before the data root is created.
  parts.descriptor =
      descriptor ? std::move(*descriptor) : ZV_TRY(load_or_generate_descriptor(name, default_port));
  log::info(kTarget, "Starting {} service at {}:{}. options={}, descriptor={}, config={}", name,
            parts.descriptor.host(), parts.descriptor.port(), init_opts.debug(),
            parts.descriptor.debug(), config_debug);
  log::info(kTarget, "Root directories are {}", paths.debug());
  ZV_TRY(ensure_directory(paths.data_root));
  // Without enable_session_cache the path stays empty: the load below still receives the empty
  // optional, and update_session_cache_file writes nothing.
  if (init_opts.enable_session_cache) {
    parts.session_cache_path = paths.data_subpath("session-cache.json");
  }
  parts.ombrexd_http_client_cache = std::make_unique<client::Cache>(
      init_opts.ombrexd_client_middlewares,
      client::CacheConfig{
          .enable_ssl_verification = config.enable_ombrexd_ssl_verification,
          // Every thread of the request pool may authenticate a request at the same time.
          .max_idle_handles = init_opts.httpd_options.blocking_threads,
      });
  parts.session_cache = client::OmbrexdSessionCache::load(parts.session_cache_path);
  parts.auth_cache = make_auth_cache(config.auth_cache_ttl);
  // Maps client request failures and authentication errors to HTTP replies; see
  // service_error_table.
  httpd::install_error_classifiers(service_error_table());
  // These moves come last, after every use of name, paths and init_opts above.
  parts.name = std::move(name);
  parts.paths = std::move(paths);
  parts.init_opts = std::move(init_opts);
  return parts;
}

Result<void> ServiceCore::perform_login(const utils::Url& url, const utils::Url& console_url) {
  return service::perform_login(*this, url, console_url, utils::current_time());
}

Result<client::ConfigData> ServiceCore::fetch_ombrexd_config(const utils::Url& url,
                                                             std::string_view token) const {
  return service::fetch_ombrexd_config(*ombrexd_http_client_cache_, url, token);
}

bool ServiceCore::is_allowed_location(const utils::Url& location) const {
  return service::is_allowed_location(framework_config(), session_cache_, location);
}

std::optional<UniverseCredentials> ServiceCore::universe_credentials(
    std::string_view universe) const {
  // The lookup runs inside the read callback, and only its result leaves it.
  return session_cache_.read([&](const client::OmbrexdSessionCache& cache) {
    return find_universe_credentials(cache, universe);
  });
}

UniverseMap ServiceCore::get_available_universes() const {
  return get_available_universes(utils::current_time());
}

UniverseMap ServiceCore::get_available_universes(utils::Clock::time_point now) const {
  // The universe map is copied out of the cache first, so the filtering by migration timeout
  // happens outside the read.
  UniverseMap universes =
      session_cache_.read([](const client::OmbrexdSessionCache& cache) { return cache.universes; });
  return available_universes(std::move(universes), now,
                             framework_config().universe_migration_timeout);
}

Result<void> ServiceCore::update_session_cache_file() const {
  // With no path the session cache lives only in memory, and saving is a successful no-op.
  if (!session_cache_path_) {
    return {};
  }
  // Written from a copy, so that the lock is not held while the disk works.
  return session_cache_.clone().write_to(*session_cache_path_);
}

std::optional<std::string> ServiceCore::get_cluster_token() const {
  // The view is loaded once and reused, so a concurrent install_cluster cannot mix two views in
  // one answer.
  const auto view = cluster();
  return view ? std::optional(view->token()) : std::nullopt;
}

bool ServiceCore::is_cluster_coordinator() const {
  const auto view = cluster();
  // When the host has no role, the empty optional compares unequal to kCoordinatorRole and the
  // node is not the coordinator.
  return view && view->role_of(descriptor_.host()) == kCoordinatorRole;
}

std::optional<MogMaintainerSnapshot> ServiceCore::prepare_mog_maintainer_snapshot() const {
  const auto maintainer = mog_cache_maintainer();
  return maintainer ? std::optional(maintainer->prepare_snapshot()) : std::nullopt;
}

std::shared_ptr<ClusterSynchronizer> ServiceCore::get_cluster_synchronizer() const {
  const auto view = cluster();
  return view ? view->cluster_synchronizer() : nullptr;
}

NodeList ServiceCore::get_all_nodes() const {
  // One shared empty list, so callers outside a cluster get a non-null NodeList without an
  // allocation per call.
  static const NodeList kNoNodes = std::make_shared<const std::vector<RegisteredNode>>();
  const auto view = cluster();
  return view ? view->all_nodes() : kNoNodes;
}

std::optional<RegisteredNode> ServiceCore::get_coordinator_node() const {
  const auto view = cluster();
  return view ? view->coordinator() : std::nullopt;
}

void ServiceCore::bootstrap_cluster() {
  // from_config yields an error, a null view or a view. Only an error is fatal; a null view leaves
  // cluster() null.
  auto view = Cluster::from_config(framework_config().coordination, descriptor_.host());
  if (!view) {
    fatal("Bootstrapping cluster got error: " + view.error().message());
  }
  if (*view) {
    log::info(kTarget, "Cluster bootstrapping complete. coordinator={} our_host={} our_role={}",
              (*view)->coordinator_hostname(), descriptor_.host(),
              (*view)->role_of(descriptor_.host()).value_or(""));
    install_cluster(std::move(*view));
  }
}

void ServiceCore::register_crash_reports(const ZanvilConfig& zanvil) const {
  // The report path is appended to the URL, so a trailing "/" would double it.
  std::string url = zanvil.url.str();
  while (url.ends_with('/')) {
    url.pop_back();
  }
  // Each report is tagged with the service name under "application".
  zanvilio::register_error_handler(std::move(url), zanvil.token, {{"application", name_}});
  log::info(kTarget, "Registered panic handler configured to {}", zanvil.url.str());
}

Result<void> ServiceCore::start_components() {
  const Config& config = framework_config();
  if (init_opts_.enable_database) {
    if (!config.db().is_postgresql()) {  // a server database has no directory of ours
      // The path is the configured file name; a bare name with no directory part fails here.
      ZV_TRY(create_database_directory(get_db_url()));
    }
    ZV_TRY(config.db().init(paths_));
  }
  if (config.metrics.enabled) {
    auto started = circonus::spawn_metrics_thread(config.metrics.url, config.metrics.uuid,
                                                  config.metrics.secret);
    // A metrics thread that cannot start ends start_components before crash reports and the
    // cluster view are set up.
    if (!started) {
      log::error(kTarget, "Unable to start metrics thread: {}", started.error().debug());
      return started;
    }
  } else {
    log::info(kTarget, "Circonus metrics disabled");
  }
  if (config.zanvil) {
    register_crash_reports(*config.zanvil);
  }
  // Runs last; a cluster view that cannot be built calls fatal instead of returning an error.
  bootstrap_cluster();
  return {};
}

}  // namespace zv::service
