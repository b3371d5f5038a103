#pragma once

#include <memory>

#include "service/src/httpd/http_message.hpp"
#include "service/src/httpd/transport/http_server_options.hpp"
#include "service/src/httpd/transport/io_context_pool.hpp"

namespace zv::service::httpd {

// SessionContext: what every connection of one server shares: the request handler, the limits
// and the I/O contexts that responders post back to.
struct SessionContext {
  RequestHandler handler;
  HttpServerOptions options;
  // Responders lock this so that a response arriving after the server stopped can still be
  // posted, and its connection released, on a live context.
  std::weak_ptr<IoContextPool> io_contexts;
};

}  // namespace zv::service::httpd
