#pragma once

#include <memory>
#include <string_view>

#include "service/src/httpd/http_message.hpp"
#include "service/src/service_init_options.hpp"
#include "utils/src/rate_limited_logging.hpp"

namespace zv::service::httpd {

// RequestLog: counts every finished request by its status and logs "<METHOD> <path> <status>"
// under the target "http_routing": failures at warn, successes at info when enabled. One rate
// limiter, shared by all requests through this log, lets at most one line per period through.
class RequestLog {
 public:
  explicit RequestLog(HttpdOptions options);

  // `inner` with every response counted and logged.
  RequestHandler wrap(RequestHandler inner) const;

  // Counts and logs one finished request.
  void record(std::string_view method, std::string_view path, unsigned status) const;

 private:
  HttpdOptions options_;
  std::shared_ptr<utils::RateLimiter> limiter_;
};

}  // namespace zv::service::httpd
