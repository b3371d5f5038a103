#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/src/logging_config.hpp"
#include "daemon/src/shutdown_config.hpp"
#include "service/src/config/paths.hpp"
#include "service/src/database/database.hpp"
#include "utils/src/error.hpp"
#include "utils/src/json/json_reader.hpp"
#include "utils/src/regexset.hpp"
#include "utils/src/time_helpers.hpp"
#include "utils/src/url.hpp"

// The framework's keys of a service configuration file. A service's own sections stand beside
// them at the top level of the same JSON object.
namespace zv::service {

using utils::Duration;

// Ssl: the PEM files of the HTTP server's TLS identity.
struct Ssl {
  std::filesystem::path key;
  std::filesystem::path cert;
};

// HttpConfig: HTTP server options.
struct HttpConfig {
  std::vector<std::string> additional_cors_headers;
};

inline constexpr std::string_view kDefaultMetricsUrl = "https://api.circonus.com/module/httptrap/";

// MetricsConfig: where and whether the counters are sent.
struct MetricsConfig {
  bool enabled = false;
  std::string url{kDefaultMetricsUrl};
  std::string uuid;
  std::string secret;
};

// MogCacheMaintainerConfig: pacing of the configuration-object cache upkeep.
struct MogCacheMaintainerConfig {
  std::size_t parallel_updates = 8;
  Duration ombrexd_update_interval = std::chrono::seconds(60);
  Duration ombrexd_update_interval_jitter = std::chrono::seconds(30);
};

// NodeConfig: one member of a cluster.
struct NodeConfig {
  utils::Url url;
  std::string role;
  std::string debug() const;
};

// CoordinatorScrapingThreadConfig: pacing of a member's polls of the coordinator.
struct CoordinatorScrapingThreadConfig {
  Duration initial_sleep = std::chrono::seconds(30);
  Duration initial_sleep_jitter = std::chrono::seconds(1);
  Duration scrape_interval = std::chrono::seconds(60);
  Duration scrape_interval_jitter = std::chrono::seconds(10);
  Duration coordinator_timeout = std::chrono::seconds(30);
};

// CoordinationConfig: cluster membership.
struct CoordinationConfig {
  std::vector<NodeConfig> nodes;
  std::string token;
  CoordinatorScrapingThreadConfig coordinator_scraping_thread;
};

// SessionCacheConfig: pacing of the session cache writer.
struct SessionCacheConfig {
  Duration write_interval = std::chrono::seconds(60);
  Duration write_jitter = std::chrono::seconds(10);
};

// ZanvilConfig: where the service reports its own fatal errors.
struct ZanvilConfig {
  utils::Url url;
  std::string token;
};

inline constexpr std::string_view kCoordinatorRole = "coordinator";

// Config: every framework key, each with its default when absent.
struct Config {
  std::optional<std::filesystem::path> data_root;
  std::optional<std::filesystem::path> etc_root;
  std::optional<Ssl> ssl;
  HttpConfig http;
  daemon::LoggingConfig logging;
  std::optional<Database> database;
  MetricsConfig metrics;
  bool enable_ombrexd_ssl_verification = true;
  MogCacheMaintainerConfig mog_cache_maintainer;
  bool handle_universe_migration = true;
  Duration universe_migration_timeout = std::chrono::seconds(1200);
  std::optional<CoordinationConfig> coordination;
  SessionCacheConfig session_cache;
  std::optional<ZanvilConfig> zanvil;
  std::optional<utils::RegexSet> locations_allowed;
  bool location_header_validation = true;
  std::optional<daemon::ShutdownConfig> shutdown_config;
  // How long a successful request authentication may be reused without asking the query
  // server again; zero asks for every request.
  Duration auth_cache_ttl{};

  // Reads the framework keys of the top-level object; other keys are ignored.
  static json::ReadResult<Config> read(const json::Json& value);

  // Checks what reading cannot: the cluster's token, coordinator and node URLs.
  Result<void> validate() const;

  // The database settings; present once finalize_config has run.
  const Database& db() const;

  // Installs the process logger for the "logging" section unless one is installed.
  void init_logger() const;

  // A readable rendering for the start-up log; secrets are left out.
  std::string debug() const;
};

// Fills in the default database (<data_root>/<name>.db) when the file names none.
void finalize_config(Config& config, const Paths& paths, std::string_view name);

}  // namespace zv::service
