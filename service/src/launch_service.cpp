/*
 * Assembles the service's HTTP server. A router gets the framework routes and then the service's
 * API, and the router is wrapped into the request pipeline with the CORS policy and the httpd
 * options. The listener options take their address from the descriptor, their body limit from the
 * JSON reader and TLS from the ssl configuration. bind_service spawns the background threads
 * before it builds the handler and options, so a TLS or bind failure is reported after those
 * threads are running. launch_service only chains bind_service and run.
 */
#include "service/src/launch_service.hpp"

#include "circonus/src/prometheus_text.hpp"
#include "service/src/api/list_nodes.hpp"
#include "service/src/api/node_config_sync.hpp"
#include "service/src/api/ombrexd_handshake.hpp"
#include "service/src/coordination/coordinator_scraping_thread.hpp"
#include "service/src/httpd/routing/blocking_pool.hpp"
#include "service/src/httpd/routing/cors.hpp"
#include "service/src/httpd/routing/json_body.hpp"
#include "service/src/httpd/routing/request_pipeline.hpp"
#include "service/src/httpd/transport/tls_settings.hpp"
#include "service/src/login/session_cache_writer.hpp"
#include "service/src/signal_handler.hpp"
#include "utils/src/log.hpp"

namespace zv::service {
namespace {

constexpr std::string_view kTarget = "zv_service::launch_service";

// Answers any method with a fixed empty HTML page.
httpd::RouteResult status_page(httpd::RequestContext&) {
  return httpd::HttpResponse::with_body(200, "text/html; charset=utf-8", "<html></html>");
}

// The counters for monitoring scrapers; counters only, nothing of any tenant.
httpd::RouteResult metrics_page(httpd::RequestContext&) {
  return httpd::HttpResponse::with_body(200, "text/plain; version=0.0.4; charset=utf-8",
                                        circonus::prometheus_text_of_registry());
}

// The extra allowed headers come from the framework's http configuration.
httpd::Cors cors_policy(const ServiceCore& service) {
  return httpd::Cors::from_config(service.framework_config().http.additional_cors_headers);
}

Result<httpd::HttpServerOptions> server_options(const ServiceCore& service) {
  httpd::HttpServerOptions options;
  options.host = service.descriptor().host();
  options.port = service.descriptor().port();
  // The transport refuses what the JSON reader would refuse, before the body is sent.
  options.body_limit = httpd::kMaxJsonBodyBytes;
  if (const auto& ssl = service.framework_config().ssl) {
    // A certificate or key that fails to load makes server_options fail, so bind_service returns
    // that error and never binds.
    options.tls = ZV_TRY(httpd::TlsSettings::from_files(ssl->cert, ssl->key));
  }
  return options;
}

}  // namespace

std::shared_ptr<httpd::Router> add_service_filters(const std::shared_ptr<ServiceCore>& service,
                                                   const ApiRoutes& api) {
  // The router serves under the descriptor's resource prefix. Its BlockingPool is sized by
  // blocking_threads from the start-up httpd options.
  auto router = std::make_shared<httpd::Router>(
      service->descriptor().resource(),
      std::make_shared<httpd::BlockingPool>(service->init_opts().httpd_options.blocking_threads));
  router->route(httpd::MethodSet::any(), "status", httpd::Execution::Inline, status_page);
  router->route({"GET"}, "metrics", httpd::Execution::Inline, metrics_page);
  // The lambdas capture the shared pointer, so the service lives at least as long as the router.
  router->route(httpd::MethodSet::any(), "service", httpd::Execution::Blocking,
                [service](httpd::RequestContext& context) { return handle(*service, context); });
  router->route(
      {"GET"}, "cluster/list_nodes", httpd::Execution::Inline,
      [service](httpd::RequestContext& context) { return handle_list_nodes(*service, context); });
  router->route({"GET"}, "cluster/coordinator/node_config_sync", httpd::Execution::Blocking,
                [service](httpd::RequestContext& context) {
                  return handle_node_config_sync(*service, context);
                });
  // The service's routes are added after every framework route.
  api(*router);
  return router;
}

httpd::RequestHandler launch_service_to_filters(const std::shared_ptr<ServiceCore>& service,
                                                const ApiRoutes& api) {
  return httpd::request_pipeline(add_service_filters(service, api), cors_policy(*service),
                                 service->init_opts().httpd_options);
}

void spawn_mog_cache_maintainer(const std::shared_ptr<ServiceCore>& service) {
  auto maintainer = mog_cache::spawn_maintainer_thread(
      service->paths().data_subpath("mog_cache"), service->framework_config().mog_cache_maintainer,
      *service->init_opts().mog_cache_init_opts, service);
  // The failure is logged with its debug text before fatal stops the process.
  if (!maintainer) {
    log::error(kTarget, "{}", maintainer.error().debug());
    fatal("Unable to spawn MOG maintainer thread");
  }
  service->install_mog_cache_maintainer(std::move(*maintainer));
}

Result<void> spawn_background_threads(const std::shared_ptr<ServiceCore>& service) {
  // The session cache writer is started only when a session cache path is configured, and the
  // maintainer only when its start-up options are present.
  if (service->session_cache_path()) {
    ZV_TRY(spawn_session_cache_writer_thread(service));
  }
  if (service->init_opts().mog_cache_init_opts) {
    spawn_mog_cache_maintainer(service);
  }
  spawn_sighup_thread(service);
  // Coordination threads start last, and their result is this function's result.
  return spawn_coordination_threads(service);
}

Result<std::unique_ptr<httpd::HttpServer>> bind_service(const std::shared_ptr<ServiceCore>& service,
                                                        const ApiRoutes& api) {
  ZV_TRY(spawn_background_threads(service));
  httpd::RequestHandler handler = launch_service_to_filters(service, api);
  httpd::HttpServerOptions options = ZV_TRY(server_options(*service));
  return httpd::HttpServer::bind(std::move(options), std::move(handler));
}

Result<void> launch_service(const std::shared_ptr<ServiceCore>& service, const ApiRoutes& api) {
  auto server = ZV_TRY(bind_service(service, api));
  // run is reached only once binding succeeded.
  return server->run();
}

}  // namespace zv::service
