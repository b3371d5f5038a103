#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "client/src/client_cache.hpp"
#include "client/src/ombrexd_client.hpp"
#include "client/src/ombrexd_session_cache.hpp"
#include "daemon/src/shutdown_manager.hpp"
#include "service/src/common_service_ops.hpp"
#include "service/src/config/config.hpp"
#include "service/src/config/config_loader.hpp"
#include "service/src/config/paths.hpp"
#include "service/src/coordination/cluster.hpp"
#include "service/src/descriptor/descriptor.hpp"
#include "service/src/login/available_universes.hpp"
#include "service/src/login/shared_session_cache.hpp"
#include "service/src/mog_cache/cache_user_interface.hpp"
#include "service/src/mog_cache/mog_cache_maintainer.hpp"
#include "service/src/service_init_options.hpp"
#include "service/src/universe_credentials.hpp"
#include "utils/src/error.hpp"
#include "utils/src/url.hpp"

namespace zv::service {

// ServiceCore: the part of the shared service object that does not depend on the service's
// configuration type; framework code works with it.
class ServiceCore : public CommonServiceOps, public mog_cache::CacheUserInterface {
 public:
  ServiceCore(const ServiceCore&) = delete;
  ServiceCore& operator=(const ServiceCore&) = delete;

  const std::string& name() const { return name_; }
  const Paths& paths() const { return paths_; }
  const Descriptor& descriptor() const { return descriptor_; }
  const CommonInitOptions& init_opts() const { return init_opts_; }
  const std::optional<std::filesystem::path>& session_cache_path() const {
    return session_cache_path_;
  }
  const std::shared_ptr<daemon::ShutdownManager>& shutdown_manager() const {
    return shutdown_manager_;
  }
  // The framework's keys of the configuration.
  virtual const Config& framework_config() const = 0;
  // The configured database file path.
  std::string get_db_url() const { return framework_config().db().connection.filename; }

  bool validate_hmac(std::string_view nonce, std::string_view hmac) const override {
    return descriptor_.valid_hmac(nonce, hmac);
  }
  bool auto_login() const override { return init_opts_.auto_login; }
  // Logs in at utils::current_time(), the clock that ZANVIL_SERVICE_TESTING lets tests set.
  Result<void> perform_login(const utils::Url& url, const utils::Url& console_url) override;
  Result<client::ConfigData> fetch_ombrexd_config(const utils::Url& url,
                                                  std::string_view token) const override;
  std::optional<std::string> get_cluster_token() const override;
  bool is_cluster_coordinator() const override;
  // Absent unless the configuration-object cache maintainer runs.
  std::optional<MogMaintainerSnapshot> prepare_mog_maintainer_snapshot() const override;
  std::shared_ptr<ClusterSynchronizer> get_cluster_synchronizer() const override;
  NodeList get_all_nodes() const override;
  client::OmbrexdSessionCache clone_session_cache() const override {
    return session_cache_.clone();
  }
  bool is_allowed_location(const utils::Url& location) const override;
  AuthCache* auth_cache() const override { return auth_cache_.get(); }

  // One query-server client per caller tag.
  const client::Cache& ombrexd_http_client_cache() const { return *ombrexd_http_client_cache_; }
  // The query-server client of `tag`.
  Result<std::shared_ptr<client::OmbrexdApiClient>> get_ombrexd_client(
      std::string_view tag) const override {
    return ombrexd_http_client_cache_->get_ombrexd_client(tag);
  }

  // The logins to query servers and the universes they serve.
  SharedSessionCache& session_cache() { return session_cache_; }
  const SharedSessionCache& session_cache() const { return session_cache_; }
  // The name the service's own code uses for clone_session_cache.
  client::OmbrexdSessionCache get_session_cache() const override { return clone_session_cache(); }
  void replace_session_cache(client::OmbrexdSessionCache cache) {
    session_cache_.replace(std::move(cache));
  }
  // The query server, console and session token of `universe`, when the service has them.
  std::optional<UniverseCredentials> universe_credentials(std::string_view universe) const;
  // The universes a login confirmed within "universe_migration_timeout" before `now` (by
  // default the service's clock, utils::current_time).
  UniverseMap get_available_universes() const override;
  UniverseMap get_available_universes(utils::Clock::time_point now) const;
  // Saves the session cache to `session_cache_path` (nothing without one).
  Result<void> update_session_cache_file() const;

  // The current cluster view; null when the service is not clustered.
  std::shared_ptr<Cluster> cluster() const { return cluster_.load(); }
  // Replaces the cluster view; readers holding the old one keep it until they drop it.
  void install_cluster(std::shared_ptr<Cluster> cluster) { cluster_.store(std::move(cluster)); }
  // The configuration-object cache maintainer; null unless it was started.
  std::shared_ptr<mog_cache::MogCacheMaintainer> mog_cache_maintainer() const {
    return mog_cache_maintainer_.load();
  }
  void install_mog_cache_maintainer(std::shared_ptr<mog_cache::MogCacheMaintainer> maintainer) {
    mog_cache_maintainer_.store(std::move(maintainer));
  }

  // The coordinator's entry; absent when not clustered.
  std::optional<RegisteredNode> get_coordinator_node() const;

  // Reads the configuration file again for a reload; the service's own record type is only
  // known to Service<C>. A missing file is an error here.
  virtual Result<Config> reload_framework_config() const = 0;

 protected:
  // Everything start-up prepares before the shared object exists.
  struct Parts {
    std::string name;
    Descriptor descriptor;
    std::optional<std::filesystem::path> session_cache_path;
    Paths paths;
    CommonInitOptions init_opts;
    std::unique_ptr<client::Cache> ombrexd_http_client_cache;
    std::shared_ptr<daemon::ShutdownManager> shutdown_manager;
    client::OmbrexdSessionCache session_cache;
    std::unique_ptr<AuthCache> auth_cache;  // null when the cache is off
  };

  // The steps after the configuration has been read and validated and before the shared object
  // is assembled: shutdown manager and signal thread, logger, metrics registration,
  // descriptor, start-up log line, data root, query-server client cache, session cache, the
  // authentication cache; and the error table of the client's kinds.
  static Result<Parts> prepare(std::string name, std::uint16_t default_port, const Config& config,
                               Paths paths, CommonInitOptions init_opts,
                               std::optional<Descriptor> descriptor, std::string_view config_debug);

  // The steps that follow assembly: database preparation, the metrics thread and the cluster
  // view (a view that cannot be built stops the process).
  Result<void> start_components();

  explicit ServiceCore(Parts parts)
      : name_(std::move(parts.name)),
        descriptor_(std::move(parts.descriptor)),
        session_cache_path_(std::move(parts.session_cache_path)),
        paths_(std::move(parts.paths)),
        init_opts_(std::move(parts.init_opts)),
        ombrexd_http_client_cache_(std::move(parts.ombrexd_http_client_cache)),
        shutdown_manager_(std::move(parts.shutdown_manager)),
        session_cache_(std::move(parts.session_cache)),
        auth_cache_(std::move(parts.auth_cache)) {}

 private:
  // Posts a crash report of every fatal error, after the standard report.
  void register_crash_reports(const ZanvilConfig& zanvil) const;
  // Builds the cluster view from the "coordination" section and installs it.
  void bootstrap_cluster();

  std::string name_;
  Descriptor descriptor_;
  std::optional<std::filesystem::path> session_cache_path_;
  Paths paths_;
  CommonInitOptions init_opts_;
  std::unique_ptr<const client::Cache> ombrexd_http_client_cache_;
  std::shared_ptr<daemon::ShutdownManager> shutdown_manager_;
  SharedSessionCache session_cache_;
  std::unique_ptr<AuthCache> auth_cache_;
  std::atomic<std::shared_ptr<mog_cache::MogCacheMaintainer>> mog_cache_maintainer_;
  std::atomic<std::shared_ptr<Cluster>> cluster_;
};

// ServiceConfigRecord: a service configuration that carries the framework's keys; a
// `Result<void> validate() const` of its own, when it has one, runs with the framework's.
template <class C>
concept ServiceConfigRecord = ServiceConfig<C> && requires(C c, const C& cc) {
  { c.service_config } -> std::convertible_to<Config&>;
  { cc.debug() } -> std::convertible_to<std::string>;
};

// Service: the one shared service object: the configuration of type C and everything the
// framework set up for it. Built once at start-up and shared by all threads.
template <ServiceConfigRecord C>
class Service final : public ServiceCore {
 public:
  static Result<std::shared_ptr<Service>> create(std::string name, std::uint16_t default_port,
                                                 ServiceInitOptions<C> init_opts) {
    C config = init_opts.cfg ? std::move(*init_opts.cfg) : ZV_TRY(open<C>(name));
    Paths paths = init_opts.paths ? std::move(*init_opts.paths)
                                  : Paths::from_config(config.service_config, name);
    finalize_config(config.service_config, paths, name);
    ZV_TRY(config.service_config.validate());
    // The service's own sections are checked before anything is written or started.
    if constexpr (requires(const C& c) { c.validate(); }) {
      ZV_TRY(config.validate());
    }
    Parts parts = ZV_TRY(prepare(std::move(name), default_port, config.service_config,
                                 std::move(paths), std::move(init_opts.common),
                                 std::move(init_opts.descriptor), config.debug()));
    std::shared_ptr<Service> service(new Service(std::move(parts), std::move(config)));
    ZV_TRY(service->start_components());
    return service;
  }

  const C& config() const { return config_; }
  const Config& framework_config() const override { return config_.service_config; }

  Result<Config> reload_framework_config() const override {
    return ZV_TRY(load<C>(name())).service_config;
  }

 private:
  Service(Parts parts, C config) : ServiceCore(std::move(parts)), config_(std::move(config)) {}

  C config_;
};

}  // namespace zv::service
