#pragma once

#include <functional>
#include <memory>

#include "service/src/httpd/http_message.hpp"
#include "service/src/httpd/routing/router.hpp"
#include "service/src/httpd/transport/http_server.hpp"
#include "service/src/service.hpp"
#include "utils/src/error.hpp"

// Serving a service: the framework's routes and the service's API under the descriptor's path
// prefix, wrapped in CORS and request logging, on the descriptor's address.
namespace zv::service {

// ApiRoutes: adds the service's own routes to the router, after the framework's.
using ApiRoutes = std::function<void(httpd::Router&)>;

// The framework's routes (status, the query servers' handshake "service", the cluster's node
// list and node configuration), then the service's, under the descriptor's resource prefix.
std::shared_ptr<httpd::Router> add_service_filters(const std::shared_ptr<ServiceCore>& service,
                                                   const ApiRoutes& api);

// The complete request handler (request log, CORS, routes): what the listener serves, and
// what tests drive without a socket.
httpd::RequestHandler launch_service_to_filters(const std::shared_ptr<ServiceCore>& service,
                                                const ApiRoutes& api);

// The framework's background threads: the session cache writer (when the service keeps a
// session cache file), the SIGHUP handler and, on a cluster node that does not coordinate, the
// coordinator scraping thread. An error when one of them cannot be created (the SIGHUP handler's
// failure stops the process).
Result<void> spawn_background_threads(const std::shared_ptr<ServiceCore>& service);
// Starts the configuration-object cache maintainer named by the start-up options and installs
// it in the service; a failure stops the process.
void spawn_mog_cache_maintainer(const std::shared_ptr<ServiceCore>& service);

// Starts the background threads and binds the listener (with TLS when "ssl" is configured),
// without serving yet.
Result<std::unique_ptr<httpd::HttpServer>> bind_service(const std::shared_ptr<ServiceCore>& service,
                                                        const ApiRoutes& api);

// bind_service, then serves until the listener fails; returns that failure.
Result<void> launch_service(const std::shared_ptr<ServiceCore>& service, const ApiRoutes& api);

}  // namespace zv::service
