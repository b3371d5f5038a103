#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "daemon/src/shutdown_manager.hpp"
#include "service/src/config/config.hpp"
#include "service/src/config/config_loader.hpp"
#include "service/src/config/paths.hpp"
#include "service/src/service_init_options.hpp"
#include "utils/src/error.hpp"

namespace zv::service {

// ServiceCore: the part of the shared service object that does not depend on the service's
// configuration type; framework code works with it.
class ServiceCore {
 public:
  virtual ~ServiceCore() = default;
  ServiceCore(const ServiceCore&) = delete;
  ServiceCore& operator=(const ServiceCore&) = delete;

  const std::string& name() const { return name_; }
  const Paths& paths() const { return paths_; }
  const CommonInitOptions& init_opts() const { return init_opts_; }
  const std::shared_ptr<daemon::ShutdownManager>& shutdown_manager() const {
    return shutdown_manager_;
  }
  // The framework's keys of the configuration.
  virtual const Config& framework_config() const = 0;
  // The configured database file path.
  std::string get_db_url() const { return framework_config().db().connection.filename; }

 protected:
  // Start-up after the configuration has been read and validated: shutdown manager and its
  // signal thread, logger, data root.
  static Result<void> prepare(std::string_view name, const Config& config, const Paths& paths,
                              const CommonInitOptions& init_opts, std::string_view config_debug,
                              std::shared_ptr<daemon::ShutdownManager>& shutdown_manager);

  ServiceCore(std::string name, Paths paths, CommonInitOptions init_opts,
              std::shared_ptr<daemon::ShutdownManager> shutdown_manager)
      : name_(std::move(name)),
        paths_(std::move(paths)),
        init_opts_(std::move(init_opts)),
        shutdown_manager_(std::move(shutdown_manager)) {}

 private:
  std::string name_;
  Paths paths_;
  CommonInitOptions init_opts_;
  std::shared_ptr<daemon::ShutdownManager> shutdown_manager_;
};

// ServiceConfigRecord: a service configuration that carries the framework's keys.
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
    (void)default_port;
    C config = init_opts.cfg ? std::move(*init_opts.cfg) : ZV_TRY(open<C>(name));
    Paths paths = init_opts.paths ? std::move(*init_opts.paths)
                                  : Paths::from_config(config.service_config, name);
    finalize_config(config.service_config, paths, name);
    ZV_TRY(config.service_config.validate());
    std::shared_ptr<daemon::ShutdownManager> shutdown_manager;
    ZV_TRY(prepare(name, config.service_config, paths, init_opts.common, config.debug(),
                   shutdown_manager));
    return std::shared_ptr<Service>(new Service(std::move(name), std::move(config),
                                                std::move(paths), std::move(init_opts.common),
                                                std::move(shutdown_manager)));
  }

  const C& config() const { return config_; }
  const Config& framework_config() const override { return config_.service_config; }

 private:
  Service(std::string name, C config, Paths paths, CommonInitOptions init_opts,
          std::shared_ptr<daemon::ShutdownManager> shutdown_manager)
      : ServiceCore(std::move(name), std::move(paths), std::move(init_opts),
                    std::move(shutdown_manager)),
        config_(std::move(config)) {}

  C config_;
};

}  // namespace zv::service
