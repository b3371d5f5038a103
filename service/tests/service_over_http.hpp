#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/src/launch_service.hpp"
#include "service/tests/httpd/transport/transport_test_support.hpp"
#include "service/tests/test_service.hpp"
#include "testsupport/src/curl_client.hpp"

namespace zv::service::service_testing {

// ServiceOverHttp: a test service answering on a loopback port through the complete request
// handler (request log, CORS, framework routes, then the test's own).
class ServiceOverHttp {
 public:
  // TestRoutes: adds a test's routes, given the service they serve.
  using TestRoutes = std::function<void(httpd::Router&, const std::shared_ptr<TestService>&)>;

  explicit ServiceOverHttp(ServiceInitOptions<TestConfig> options, const TestRoutes& routes = {});

  TestService& service() { return *service_; }
  std::uint16_t port() const { return server_->port(); }

  // The URL of `path` under the service's prefix ("service" is ".../api/svc/service").
  std::string url(std::string_view path) const;

  // Sends a request to `path` under the prefix; `query` without its "?".
  zv::testing::CurlResponse send(std::string method, std::string_view path,
                                 std::vector<std::string> headers = {},
                                 std::optional<std::string> body = std::nullopt,
                                 std::string_view query = "") const;

 private:
  std::shared_ptr<TestService> service_;
  std::unique_ptr<httpd::transport_testing::TestServer> server_;
};

}  // namespace zv::service::service_testing
