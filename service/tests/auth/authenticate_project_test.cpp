/*
 * End-to-end tests of project authentication for service routes. Each test runs a service over
 * HTTP with extra routes: "things" echoes the token, universe and project that authentication
 * produced, plus the decoded body for POST, and "inline" authenticates on an I/O thread. A
 * RecordingHttpServer plays the query server, scripted with u1 holding p1 and p2 and u2 holding
 * p3. Requests carry the token and location headers plus universe and project query parameters.
 * Tests check the status, the exact error body and the configuration requests the query server
 * saw; with auth_cache_ttl set, they also check how often it is asked.
 */
#include "service/src/auth/authenticate_project.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service/tests/query_server_script.hpp"
#include "service/tests/service_over_http.hpp"
#include "testsupport/src/recording_http_server.hpp"
#include "testsupport/src/scoped_env.hpp"
#include "testsupport/src/temp_dir.hpp"
#include "utils/src/log.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zv::service {
namespace {

using service_testing::kConfigPath;
using service_testing::ServiceOverHttp;
using ::testing::HasSubstr;

constexpr std::string_view kLoopbackPattern = R"({"locations_allowed": ["^127\\.0\\.0\\.1$"]})";

// kLoopbackPattern with the authentication cache on for `ttl`.
std::string loopback_with_cache(std::string_view ttl) {
  // Doubled braces are literal braces for fmt; for example, ttl "1h" gives the loopback pattern
  // plus "auth_cache_ttl": "1h".
  return fmt::format(R"({{"locations_allowed": ["^127\\.0\\.0\\.1$"], "auth_cache_ttl": "{}"}})",
                     ttl);
}

std::string error_json(std::string_view message, int code) {
  return nlohmann::ordered_json{{"error", {{"message", message}, {"code", code}}}}.dump();
}

// The body reader for the POST route needs an object with a string field name; a failure becomes
// the 400 "missing field" answer.
json::ReadResult<std::string> read_name(const json::Json& value) {
  const auto object = ZV_TRY(json::ObjectReader::of(value));
  return object.required("name", json::read_string);
}

httpd::HttpResponse echo(const SessionProjectRequest& request,
                         std::optional<std::string> name = std::nullopt) {
  // ordered_json keeps token, universe and project in that order, so tests can compare the whole
  // body string.
  nlohmann::ordered_json answer = {{"token", request.token},
                                   {"universe", request.scope.get_universe()},
                                   {"project", request.scope.get_project()}};
  if (name) {
    answer["name"] = *name;
  }
  return httpd::HttpResponse::json(200, answer.dump());
}

// The test API: "things" answers what authentication handed over; "inline" authenticates on
// the I/O thread, which must be refused.
void add_test_routes(httpd::Router& router,
                     const std::shared_ptr<service_testing::TestService>& service) {
  // GET and POST share the path "things"; only POST reads a body, through read_name.
  add_project_route(router, service, {"GET"}, "things",
                    [](httpd::RequestContext&, SessionProjectRequest request) {
                      return httpd::RouteResult(echo(request));
                    });
  add_project_route_with_body(
      router, service, {"POST"}, "things", read_name,
      [](httpd::RequestContext&, SessionProjectRequestWithBody<std::string> request) {
        return httpd::RouteResult(echo(request, request.body));
      });
  // Inline execution runs the handler on the I/O thread, where authenticate_project answers 500
  // before asking the query server.
  router.route({"GET"}, "inline", httpd::Execution::Inline,
               [service](httpd::RequestContext& context) -> httpd::RouteResult {
                 auto request = ZV_TRY(authenticate_project(*service, context));
                 return echo(request);
               });
}

class AuthenticateProjectTest : public ::testing::Test {
 protected:
  AuthenticateProjectTest() {
    // Requests with no universe parameter resolve to u1.
    service_testing::script_query_server(query_server_, {{.name = "u1", .projects = {"p1", "p2"}},
                                                         {.name = "u2", .projects = {"p3"}}});
  }

  std::unique_ptr<ServiceOverHttp> serve(std::string_view config) {
    return std::make_unique<ServiceOverHttp>(service_testing::test_options(dir_, config),
                                             add_test_routes);
  }

  // Passing nullopt as the location leaves out the X-Ombrex-Location header.
  std::vector<std::string> headers(std::optional<std::string> location,
                                   std::string_view token = "user-token") const {
    std::vector<std::string> out = {fmt::format("X-Ombrex-Token: {}", token)};
    if (location) {
      out.push_back("X-Ombrex-Location: " + *location);
    }
    return out;
  }

  std::string location() const { return query_server_.url("/"); }

  zv::testing::TempDir dir_;
  zv::testing::ScopedEnv testing_{"ZANVIL_SERVICE_TESTING", "1"};
  zv::testing::RecordingHttpServer query_server_;
};

TEST_F(AuthenticateProjectTest, AuthenticatedRequestCarriesTheTokenAndTheAuthorisedScope) {
  const auto served = serve(kLoopbackPattern);
  const auto own_universe = served->send("GET", "things", headers(location()), {}, "project=p2");
  EXPECT_EQ(own_universe.status, 200);
  // Without a universe parameter the scope is u1, and the token goes to the query server in the
  // configuration request's query string.
  EXPECT_EQ(own_universe.body, R"({"token":"user-token","universe":"u1","project":"p2"})");
  const auto configs = query_server_.requests_to(kConfigPath);
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(configs[0].method, "GET");
  EXPECT_EQ(configs[0].target, "/api/config?token=user-token");

  // An unknown parameter such as other=x is ignored.
  const auto named_universe =
      served->send("GET", "things", headers(location()), {}, "universe=u2&project=p3&other=x");
  EXPECT_EQ(named_universe.status, 200);
  EXPECT_EQ(named_universe.body, R"({"token":"user-token","universe":"u2","project":"p3"})");
}

TEST_F(AuthenticateProjectTest, RequestsFailingTheLocalChecksNeverReachTheQueryServer) {
  const auto served = serve(kLoopbackPattern);
  struct Case {
    std::string name;
    std::vector<std::string> headers;
    std::string query;
    long status;
    std::optional<std::string> body;
  };
  // The token, location, allowed pattern, project and query string are all checked before any
  // round trip. A location that parses but is not allowed is 401 rather than 400, and a repeated
  // project parameter is refused. Where a case gives no body, only its status is checked.
  for (const Case& c : {
           Case{"no token", {"X-Ombrex-Location: " + location()}, "project=p1", 400, {}},
           Case{"no location", headers(std::nullopt), "project=p1", 400, {}},
           Case{"location not a URL", headers("not a url"), "project=p1", 400,
                error_json("Invalid X-Ombrex-Location header", 32771)},
           Case{"location not allowed", headers("http://other.example/"), "project=p1", 401,
                error_json("Unauthorized request", 6)},
           Case{"no project", headers(location()), "universe=u1", 400,
                error_json("Invalid auth parameters", 32771)},
           Case{"bad query string", headers(location()), "project=p1&project=p2", 400, {}},
       }) {
    const auto answer = served->send("GET", "things", c.headers, {}, c.query);
    EXPECT_EQ(answer.status, c.status) << c.name;
    if (c.body) {
      EXPECT_EQ(answer.body, *c.body) << c.name;
    }
  }
  EXPECT_TRUE(query_server_.requests().empty());
}

TEST_F(AuthenticateProjectTest, ScopesTheQueryServerDoesNotGrantAreUnauthorized) {
  const auto served = serve(kLoopbackPattern);
  log::LogCapture logs;
  struct Case {
    std::string query;
    std::optional<std::string> warning;
  };
  // p3 belongs to u2, not to the default u1, and u2 exists but lacks p1; only "nope", which is no
  // universe at all, logs a warning naming the missing key.
  for (const Case& c : {
           Case{"project=p3", std::nullopt},
           Case{"universe=u2&project=p1", std::nullopt},
           Case{"universe=nope&project=p1", R"(ombrexd: .universes["nope"] missing)"},
       }) {
    const auto answer = served->send("GET", "things", headers(location()), {}, c.query);
    EXPECT_EQ(answer.status, 401) << c.query;
    EXPECT_EQ(answer.body, error_json("Unauthorized request", 6)) << c.query;
    if (c.warning) {
      EXPECT_TRUE(logs.contains(*c.warning)) << c.query;
    }
  }
}

TEST_F(AuthenticateProjectTest, RefusedTokenOrUnreachableQueryServerIsUnauthorizedAfterAWarning) {
  // The configuration endpoint answers with an error object carrying code 5.
  query_server_.set_reply_for(std::string(kConfigPath),
                              {.body = service_testing::error_body("invalid token", 5)});
  const auto served = serve(kLoopbackPattern);
  // A loopback port with nothing listening passes the pattern, but the configuration request
  // itself fails.
  const std::string unreachable =
      "http://127.0.0.1:" + std::to_string(zv::testing::unused_loopback_port()) + "/";
  struct Case {
    std::string location;
    std::string warning;
  };
  for (const Case& c : {
           // Both failures give the same 401 body; only the log tells them apart.
           Case{location(), R"(ombrexd auth failed: "Ombrexd error 5: invalid token")"},
           Case{unreachable, R"(ombrexd auth failed: "ombrexd config request failed: )"},
       }) {
    log::LogCapture logs;
    const auto answer = served->send("GET", "things", headers(c.location), {}, "project=p1");
    EXPECT_EQ(answer.status, 401) << c.location;
    EXPECT_EQ(answer.body, error_json("Unauthorized request", 6));
    EXPECT_TRUE(logs.contains(c.warning)) << c.warning;
  }
}

TEST_F(AuthenticateProjectTest, QueryServerTheServiceLoggedInToIsAllowedWithoutAPattern) {
  // With "{}" there is no pattern, so only query servers the service has logged in to are allowed.
  const auto served = serve("{}");
  // Without the trailing slash after the host; compared after normalisation.
  const std::string spelled = "http://127.0.0.1:" + std::to_string(query_server_.port());
  // Before any login this location is refused with 401 and no configuration request.
  EXPECT_EQ(served->send("GET", "things", headers(spelled), {}, "project=p1").status, 401);
  EXPECT_TRUE(query_server_.requests().empty());

  // After the service logs in to this URL, serving as both query server and console, the same
  // location is allowed.
  ASSERT_TRUE(served->service().perform_login(utils::Url::parse(location()).value(),
                                              utils::Url::parse(location()).value()));
  EXPECT_EQ(served->send("GET", "things", headers(spelled), {}, "project=p1").status, 200);
}

TEST_F(AuthenticateProjectTest, WithoutLocationValidationAnyLocationIsAsked) {
  // With validation off, the location needs neither a pattern nor a login.
  const auto served = serve(R"({"location_header_validation": false})");
  EXPECT_EQ(served->send("GET", "things", headers(location()), {}, "project=p1").status, 200);
}

TEST_F(AuthenticateProjectTest, BodyIsDecodedOnceTheCallerIsAuthenticated) {
  const auto served = serve(kLoopbackPattern);
  const auto json_headers = [&](std::optional<std::string> where) {
    auto out = headers(std::move(where));
    out.push_back("Content-Type: application/json");
    return out;
  };
  // Authentication runs before the body is read: a valid body gives 200 with the name echoed, a
  // body missing name is a 400 with code 32768, and a disallowed location is 401 even though the
  // body is not JSON.
  const auto created =
      served->send("POST", "things", json_headers(location()), R"({"name":"n"})", "project=p1");
  EXPECT_EQ(created.status, 200);
  EXPECT_EQ(created.body, R"({"token":"user-token","universe":"u1","project":"p1","name":"n"})");

  const auto bad_body =
      served->send("POST", "things", json_headers(location()), R"({"nom":"n"})", "project=p1");
  EXPECT_EQ(bad_body.status, 400);
  EXPECT_THAT(bad_body.body, HasSubstr("missing field `name`"));
  EXPECT_THAT(bad_body.body, HasSubstr("32768"));

  const auto unauthenticated = served->send("POST", "things", json_headers("http://other.example/"),
                                            "not json", "project=p1");
  EXPECT_EQ(unauthenticated.status, 401);
}

TEST_F(AuthenticateProjectTest, AuthenticationOnAnIoThreadIsRefusedWithoutAsking) {
  const auto served = serve(kLoopbackPattern);
  // The inline route answers 500 and no request reaches the query server.
  const auto answer = served->send("GET", "inline", headers(location()), {}, "project=p1");
  EXPECT_EQ(answer.status, 500);
  EXPECT_TRUE(query_server_.requests().empty());
}

TEST_F(AuthenticateProjectTest, WithTheCacheOffEveryRequestAsksTheQueryServer) {
  const auto served = serve(kLoopbackPattern);
  // Without auth_cache_ttl, each of the three requests makes one configuration request.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(served->send("GET", "things", headers(location()), {}, "project=p1").status, 200);
  }
  EXPECT_EQ(query_server_.requests_to(kConfigPath).size(), 3u);
}

TEST_F(AuthenticateProjectTest, WithTheCacheOnASuccessIsReusedForItsLocationTokenAndUniverse) {
  const auto served = serve(loopback_with_cache("1h"));
  struct Step {
    std::string token;
    std::string query;
    long status;
    std::size_t asked;  // configuration requests so far
  };
  // The asked counts trace as follows. The first request asks (1). A repeat, or another project of
  // u1, reuses the entry, and p3 fails against the stored rights without asking. Naming u1 is a
  // new key (2) and naming u2 another (3), whose rights refuse p1. other-token makes a fourth key
  // (4).
  for (const Step& step : {
           Step{"user-token", "project=p1", 200, 1},
           Step{"user-token", "project=p1", 200, 1},
           // The project is checked against the stored rights on every request.
           Step{"user-token", "project=p2", 200, 1},
           Step{"user-token", "project=p3", 401, 1},
           // The universe parameter as given: naming the caller's own universe is another key.
           Step{"user-token", "universe=u1&project=p1", 200, 2},
           Step{"user-token", "universe=u2&project=p3", 200, 3},
           Step{"user-token", "universe=u2&project=p3", 200, 3},
           Step{"user-token", "universe=u2&project=p1", 401, 3},
           // Two tokens never share an entry.
           Step{"other-token", "project=p1", 200, 4},
           Step{"other-token", "project=p2", 200, 4},
       }) {
    const auto answer =
        served->send("GET", "things", headers(location(), step.token), {}, step.query);
    EXPECT_EQ(answer.status, step.status) << step.token << " " << step.query;
    if (step.status == 200) {
      EXPECT_THAT(answer.body, HasSubstr(fmt::format(R"("token":"{}")", step.token)));
    } else {
      EXPECT_EQ(answer.body, error_json("Unauthorized request", 6));
    }
    EXPECT_EQ(query_server_.requests_to(kConfigPath).size(), step.asked)
        << step.token << " " << step.query;
  }
}

TEST_F(AuthenticateProjectTest, WithTheCacheOnFailuresAreAskedAgainEveryTime) {
  const auto served = serve(loopback_with_cache("1h"));
  // A universe the answer lacks fails after the round trip.
  for (int i = 0; i < 2; ++i) {
    // An unknown universe fails after the round trip and nothing is stored, so each of the two
    // attempts asks again.
    EXPECT_EQ(
        served->send("GET", "things", headers(location()), {}, "universe=nope&project=p1").status,
        401);
  }
  EXPECT_EQ(query_server_.requests_to(kConfigPath).size(), 2u);

  query_server_.set_reply_for(std::string(kConfigPath),
                              {.body = service_testing::error_body("invalid token", 5)});
  // A token the query server refuses is likewise asked every time, bringing the total to 4.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(
        served->send("GET", "things", headers(location(), "revoked"), {}, "project=p1").status,
        401);
  }
  EXPECT_EQ(query_server_.requests_to(kConfigPath).size(), 4u);
}

TEST_F(AuthenticateProjectTest, WithTheCacheOnAStoredSuccessIsAskedAgainAfterTheTtl) {
  const auto served = serve(loopback_with_cache("200ms"));
  EXPECT_EQ(served->send("GET", "things", headers(location()), {}, "project=p1").status, 200);
  // Sleeping past the 200ms TTL makes the second request ask again.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(served->send("GET", "things", headers(location()), {}, "project=p1").status, 200);
  EXPECT_EQ(query_server_.requests_to(kConfigPath).size(), 2u);
}

TEST_F(AuthenticateProjectTest, WithTheCacheOnTheLocationIsCheckedOnEveryRequest) {
  const auto served = serve(R"({"auth_cache_ttl": "1h"})");
  const utils::Url url = utils::Url::parse(location()).value();
  ASSERT_TRUE(served->service().perform_login(url, url));
  // The expected count is whatever the login asked plus one for the first request; the second
  // request is served from the cache.
  const std::size_t asked = query_server_.requests_to(kConfigPath).size() + 1;
  EXPECT_EQ(served->send("GET", "things", headers(location()), {}, "project=p1").status, 200);
  EXPECT_EQ(served->send("GET", "things", headers(location()), {}, "project=p1").status, 200);
  EXPECT_EQ(query_server_.requests_to(kConfigPath).size(), asked);

  // The service forgets the query server: its location is no longer allowed, stored rights
  // or not, and it is not asked.
  served->service().replace_session_cache(client::OmbrexdSessionCache{});
  const auto refused = served->send("GET", "things", headers(location()), {}, "project=p1");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, error_json("Unauthorized request", 6));
  EXPECT_EQ(query_server_.requests_to(kConfigPath).size(), asked);
}

}  // namespace
}  // namespace zv::service
