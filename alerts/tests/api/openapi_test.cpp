// The API description in docs/openapi.yaml against the routes the service serves: every path
// and method in one is in the other, the framework's routes included, so that the description
// cannot drift from the code.

#include <algorithm>
#include <array>
#include <cctype>
#include <set>
#include <string>
#include <utility>

#include "alerts/src/api/api_filter.hpp"
#include "alerts/tests/api/api_test_server.hpp"
#include "service/src/launch_service.hpp"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

namespace zanvil::alerts::api::test {
namespace {

using PathMethod = std::pair<std::string, std::string>;  // ("/alerts/{id}", "GET")

constexpr std::array<const char*, 8> kOperations = {"get",     "put",  "post",  "delete",
                                                    "options", "head", "patch", "trace"};

std::string upper(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// ServedRoutes: what the router answers: methods of the routes that take a fixed set, and the
// paths of the routes that take any method.
struct ServedRoutes {
  std::set<PathMethod> fixed;
  std::set<std::string> any_method;
};

ServedRoutes served_by(const zv::service::httpd::Router& router) {
  ServedRoutes served;
  for (const auto& route : router.routes()) {
    const std::string path = "/" + route->pattern.text();
    if (route->methods.is_any()) {
      served.any_method.insert(path);
      continue;
    }
    for (const std::string& method : route->methods.methods()) {
      served.fixed.emplace(path, method);
    }
  }
  return served;
}

TEST(OpenApi, DescribesExactlyThePathsAndMethodsTheServiceServes) {
  const YAML::Node document = YAML::LoadFile(std::string(ZV_SOURCE_DIR) + "/docs/openapi.yaml");
  ASSERT_EQ(document["openapi"].as<std::string>(), "3.1.0");

  ApiTestServer server;
  ASSERT_EQ(document["servers"][0]["url"].as<std::string>(),
            server.service().descriptor().resource());
  const auto router = zv::service::add_service_filters(
      server.shared_service(), build_api_filter(server.shared_service(), server.store()));
  const ServedRoutes served = served_by(*router);

  std::set<PathMethod> described;
  std::set<std::string> described_paths;
  for (const auto& path : document["paths"]) {
    const std::string name = path.first.as<std::string>();
    described_paths.insert(name);
    for (const char* operation : kOperations) {
      if (path.second[operation]) {
        described.emplace(name, upper(operation));
      }
    }
  }

  for (const PathMethod& route : served.fixed) {
    EXPECT_TRUE(described.contains(route))
        << route.second << " " << route.first << " is served but not described";
  }
  for (const std::string& path : served.any_method) {
    EXPECT_TRUE(described_paths.contains(path)) << path << " is served but not described";
  }
  for (const PathMethod& route : described) {
    EXPECT_TRUE(served.fixed.contains(route) || served.any_method.contains(route.first))
        << route.second << " " << route.first << " is described but not served";
  }
  // The framework's routes come first, then the API's: both are in the table compared above.
  EXPECT_TRUE(served.any_method.contains("/status"));
  EXPECT_TRUE(served.fixed.contains({"/alerts/{id}", "PUT"}));
}

}  // namespace
}  // namespace zanvil::alerts::api::test
