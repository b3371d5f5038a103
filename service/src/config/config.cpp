/*
 * Reads the framework's keys of a service's JSON configuration into Config, one small reader per
 * section. Each reader starts from its struct's defaults and replaces only the keys that are
 * present, and any reader's error aborts the whole read. After reading, validate checks the
 * cluster rules and finalize_config fills in a default SQLite database, which db() needs before it
 * is called. The debug functions render each section for the start-up log: strings are quoted as
 * JSON, tokens and the metrics secret are left out, and the database URL goes through
 * redact_database_url.
 */
#include "service/src/config/config.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "daemon/src/logger.hpp"
#include "service/src/database/database_url.hpp"
#include "service/src/errors.hpp"
#include "utils/src/debug_struct.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace zv::service {
namespace {

using json::Json;
using json::ObjectReader;
using json::ReadResult;
using utils::debug_optional;

// Used both to reject a nanos field of a full second or more and to bound secs so the final sum
// cannot overflow.
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

ReadResult<std::filesystem::path> read_path(const Json& value) {
  return std::filesystem::path(ZV_TRY(json::read_string(value)));
}

// Fails if the value is not an array or if any element is not a string.
ReadResult<std::vector<std::string>> read_strings(const Json& value) {
  return json::read_array(value, json::read_string);
}

// A span written as {"secs": n, "nanos": n} or [secs, nanos].
ReadResult<Duration> read_structured_duration(const Json& value) {
  // Accepts either form. For example, [5, 250000000] and {"secs": 5, "nanos": 250000000} both give
  // 5.25 seconds. An array of any other length fails, and an element's error is tagged with its
  // index.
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
  // For example, nanos of 1000000000 is refused here and is not carried over into secs.
  if (nanos >= kNanosPerSecond) {
    return std::unexpected(json::invalid_value(Json(nanos), "nanos below 1000000000"));
  }
  // Duration::max().count() / kNanosPerSecond is the largest whole number of seconds that fits;
  // one less leaves room for the up to 999,999,999 nanos added on the return line.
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
  // An absent key gives an empty header list.
  auto additional_cors_headers = ZV_TRY(object.get_or("additional_cors_headers", read_strings, {}));
  return HttpConfig{
      .additional_cors_headers = std::move(additional_cors_headers),
  };
}

ReadResult<daemon::LoggingConfig> read_logging(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct LoggingConfig"));
  daemon::LoggingConfig logging;
  // An absent level keeps the default of LoggingConfig.
  logging.level = ZV_TRY(object.get_or("level", json::read_string, logging.level));
  return logging;
}

// PostgreSQL is reached by "url"; every other client, the ones refused later included, names
// its SQLite "filename".
ReadResult<DatabaseConnection> read_database_connection(const Json& value, bool postgresql) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct DatabaseConnection"));
  DatabaseConnection connection;
  // For PostgreSQL, filename is optional and defaults to empty; for any other client, url is never
  // read.
  if (postgresql) {
    connection.url = ZV_TRY(object.required("url", json::read_string));
    connection.filename = ZV_TRY(object.get_or("filename", json::read_string, std::string()));
  } else {
    connection.filename = ZV_TRY(object.required("filename", json::read_string));
  }
  return connection;
}

ReadResult<Database> read_database(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct Database"));
  Database database;
  database.client = ZV_TRY(object.required("client", json::read_string));
  // client must be read before connection, because it decides which keys connection requires.
  const bool postgresql = database.is_postgresql();
  database.connection = ZV_TRY(object.required("connection", [&](const Json& connection) {
    return read_database_connection(connection, postgresql);
  }));
  return database;
}

ReadResult<MetricsConfig> read_metrics(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct MetricsConfig"));
  MetricsConfig metrics;
  // Each absent key keeps the MetricsConfig default; for example, a missing url stays
  // kDefaultMetricsUrl.
  metrics.enabled = ZV_TRY(object.get_or("enabled", json::read_bool, metrics.enabled));
  metrics.url = ZV_TRY(object.get_or("url", json::read_string, metrics.url));
  metrics.uuid = ZV_TRY(object.get_or("uuid", json::read_string, metrics.uuid));
  metrics.secret = ZV_TRY(object.get_or("secret", json::read_string, metrics.secret));
  return metrics;
}

ReadResult<MogCacheMaintainerConfig> read_mog_cache_maintainer(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct MogCacheMaintainerConfig"));
  MogCacheMaintainerConfig mog;
  // Absent keys keep the defaults of 8 parallel updates and a 60 s interval with 30 s jitter.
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
  // Pairs each key with the member it fills, so all five spans share one rule: an absent key keeps
  // the struct default, for example a missing scrape_interval stays 60 s.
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
  // Missing nodes give an empty list and a missing scraping section gives its defaults, but token
  // is required whenever coordination is present; validate rejects it if it is empty.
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
  // Unlike the other sections, both timeouts are required once shutdown_config appears.
  shutdown.timeout = ZV_TRY(object.required("timeout", utils::read_duration));
  shutdown.linger_timeout = ZV_TRY(object.required("linger_timeout", utils::read_duration));
  return shutdown;
}

// Dumping a JSON string adds the quotes and the escapes; for example, the text a"b becomes "a\"b".
std::string json_quoted(std::string_view text) {
  return Json(text).dump();
}

// The debug text of each section of Config, in the order of its fields. Tokens are redacted.
std::string debug_path(const std::filesystem::path& path) {
  return json_quoted(path.string());
}

std::string debug_ssl(const Ssl& ssl) {
  return utils::DebugStruct()
      .field("key", debug_path(ssl.key))
      .field("cert", debug_path(ssl.cert))
      .finish();
}

std::string debug_http(const HttpConfig& http) {
  // Header names are joined unquoted, for example [X-A, X-B].
  return utils::DebugStruct()
      .field("additional_cors_headers",
             fmt::format("[{}]", fmt::join(http.additional_cors_headers, ", ")))
      .finish();
}

std::string debug_database(const Database& database) {
  utils::DebugStruct debug;
  debug.field("client", json_quoted(database.client));
  // A PostgreSQL URL is shown only after redact_database_url; any other client shows its filename
  // instead.
  if (database.is_postgresql()) {
    debug.field("url", json_quoted(redact_database_url(database.connection.url)));
  } else {
    debug.field("filename", json_quoted(database.connection.filename));
  }
  return debug.finish();
}

// secret is never rendered.
std::string debug_metrics(const MetricsConfig& metrics) {
  return utils::DebugStruct()
      .field("enabled", metrics.enabled)
      .field("url", json_quoted(metrics.url))
      .field("uuid", json_quoted(metrics.uuid))
      .finish();
}

std::string debug_mog_cache_maintainer(const MogCacheMaintainerConfig& maintainer) {
  return utils::DebugStruct()
      .field("parallel_updates", maintainer.parallel_updates)
      .field("ombrexd_update_interval", utils::format_duration(maintainer.ombrexd_update_interval))
      .field("ombrexd_update_interval_jitter",
             utils::format_duration(maintainer.ombrexd_update_interval_jitter))
      .finish();
}

std::string debug_coordination(const CoordinationConfig& coordination) {
  // Each node is rendered by NodeConfig::debug, and the shared token always appears as <redacted>.
  std::vector<std::string> nodes;
  for (const NodeConfig& node : coordination.nodes) {
    nodes.push_back(node.debug());
  }
  return utils::DebugStruct()
      .field("nodes", fmt::format("[{}]", fmt::join(nodes, ", ")))
      .field("token", "<redacted>")
      .finish();
}

std::string debug_session_cache(const SessionCacheConfig& session_cache) {
  return utils::DebugStruct()
      .field("write_interval", utils::format_duration(session_cache.write_interval))
      .field("write_jitter", utils::format_duration(session_cache.write_jitter))
      .finish();
}

// The token is replaced by <redacted>, as it is for coordination.
std::string debug_zanvil(const ZanvilConfig& zanvil) {
  return utils::DebugStruct()
      .field("url", json_quoted(zanvil.url.str()))
      .field("token", "<redacted>")
      .finish();
}

std::string debug_shutdown(const daemon::ShutdownConfig& shutdown) {
  return utils::DebugStruct()
      .field("timeout", utils::format_duration(shutdown.timeout))
      .field("linger_timeout", utils::format_duration(shutdown.linger_timeout))
      .finish();
}

}  // namespace

// The doubled braces are fmt escapes. The result looks like NodeConfig { url: "...", role:
// "coordinator" }, with both values JSON-quoted.
std::string NodeConfig::debug() const {
  return fmt::format("NodeConfig {{ url: {}, role: {} }}", json_quoted(url.str()),
                     json_quoted(role));
}

// optional leaves a section as nullopt when its key is absent, while get_or keeps the default
// already in config; the first failing key returns its error and nothing is kept.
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
  // Unlike the other spans, which use utils::read_duration, this one takes the structured
  // {"secs","nanos"} or [secs, nanos] form; it defaults to 1200 s.
  config.universe_migration_timeout = ZV_TRY(object.get_or(
      "universe_migration_timeout", read_structured_duration, config.universe_migration_timeout));
  config.coordination = ZV_TRY(object.optional("coordination", read_coordination));
  config.session_cache =
      ZV_TRY(object.get_or("session_cache", read_session_cache, config.session_cache));
  config.zanvil = ZV_TRY(object.optional("zanvil", read_zanvil));
  // Absent means nullopt, so is_allowed_location then admits only the session cache's query
  // servers.
  config.locations_allowed = ZV_TRY(object.get_or("locations_allowed", utils::read_regexset, {}));
  config.location_header_validation = ZV_TRY(object.get_or(
      "location_header_validation", json::read_bool, config.location_header_validation));
  config.shutdown_config = ZV_TRY(object.optional("shutdown_config", read_shutdown_config));
  // The default is zero.
  config.auth_cache_ttl =
      ZV_TRY(object.get_or("auth_cache_ttl", utils::read_duration, config.auth_cache_ttl));
  return config;
}

Result<void> Config::validate() const {
  // Without a coordination section there are no cluster rules to check. Checks run in order, and
  // only the first failure is reported.
  if (!coordination) {
    return {};
  }
  if (coordination->token.empty()) {
    return fail(err_config_validation(
        "Service authentication token for coordination must not be the empty string"));
  }
  // Roles are compared as exact strings. For example, nodes with roles "coordinator" and "member"
  // count 1 and pass, an empty node list counts 0 and fails, and two coordinators fail.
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
  // Every node needs a host before duplicates are looked for, so a hostless node is reported even
  // when it is also duplicated.
  for (const NodeConfig& node : coordination->nodes) {
    if (!node.url.has_host()) {
      return fail(err_config_validation("Node doesn't have a hostname: " + node.debug()));
    }
  }
  // Duplicates are found by exact URL text, so two nodes whose str() values match are refused,
  // while URLs that differ in their text pass.
  std::set<std::string_view> urls;
  for (const NodeConfig& node : coordination->nodes) {
    if (!urls.insert(node.url.str()).second) {
      return fail(err_config_validation("Nodes array has a duplicated node"));
    }
  }
  return {};
}

// Calling this before finalize_config has run, with no database in the file, ends the process
// through fatal.
const Database& Config::db() const {
  if (!database) {
    fatal("database settings read before the configuration was finalized");
  }
  return *database;
}

void Config::init_logger() const {
  daemon::ensure_logger(logging);
}

// Fields follow Config's member order. locations_allowed shows only whether it is present, and
// durations go through format_duration.
std::string Config::debug() const {
  return utils::DebugStruct("Config")
      .field("data_root", debug_optional(data_root, debug_path))
      .field("etc_root", debug_optional(etc_root, debug_path))
      .field("ssl", debug_optional(ssl, debug_ssl))
      .field("http", debug_http(http))
      .field("logging", utils::DebugStruct().field("level", json_quoted(logging.level)).finish())
      .field("database", debug_optional(database, debug_database))
      .field("metrics", debug_metrics(metrics))
      .field("enable_ombrexd_ssl_verification", enable_ombrexd_ssl_verification)
      .field("mog_cache_maintainer", debug_mog_cache_maintainer(mog_cache_maintainer))
      .field("handle_universe_migration", handle_universe_migration)
      .field("universe_migration_timeout", utils::format_duration(universe_migration_timeout))
      .field("coordination", debug_optional(coordination, debug_coordination))
      .field("session_cache", debug_session_cache(session_cache))
      .field("zanvil", debug_optional(zanvil, debug_zanvil))
      .field("locations_allowed", locations_allowed ? "Some(RegexSet)" : "None")
      .field("location_header_validation", location_header_validation)
      .field("shutdown_config", debug_optional(shutdown_config, debug_shutdown))
      .field("auth_cache_ttl", utils::format_duration(auth_cache_ttl))
      .finish();
}

// A database named in the file always wins. Otherwise the default is sqlite3 at the data subpath
// name + ".db"; for example, name "svc" gives data_subpath("svc.db").
void finalize_config(Config& config, const Paths& paths, std::string_view name) {
  if (config.database) {
    return;
  }
  const auto filename = paths.data_subpath(std::string(name) + ".db");
  config.database = Database{.client = "sqlite3", .connection = {filename.string()}};
}

}  // namespace zv::service
