#include "service/src/httpd/routing/request_pipeline.hpp"

#include <utility>

#include "service/src/httpd/routing/json_body.hpp"
#include "service/src/httpd/routing/request_log.hpp"

namespace zv::service::httpd {

RequestHandler routed_handler(std::shared_ptr<const Router> router, const Cors& cors) {
  return cors.wrap([router = std::move(router)](HttpRequest request, Responder responder) {
    // Before any route, and so before any authentication: the body will not be read, and the
    // transport stops taking it once this answer is out.
    if (request.body_overflowed) {
      respond(responder, body_too_large_response());
      return;
    }
    router->handle(std::move(request), std::move(responder));
  });
}

RequestHandler request_pipeline(std::shared_ptr<const Router> router, const Cors& cors,
                                const HttpdOptions& log_options) {
  return RequestLog(log_options).wrap(routed_handler(std::move(router), cors));
}

}  // namespace zv::service::httpd
