#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "client/src/middleware.hpp"
#include "daemon/src/shutdown_config.hpp"
#include "service/src/config/paths.hpp"
#include "service/src/descriptor/descriptor.hpp"
#include "service/src/httpd/routing/blocking_pool.hpp"
#include "service/src/mog_cache/mog_cache_maintainer_options.hpp"

namespace zv::service {

// HttpdOptions: how the HTTP server logs requests, and how many threads serve the routes that
// wait on the database or the query server.
struct HttpdOptions {
  std::uint64_t log_requests_ratelimit = 30;  // seconds between two request log lines
  bool log_successful_requests = true;
  std::size_t blocking_threads = httpd::BlockingPool::kDefaultThreads;
};

// CommonInitOptions: the start-up switches that do not depend on the configuration type.
struct CommonInitOptions {
  bool auto_login = false;
  bool enable_session_cache = false;
  bool enable_database = false;
  HttpdOptions httpd_options;
  bool testing_enable_universe_migration = true;
  // Present: keep local copies of the named configuration objects of every query server.
  std::optional<mog_cache::MogCacheMaintainerOptions> mog_cache_init_opts;
  daemon::ShutdownConfig shutdown_config;
  // Installed in every query-server client of the service.
  client::Middlewares ombrexd_client_middlewares;

  std::string debug() const;
};

// ServiceInitOptions: what the program chooses at start-up, as opposed to the configuration
// file: a ready configuration, descriptor and paths (tests pass them) and the switches above.
template <class C>
struct ServiceInitOptions {
  std::optional<C> cfg;
  std::optional<Descriptor> descriptor;
  std::optional<Paths> paths;
  CommonInitOptions common;
};

}  // namespace zv::service
