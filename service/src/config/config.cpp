#include "service/src/config/config.hpp"

#include <algorithm>
#include <set>

#include "daemon/src/logger.hpp"
#include "service/src/errors.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace zv::service {
namespace {

using json::Json;
using json::ObjectReader;
using json::ReadResult;

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

ReadResult<std::filesystem::path> read_path(const Json& value) {
  return std::filesystem::path(ZV_TRY(json::read_string(value)));
}

ReadResult<std::vector<std::string>> read_strings(const Json& value) {
  return json::read_array(value, json::read_string);
}

// A span written as {"secs": n, "nanos": n} or [secs, nanos].
ReadResult<Duration> read_structured_duration(const Json& value) {
  constexpr std::string_view kExpected = "struct Duration";
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;
  if (value.is_array()) {
    const auto& elements = value.get_ref<const Json::array_t&>();
    if (elements.size() != 2) {
      return std::unexpected(json::invalid_length(elements.size(), kExpected));
    }
    auto read_secs = json::read_u64(elements[0]);
    if (!read_secs) {
      return std::unexpected(std::move(read_secs).error().within_index(0));
    }
    auto read_nanos = json::read_u32(elements[1]);
    if (!read_nanos) {
      return std::unexpected(std::move(read_nanos).error().within_index(1));
    }
    secs = *read_secs;
    nanos = *read_nanos;
  } else {
    const auto object = ZV_TRY(ObjectReader::of(value, kExpected));
    secs = ZV_TRY(object.required("secs", json::read_u64));
    nanos = ZV_TRY(object.required("nanos", json::read_u32));
  }
  if (nanos >= kNanosPerSecond) {
    return std::unexpected(json::invalid_value(Json(nanos), "nanos below 1000000000"));
  }
  if (secs > static_cast<std::uint64_t>(Duration::max().count() / kNanosPerSecond) - 1) {
    return std::unexpected(json::invalid_value(Json(secs), "a representable number of seconds"));
  }
  return std::chrono::seconds(secs) + Duration(nanos);
}

ReadResult<Ssl> read_ssl(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct Ssl"));
  auto key = ZV_TRY(object.required("key", read_path));
  auto cert = ZV_TRY(object.required("cert", read_path));
  return Ssl{
      .key = std::move(key),
      .cert = std::move(cert),
  };
}

ReadResult<HttpConfig> read_http(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct HttpConfig"));
  auto additional_cors_headers = ZV_TRY(object.get_or("additional_cors_headers", read_strings, {}));
  return HttpConfig{
      .additional_cors_headers = std::move(additional_cors_headers),
  };
}

ReadResult<daemon::LoggingConfig> read_logging(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct LoggingConfig"));
  daemon::LoggingConfig logging;
  logging.level = ZV_TRY(object.get_or("level", json::read_string, logging.level));
  return logging;
}

ReadResult<DatabaseConnection> read_database_connection(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct DatabaseConnection"));
  auto filename = ZV_TRY(object.required("filename", json::read_string));
  return DatabaseConnection{.filename = std::move(filename)};
}

ReadResult<Database> read_database(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct Database"));
  Database database;
  database.client = ZV_TRY(object.required("client", json::read_string));
  database.connection = ZV_TRY(object.required("connection", read_database_connection));
  return database;
}

ReadResult<MetricsConfig> read_metrics(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct MetricsConfig"));
  MetricsConfig metrics;
  metrics.enabled = ZV_TRY(object.get_or("enabled", json::read_bool, metrics.enabled));
  metrics.url = ZV_TRY(object.get_or("url", json::read_string, metrics.url));
  metrics.uuid = ZV_TRY(object.get_or("uuid", json::read_string, metrics.uuid));
  metrics.secret = ZV_TRY(object.get_or("secret", json::read_string, metrics.secret));
  return metrics;
}

ReadResult<MogCacheMaintainerConfig> read_mog_cache_maintainer(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct MogCacheMaintainerConfig"));
  MogCacheMaintainerConfig mog;
  mog.parallel_updates =
      ZV_TRY(object.get_or("parallel_updates", json::read_usize, mog.parallel_updates));
  mog.ombrexd_update_interval = ZV_TRY(
      object.get_or("ombrexd_update_interval", utils::read_duration, mog.ombrexd_update_interval));
  mog.ombrexd_update_interval_jitter = ZV_TRY(object.get_or(
      "ombrexd_update_interval_jitter", utils::read_duration, mog.ombrexd_update_interval_jitter));
  return mog;
}

ReadResult<NodeConfig> read_node(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct NodeConfig"));
  auto url = ZV_TRY(object.required("url", utils::read_url));
  auto role = ZV_TRY(object.required("role", json::read_string));
  return NodeConfig{
      .url = std::move(url),
      .role = std::move(role),
  };
}

ReadResult<CoordinatorScrapingThreadConfig> read_scraping(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct CoordinatorScrapingThreadConfig"));
  CoordinatorScrapingThreadConfig scraping;
  for (auto [key, field] : {
           std::pair{"initial_sleep", &scraping.initial_sleep},
           std::pair{"initial_sleep_jitter", &scraping.initial_sleep_jitter},
           std::pair{"scrape_interval", &scraping.scrape_interval},
           std::pair{"scrape_interval_jitter", &scraping.scrape_interval_jitter},
           std::pair{"coordinator_timeout", &scraping.coordinator_timeout},
       }) {
    *field = ZV_TRY(object.get_or(key, utils::read_duration, *field));
  }
  return scraping;
}

ReadResult<CoordinationConfig> read_coordination(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct CoordinationConfig"));
  auto nodes = ZV_TRY(
      object.get_or("nodes", [](const Json& v) { return json::read_array(v, read_node); }, {}));
  auto token = ZV_TRY(object.required("token", json::read_string));
  auto scraping = ZV_TRY(object.get_or("coordinator_scraping_thread", read_scraping, {}));
  return CoordinationConfig{
      .nodes = std::move(nodes),
      .token = std::move(token),
      .coordinator_scraping_thread = scraping,
  };
}

ReadResult<SessionCacheConfig> read_session_cache(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct SessionCacheConfig"));
  SessionCacheConfig session_cache;
  session_cache.write_interval =
      ZV_TRY(object.get_or("write_interval", utils::read_duration, session_cache.write_interval));
  session_cache.write_jitter =
      ZV_TRY(object.get_or("write_jitter", utils::read_duration, session_cache.write_jitter));
  return session_cache;
}

ReadResult<ZanvilConfig> read_zanvil(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct ZanvilConfig"));
  auto url = ZV_TRY(object.required("url", utils::read_url));
  auto token = ZV_TRY(object.required("token", json::read_string));
  return ZanvilConfig{
      .url = std::move(url),
      .token = std::move(token),
  };
}

ReadResult<daemon::ShutdownConfig> read_shutdown_config(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct ShutdownConfig"));
  daemon::ShutdownConfig shutdown;
  shutdown.timeout = ZV_TRY(object.required("timeout", utils::read_duration));
  shutdown.linger_timeout = ZV_TRY(object.required("linger_timeout", utils::read_duration));
  return shutdown;
}

template <class T>
std::string debug_optional(const std::optional<T>& value, auto&& render) {
  return value ? fmt::format("Some({})", render(*value)) : "None";
}

std::string json_quoted(std::string_view text) {
  return Json(text).dump();
}

}  // namespace

std::string NodeConfig::debug() const {
  return fmt::format("NodeConfig {{ url: {}, role: {} }}", json_quoted(url.str()),
                     json_quoted(role));
}

json::ReadResult<Config> Config::read(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct Config"));
  Config config;
  config.data_root = ZV_TRY(object.optional("data_root", read_path));
  config.etc_root = ZV_TRY(object.optional("etc_root", read_path));
  config.ssl = ZV_TRY(object.optional("ssl", read_ssl));
  config.http = ZV_TRY(object.get_or("http", read_http, config.http));
  config.logging = ZV_TRY(object.get_or("logging", read_logging, config.logging));
  config.database = ZV_TRY(object.optional("database", read_database));
  config.metrics = ZV_TRY(object.get_or("metrics", read_metrics, config.metrics));
  config.enable_ombrexd_ssl_verification = ZV_TRY(object.get_or(
      "enable_ombrexd_ssl_verification", json::read_bool, config.enable_ombrexd_ssl_verification));
  config.mog_cache_maintainer = ZV_TRY(object.get_or(
      "mog_cache_maintainer", read_mog_cache_maintainer, config.mog_cache_maintainer));
  config.handle_universe_migration = ZV_TRY(object.get_or(
      "handle_universe_migration", json::read_bool, config.handle_universe_migration));
  config.universe_migration_timeout = ZV_TRY(object.get_or(
      "universe_migration_timeout", read_structured_duration, config.universe_migration_timeout));
  config.coordination = ZV_TRY(object.optional("coordination", read_coordination));
  config.session_cache =
      ZV_TRY(object.get_or("session_cache", read_session_cache, config.session_cache));
  config.zanvil = ZV_TRY(object.optional("zanvil", read_zanvil));
  config.locations_allowed = ZV_TRY(object.get_or("locations_allowed", utils::read_regexset, {}));
  config.location_header_validation = ZV_TRY(object.get_or(
      "location_header_validation", json::read_bool, config.location_header_validation));
  config.shutdown_config = ZV_TRY(object.optional("shutdown_config", read_shutdown_config));
  return config;
}

Result<void> Config::validate() const {
  if (!coordination) {
    return {};
  }
  if (coordination->token.empty()) {
    return fail(err_config_validation(
        "Service authentication token for coordination must not be the empty string"));
  }
  const auto coordinators = std::ranges::count_if(
      coordination->nodes, [](const NodeConfig& node) { return node.role == kCoordinatorRole; });
  if (coordinators == 0) {
    return fail(err_config_validation(
        fmt::format("This service is configured to be a cluster, but no node with role {} is "
                    "present",
                    kCoordinatorRole)));
  }
  if (coordinators > 1) {
    return fail(err_config_validation(
        "This service is configured to be in a cluster with more than one coordinator"));
  }
  for (const NodeConfig& node : coordination->nodes) {
    if (!node.url.has_host()) {
      return fail(err_config_validation("Node doesn't have a hostname: " + node.debug()));
    }
  }
  std::set<std::string_view> urls;
  for (const NodeConfig& node : coordination->nodes) {
    if (!urls.insert(node.url.str()).second) {
      return fail(err_config_validation("Nodes array has a duplicated node"));
    }
  }
  return {};
}

const Database& Config::db() const {
  if (!database) {
    fatal("database settings read before the configuration was finalized");
  }
  return *database;
}

void Config::init_logger() const {
  daemon::ensure_logger(logging);
}

std::string Config::debug() const {
  const auto render_path = [](const std::filesystem::path& p) { return json_quoted(p.string()); };
  const auto render_duration = [](Duration d) { return utils::format_duration(d); };
  std::string nodes;
  if (coordination) {
    for (const NodeConfig& node : coordination->nodes) {
      nodes += (nodes.empty() ? "" : ", ") + node.debug();
    }
  }
  return fmt::format(
      "Config {{ data_root: {}, etc_root: {}, ssl: {}, http: {{ additional_cors_headers: [{}] }}, "
      "logging: {{ level: {} }}, database: {}, metrics: {{ enabled: {}, url: {}, uuid: {} }}, "
      "enable_ombrexd_ssl_verification: {}, mog_cache_maintainer: {{ parallel_updates: {}, "
      "ombrexd_update_interval: {}, ombrexd_update_interval_jitter: {} }}, "
      "handle_universe_migration: {}, universe_migration_timeout: {}, coordination: {}, "
      "session_cache: {{ write_interval: {}, write_jitter: {} }}, zanvil: {}, "
      "locations_allowed: {}, location_header_validation: {}, shutdown_config: {} }}",
      debug_optional(data_root, render_path), debug_optional(etc_root, render_path),
      debug_optional(ssl,
                     [&](const Ssl& s) {
                       return fmt::format("{{ key: {}, cert: {} }}", render_path(s.key),
                                          render_path(s.cert));
                     }),
      fmt::join(http.additional_cors_headers, ", "), json_quoted(logging.level),
      debug_optional(database,
                     [](const Database& d) {
                       return fmt::format("{{ client: {}, filename: {} }}", json_quoted(d.client),
                                          json_quoted(d.connection.filename));
                     }),
      metrics.enabled, json_quoted(metrics.url), json_quoted(metrics.uuid),
      enable_ombrexd_ssl_verification, mog_cache_maintainer.parallel_updates,
      render_duration(mog_cache_maintainer.ombrexd_update_interval),
      render_duration(mog_cache_maintainer.ombrexd_update_interval_jitter),
      handle_universe_migration, render_duration(universe_migration_timeout),
      debug_optional(coordination,
                     [&](const CoordinationConfig&) {
                       return fmt::format("{{ nodes: [{}], token: <redacted> }}", nodes);
                     }),
      render_duration(session_cache.write_interval), render_duration(session_cache.write_jitter),
      debug_optional(zanvil,
                     [](const ZanvilConfig& z) {
                       return fmt::format("{{ url: {}, token: <redacted> }}",
                                          json_quoted(z.url.str()));
                     }),
      locations_allowed ? "Some(RegexSet)" : "None", location_header_validation,
      debug_optional(shutdown_config, [&](const daemon::ShutdownConfig& s) {
        return fmt::format("{{ timeout: {}, linger_timeout: {} }}", render_duration(s.timeout),
                           render_duration(s.linger_timeout));
      }));
}

void finalize_config(Config& config, const Paths& paths, std::string_view name) {
  if (config.database) {
    return;
  }
  const auto filename = paths.data_subpath(std::string(name) + ".db");
  config.database = Database{.client = "sqlite3", .connection = {filename.string()}};
}

}  // namespace zv::service
