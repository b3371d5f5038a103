#pragma once

#include <optional>
#include <string>

#include "client/src/response.hpp"
#include "service/src/common_service_ops.hpp"
#include "service/src/httpd/routing/request_context.hpp"
#include "service/src/httpd/routing/route.hpp"
#include "utils/src/error.hpp"
#include "utils/src/json/json_reader.hpp"
#include "utils/src/url.hpp"

// The handshake through which a query server asks the service to log in to it, proving with
// an HMAC of its nonce that it shares the service descriptor's secret.
namespace zv::service {

// ServiceRequest: the body of a handshake. `url` is where the query server's users reach it
// (the console URL); `service_to_ombrexd_url`, when given, is where this service reaches it.
struct ServiceRequest {
  std::string action;
  std::string nonce;
  std::string hmac;
  utils::Url url;
  std::optional<utils::Url> service_to_ombrexd_url;

  static json::ReadResult<ServiceRequest> read(const json::Json& value);
};

// Checks the action and the HMAC, then logs in to the query server (when the service logs in
// automatically) and answers {"status": "ok"}. A bad action is an invalid argument, a bad HMAC
// or a failed login an access denial.
Result<client::NonContentServiceResponse> handle_sync(CommonServiceOps& service,
                                                      const ServiceRequest& request);

// The handshake route: reads the JSON body and runs handle_sync. It makes network calls, so
// it is routed to the blocking pool.
httpd::RouteResult handle(CommonServiceOps& service, httpd::RequestContext& context);

}  // namespace zv::service
