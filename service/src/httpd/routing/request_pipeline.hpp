#pragma once

#include <memory>

#include "service/src/httpd/http_message.hpp"
#include "service/src/httpd/routing/cors.hpp"
#include "service/src/httpd/routing/router.hpp"
#include "service/src/service_init_options.hpp"

// Assembling the handler that the transports call.
namespace zv::service::httpd {

// The router (with its recovery) inside the CORS policy; what runs without request logging. A
// request whose body is over the limit is answered 400 "Body too large..." before routing.
RequestHandler routed_handler(std::shared_ptr<const Router> router, const Cors& cors);

// The complete handler: request logging outermost, then CORS, then the router.
RequestHandler request_pipeline(std::shared_ptr<const Router> router, const Cors& cors,
                                const HttpdOptions& log_options);

}  // namespace zv::service::httpd
