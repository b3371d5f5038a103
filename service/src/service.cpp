#include "service/src/service.hpp"

#include <system_error>

#include <fmt/format.h>

#include "daemon/src/signal_thread.hpp"
#include "utils/src/log.hpp"

namespace zv::service {
namespace {

constexpr std::string_view kTarget = "zv_service";

}  // namespace

std::string CommonInitOptions::debug() const {
  return fmt::format(
      "ServiceInitOptions {{ auto_login: {}, enable_session_cache: {}, enable_database: {}, "
      "httpd_options: {{ log_requests_ratelimit: {}, log_successful_requests: {} }}, "
      "testing_enable_universe_migration: {}, shutdown_config: {{ timeout: {}, "
      "linger_timeout: {} }} }}",
      auto_login, enable_session_cache, enable_database, httpd_options.log_requests_ratelimit,
      httpd_options.log_successful_requests, testing_enable_universe_migration,
      utils::format_duration(shutdown_config.timeout),
      utils::format_duration(shutdown_config.linger_timeout));
}

Result<void> ServiceCore::prepare(std::string_view name, const Config& config, const Paths& paths,
                                  const CommonInitOptions& init_opts, std::string_view config_debug,
                                  std::shared_ptr<daemon::ShutdownManager>& shutdown_manager) {
  daemon::ShutdownConfig shutdown_timing = init_opts.shutdown_config;
  if (config.shutdown_config) {
    shutdown_timing = shutdown_timing.merge(*config.shutdown_config);
  }
  shutdown_manager = std::make_shared<daemon::ShutdownManager>(shutdown_timing);
  daemon::spawn_signal_thread(shutdown_manager);

  config.init_logger();

  log::info(kTarget, "Starting {} service. options={}, config={}", name, init_opts.debug(),
            config_debug);
  log::info(kTarget, "Root directories are {}", paths.debug());
  std::error_code error;
  std::filesystem::create_directories(paths.data_root, error);
  if (error) {
    return fail(Error(error.message())
                    .context(fmt::format("creating the data root {}", paths.data_root.string())));
  }
  return {};
}

}  // namespace zv::service
