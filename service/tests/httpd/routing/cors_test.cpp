/*
 * Tests the CORS wrapper that sits in front of a request handler. A preflight, meaning a request
 * with an Origin and an Access-Control-Request-Method header, is answered by the wrapper itself:
 * 200 with the allow headers, or 403 with a plain-text reason. Other requests reach the inner
 * handler, and their responses gain Access-Control-Allow-Origin only when the request carried an
 * Origin. The fixture records every request that gets through, so an empty record proves the
 * wrapper answered on its own. The config tests check the header-name rule for extra allowed
 * headers, and check that a bad list read through from_config ends the process.
 */
#include "service/src/httpd/routing/cors.hpp"

#include <optional>
#include <string>
#include <vector>

#include "service/tests/httpd/httpd_test_helpers.hpp"

#include <gtest/gtest.h>

namespace zv::service::httpd {
namespace {

using testing::call;
using testing::make_request;

// CorsTest wraps a handler that records what reached it and answers 200 "inner".
class CorsTest : public ::testing::Test {
 protected:
  // Builds a fresh wrapper on each call, so tests that use different extra header lists share
  // nothing. EXPECT_TRUE only records a failure and does not leave the helper.
  RequestHandler wrapped(std::vector<std::string> extra = {}) {
    auto cors = Cors::create(extra);
    EXPECT_TRUE(cors.has_value());
    // The inner handler captures this, so the handler returned here must not outlive the fixture.
    return cors->wrap([this](HttpRequest request, Responder responder) {
      seen_.push_back(request);
      responder(HttpResponse::with_body(200, "text/plain", "inner"));
    });
  }

  static HttpRequest preflight(std::string method, std::string headers) {
    HeaderList list = {{"Origin", "https://console.example.com"},
                       {"Access-Control-Request-Method", std::move(method)}};
    // An empty string leaves the Access-Control-Request-Headers header out entirely rather than
    // sending it empty.
    if (!headers.empty()) {
      list.emplace_back("Access-Control-Request-Headers", std::move(headers));
    }
    return make_request("OPTIONS", "/api/alerts/alerts", std::move(list));
  }

  std::vector<HttpRequest> seen_;
};

TEST_F(CorsTest, AllowedPreflightsAreAnsweredWithThePolicy) {
  const RequestHandler handler = wrapped();
  // The requested lists differ in case, spacing and order, yet the answer is always the same fixed
  // allow list. The reply does not echo the requested names, and matching ignores case.
  for (const char* headers : {"", "content-type", "Content-Type, x-ombrex-token",
                              "X-OMBREX-LOCATION,content-disposition"}) {
    const HttpResponse response = call(handler, preflight("PUT", headers));
    EXPECT_EQ(response.status, 200u) << headers;
    EXPECT_EQ(response.header("Access-Control-Allow-Origin"), "https://console.example.com");
    EXPECT_EQ(response.header("Access-Control-Allow-Methods"),
              "GET, HEAD, POST, PUT, PATCH, DELETE");
    EXPECT_EQ(response.header("Access-Control-Allow-Headers"),
              "content-type, content-disposition, X-Ombrex-Location, X-Ombrex-Token");
    EXPECT_EQ(response.header("Vary"), "origin");
  }
  EXPECT_TRUE(seen_.empty());
}

TEST_F(CorsTest, DisallowedMethodsAndHeadersAreForbidden) {
  const RequestHandler handler = wrapped();
  // Method matching is exact: lower-case "get" is refused, and OPTIONS is not an allowed method. A
  // single unknown name in a header list refuses the whole preflight, and so does a name
  // containing a space.
  const std::pair<HttpRequest, const char*> cases[] = {
      {preflight("TRACE", ""), "CORS request forbidden: method not allowed"},
      {preflight("OPTIONS", ""), "CORS request forbidden: method not allowed"},
      {preflight("get", ""), "CORS request forbidden: method not allowed"},
      {preflight("GET", "content-type, X-Custom"), "CORS request forbidden: header not allowed"},
      {preflight("GET", "bad header"), "CORS request forbidden: header not allowed"},
  };
  for (const auto& [request, body] : cases) {
    const HttpResponse response = call(handler, request);
    EXPECT_EQ(response.status, 403u) << body;
    EXPECT_EQ(response.body, body);
    EXPECT_FALSE(response.header("Access-Control-Allow-Origin").has_value());
  }
  EXPECT_TRUE(seen_.empty());
}

TEST_F(CorsTest, ConfiguredHeadersAreAllowedToo) {
  // The same preflight is refused without the extra names and allowed with them. The configured
  // names are listed as given, after the built-in ones, and the request's "x-custom" still matches
  // "X-Custom".
  const HttpResponse without = call(wrapped(), preflight("POST", "x-custom"));
  EXPECT_EQ(without.status, 403u);
  const HttpResponse with =
      call(wrapped({"X-Custom", "X-Trace-Id"}), preflight("POST", "x-custom"));
  EXPECT_EQ(with.status, 200u);
  EXPECT_EQ(with.header("Access-Control-Allow-Headers"),
            "content-type, content-disposition, X-Ombrex-Location, X-Ombrex-Token, X-Custom, "
            "X-Trace-Id");
}

TEST_F(CorsTest, RequestsWithAnOriginGetItAllowedOnTheirResponse) {
  const RequestHandler handler = wrapped();
  const HttpResponse response =
      call(handler, make_request("GET", "/api/alerts/alerts", {{"origin", "http://a.test"}}));
  EXPECT_EQ(response.body, "inner");
  EXPECT_EQ(response.header("Access-Control-Allow-Origin"), "http://a.test");
  // An OPTIONS request that does not ask for a method is not a preflight.
  const HttpResponse options =
      call(handler, make_request("OPTIONS", "/api/alerts/alerts", {{"Origin", "http://a.test"}}));
  // An OPTIONS request with an Origin but no requested method reaches the inner handler, which
  // makes two recorded requests in this test.
  EXPECT_EQ(options.body, "inner");
  EXPECT_EQ(seen_.size(), 2u);
}

TEST_F(CorsTest, RequestsWithoutAnOriginPassUntouched) {
  const RequestHandler handler = wrapped();
  // This request would be a preflight if it had an Origin. Without one, its headers, query and
  // body arrive unchanged, and the response carries only the inner content-type.
  const HttpRequest request = make_request("OPTIONS", "/api/alerts/alerts",
                                           {{"Access-Control-Request-Method", "PUT"}}, "a=1", "b");
  const HttpResponse response = call(handler, request);
  EXPECT_EQ(response.body, "inner");
  EXPECT_EQ(response.headers, (HeaderList{{"content-type", "text/plain"}}));
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].headers, request.headers);
  EXPECT_EQ(seen_[0].query, "a=1");
  EXPECT_EQ(seen_[0].body, "b");
}

TEST(CorsConfigTest, HeaderNamesMustBeTokens) {
  // A valid name is a non-empty run of letters, digits and the listed punctuation. Spaces, colons,
  // tabs, parentheses and non-ASCII bytes are all refused.
  const std::pair<const char*, bool> cases[] = {
      {"X-Custom", true},  {"x_trace.id", true}, {"!#$%&'*+-.^_`|~09az", true},
      {"", false},         {"X Custom", false},  {"X-Custom:", false},
      {"X-Ümlaut", false}, {"X\tTab", false},    {"(comment)", false},
  };
  for (const auto& [name, valid] : cases) {
    EXPECT_EQ(is_valid_header_name(name), valid) << name;
  }
  // One bad name fails the whole list, and the error quotes that name. create fails for the same
  // list.
  const std::vector<std::string> configured = {"X-Good", "bad name"};
  const auto checked = validate_cors_headers(configured);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().message(), "invalid header name \"bad name\"");
  EXPECT_FALSE(Cors::create(configured).has_value());
}

TEST(CorsConfigTest, AnInvalidConfiguredHeaderStopsTheProcess) {
  const std::vector<std::string> configured = {"bad name"};
  // from_config turns the same failure into process exit, so a death test checks it against the
  // logged message.
  EXPECT_DEATH(Cors::from_config(configured),
               "Config error: Unable to parse http.additional_cors_headers");
}

}  // namespace
}  // namespace zv::service::httpd
