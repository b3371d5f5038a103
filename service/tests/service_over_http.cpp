/*
 * Starts a test service and serves its full request handler from a loopback test server. The
 * service is created first because the route callback needs it, and the server then wraps the
 * handler that launch_service_to_filters builds. url and send turn a path under "/api/svc/" into a
 * request, and each send goes out on a fresh curl connection.
 */
#include "service/tests/service_over_http.hpp"

#include <utility>

namespace zv::service::service_testing {

// Start-up has to succeed here, since value() is taken on the result with no error path of its
// own.
ServiceOverHttp::ServiceOverHttp(ServiceInitOptions<TestConfig> options, const TestRoutes& routes)
    : service_(TestService::create("svc", 6456, std::move(options)).value()) {
  // With an empty TestRoutes the router gets only the framework routes. The lambda captures by
  // reference, and service_ is already set by the initializer list when it runs.
  const ApiRoutes api = [&](httpd::Router& router) {
    if (routes) {
      routes(router, service_);
    }
  };
  server_ = std::make_unique<httpd::transport_testing::TestServer>(
      launch_service_to_filters(service_, api));
}

std::string ServiceOverHttp::url(std::string_view path) const {
  return server_->url("/api/svc/" + std::string(path));
}

zv::testing::CurlResponse ServiceOverHttp::send(std::string method, std::string_view path,
                                                std::vector<std::string> headers,
                                                std::optional<std::string> body,
                                                std::string_view query) const {
  std::string target = url(path);
  // The query is appended after a "?", so path "status" with query "a=1" gives
  // ".../api/svc/status?a=1".
  if (!query.empty()) {
    target += "?" + std::string(query);
  }
  return zv::testing::curl({.url = std::move(target),
                            .method = std::move(method),
                            .body = std::move(body),
                            .headers = std::move(headers)});
}

}  // namespace zv::service::service_testing
