// What every alerts route answers to requests that never reach its handler, or that name an
// item the handler cannot find: one table of routes, one table of faults.

#include <string>
#include <vector>

#include "alerts/tests/api/api_test_helpers.hpp"
#include "alerts/tests/api/api_test_server.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zanvil::alerts::api::test {
namespace {

using ::testing::HasSubstr;

// ServedRoute: a route with a request that it answers 200.
struct ServedRoute {
  // The HTTP method as sent, in upper case; PathsAndMethodsOutsideTheTableAreTheFrameworksAnswers
  // swaps it for "PATCH" to reach a method no entry lists.
  std::string method;
  std::string path;  // "{id}" stands for an existing item's id
  std::string what;  // "alert" or "target": the item an unknown id is reported as
  // Routes with a body get a freshly serialised valid alert or target body from body_of, and only
  // these routes are run by the body-reading test.
  bool has_body = false;
  // Marks the paged list routes, the only ones ListQueriesThatCannotBeUsedAreRefused sends bad
  // queries to.
  bool is_list = false;
  // The quoted reason differs between the two lists, "invalid" for alerts and "Not valid" for
  // targets, so the expected message is built per route.
  std::string page_token_reason;  // lists only
};

// Aggregate initialisers fill the members in declaration order, so {"GET", "alerts", "", false,
// true, "invalid"} is a list route without a body. An empty `what` means the path has no id, and
// the four history and aggregation entries leave every flag at its default.
const std::vector<ServedRoute> kRoutes = {
    {"POST", "alerts", "", true},
    {"GET", "alerts", "", false, true, "invalid"},
    {"GET", "alerts/{id}", "alert"},
    {"PUT", "alerts/{id}", "alert", true},
    {"DELETE", "alerts/{id}", "alert"},
    {"POST", "targets", "", true},
    {"GET", "targets", "", false, true, "Not valid"},
    {"GET", "targets/{id}", "target"},
    {"PUT", "targets/{id}", "target", true},
    {"DELETE", "targets/{id}", "target"},
    {"GET", "alert_evaluations"},
    {"GET", "notifications"},
    {"GET", "error_log"},
    {"GET", "aggregations/most_important_evaluation_per_bucket"},
};

// Each test gets a fresh server, so items created or refused in one test never reach another.
class RouteErrors : public ::testing::Test {
 protected:
  // Both items exist before any test runs, so every id route answers 200 with the fixture's own
  // ids, and tests can check at the end that refused requests changed neither item.
  RouteErrors() {
    target_ = create(server_, "targets", target_body());
    alert_ = create(server_, "alerts", alert_body());
  }

  // The prefix decides both the id and the body a route gets; "alert_evaluations" does not match
  // because its sixth character is "_", so it and every other non-alerts route fall to the target
  // side, where a path without "{id}" makes the id unused.
  bool is_alert_route(const ServedRoute& route) const { return route.path.starts_with("alerts"); }

  // Only the first "{id}" is replaced, 4 being its length: "targets/{id}" with id "abc" becomes
  // "targets/abc", and a path without the placeholder comes back unchanged.
  std::string path_of(const ServedRoute& route, const std::string& id) const {
    std::string path = route.path;
    if (const auto at = path.find("{id}"); at != std::string::npos) {
      path.replace(at, 4, id);
    }
    return path;
  }
  std::string path_of(const ServedRoute& route) const {
    return path_of(route, is_alert_route(route) ? alert_ : target_);
  }

  // A fresh valid body on each call, so a route that needs one answers 200 unless the test changes
  // something else about the request.
  std::optional<std::string> body_of(const ServedRoute& route) const {
    if (!route.has_body) {
      return std::nullopt;
    }
    return (is_alert_route(route) ? alert_body() : target_body()).dump();
  }

  // Only method, path and body are set; the other ApiCall fields keep their defaults, which tests
  // override (project, path) where they need a different request.
  ApiCall call_of(const ServedRoute& route) const {
    return {.method = route.method, .path = path_of(route), .body = body_of(route)};
  }

  // The request with the given headers instead of the caller's.
  ApiAnswer send_with_headers(const ServedRoute& route, std::vector<std::string> headers) const {
    // send_raw is used so the request carries exactly `headers` and nothing else, while the query
    // still names a valid universe and project; any fault is then down to the headers alone.
    return server_.send_raw({.url = server_.url(path_of(route), "universe=u&project=p"),
                             .method = route.method,
                             .body = body_of(route),
                             .headers = std::move(headers)});
  }

  ApiTestServer server_;
  std::string target_;
  std::string alert_;
};

TEST_F(RouteErrors, AuthenticationFailuresAreAnsweredBeforeAnyHandlerRuns) {
  // A valid token and location; each fault below drops one of these or replaces it with a value
  // that fails.
  const std::string token = fmt::format("X-Ombrex-Token: {}", kAda);
  const std::string location = "X-Ombrex-Location: " + server_.ombrexd_url();
  struct Fault {
    const char* what;
    std::vector<std::string> headers;
    long status;
    std::string body_part;
  };
  // Missing or malformed headers are refused with 400. The last three faults all get the same 401
  // body, so the answer never tells which of these checks failed.
  const std::vector<Fault> faults = {
      {"no token", {location}, 400, "Missing request header \"X-Ombrex-Token\""},
      {"no location", {token}, 400, "Missing request header \"X-Ombrex-Location\""},
      {"a location that is no URL",
       {token, "X-Ombrex-Location: not a url"},
       400,
       R"({"error":{"message":"Invalid X-Ombrex-Location header","code":32771}})"},
      {"a location the service does not accept",
       {token, "X-Ombrex-Location: http://127.0.0.2:9/"},
       401,
       R"({"error":{"message":"Unauthorized request","code":6}})"},
      {"a token the query server refuses",
       {"X-Ombrex-Token: mallory", location},
       401,
       R"({"error":{"message":"Unauthorized request","code":6}})"},
      {"a user without access to the project",
       {fmt::format("X-Ombrex-Token: {}", kBob), location},
       401,
       R"({"error":{"message":"Unauthorized request","code":6}})"},
  };
  for (const ServedRoute& route : kRoutes) {
    for (const Fault& fault : faults) {
      // Every fault is tried on every route in kRoutes, so a route whose handler runs before
      // authentication fails here.
      const ApiAnswer answer = send_with_headers(route, fault.headers);
      EXPECT_EQ(answer.status, fault.status)
          << route.method << " " << route.path << ": " << fault.what << ": " << answer.body;
      EXPECT_THAT(answer.body, HasSubstr(fault.body_part))
          << route.method << " " << route.path << ": " << fault.what;
    }
    // No project in the query string.
    const ApiAnswer no_project = server_.send_raw({.url = server_.url(path_of(route), "universe=u"),
                                                   .method = route.method,
                                                   .body = body_of(route),
                                                   .headers = {token, location}});
    // Valid headers but no project in the query: refused with 400 before the project is looked at.
    EXPECT_EQ(no_project.status, 400) << route.method << " " << route.path;
    EXPECT_EQ(no_project.body, R"({"error":{"message":"Invalid auth parameters","code":32771}})");
  }
  // Bob may use his own project.
  EXPECT_EQ(server_.send({.path = "alerts", .project = "q", .token = std::string(kBob)}).status,
            200);
  // None of the refused requests changed anything.
  EXPECT_EQ(page_through(server_, "alerts", "").ids, std::vector<std::string>{alert_});
  EXPECT_EQ(page_through(server_, "targets", "").ids, std::vector<std::string>{target_});
}

TEST_F(RouteErrors, PathsAndMethodsOutsideTheTableAreTheFrameworksAnswers) {
  for (const ServedRoute& route : kRoutes) {
    // One segment past an id route, or two past a list route (one would be an id).
    ApiCall trailing = call_of(route);
    // For "alerts/{id}" this sends "alerts/<id>/def"; for "alerts" it sends "alerts/abc/def",
    // since "alerts/abc" would reach the id handler and get its JSON 404 rather than the
    // framework's.
    trailing.path += route.what.empty() ? "/abc/def" : "/def";
    const ApiAnswer answer = server_.send(trailing);
    EXPECT_EQ(answer.status, 404) << route.method << " " << trailing.path;
    // A plain-text body, not the JSON error the handlers write, which shows that no handler ran.
    EXPECT_EQ(answer.body, "Not found");

    ApiCall patched = call_of(route);
    patched.method = "PATCH";
    // The path matches a route but no route takes PATCH, so the answer is 405 and not 404.
    EXPECT_EQ(server_.send(patched).status, 405) << "PATCH " << patched.path;
  }
  // The history reads by id end at their id too.
  for (const char* path : {"alert_evaluations/x/y", "notifications/x/y"}) {
    // No route matches a second segment after the id, so both GET and PATCH get 404; the method is
    // never checked.
    EXPECT_EQ(server_.send({.path = path}).status, 404) << path;
    EXPECT_EQ(server_.send({.method = "PATCH", .path = path}).status, 404) << path;
  }
}

TEST_F(RouteErrors, AnUnknownIdIsNotFoundWithTheItemsName) {
  for (const ServedRoute& route : kRoutes) {
    if (route.what.empty()) {
      continue;
    }
    ApiCall call = call_of(route);
    // A well-formed id that was never created, so the request passes parsing and fails only in the
    // handler's lookup.
    call.path = path_of(route, "00000000-0000-4000-8000-000000000000");
    const ApiAnswer answer = server_.send(call);
    EXPECT_EQ(answer.status, 404) << route.method << " " << route.path;
    // The message names the item kind from the table, e.g. "alert not found" for "alerts/{id}".
    EXPECT_EQ(answer.error_message(), route.what + " not found");
    EXPECT_EQ(answer.error_code(), 4);
  }
}

TEST_F(RouteErrors, AnItemOfAnotherProjectIsAnsweredLikeAMissingOne) {
  // Project "q" has no rows at first, then items of its own: both answer 404.
  for (bool q_has_rows : {false, true}) {
    // The second pass runs after "q" has rows of its own, so a lookup that ignored the project
    // would now find rows and answer something other than 404.
    if (q_has_rows) {
      create(server_, "alerts", alert_body("q's own"), "q");
      create(server_, "targets", target_body("q's own"), "q");
    }
    for (const ServedRoute& route : kRoutes) {
      if (route.what.empty()) {
        continue;
      }
      ApiCall call = call_of(route);
      call.project = "q";
      // Bodied calls are renamed, so a PUT that wrote across projects would show up in the name
      // checks after the loop.
      if (call.body) {
        auto body = nlohmann::json::parse(*call.body);
        body["name"] = "hijacked";
        call.body = body.dump();
      }
      const ApiAnswer answer = server_.send(call);
      EXPECT_EQ(answer.status, 404)
          << route.method << " " << route.path << ", q has rows " << q_has_rows;
      EXPECT_EQ(answer.error_message(), route.what + " not found");
      EXPECT_EQ(answer.error_code(), 4);
    }
  }
  // The fixture's items still have their original names, so no request from project "q" wrote to
  // them.
  EXPECT_EQ(server_.send({.path = "alerts/" + alert_}).json["name"], "crash spike");
  EXPECT_EQ(server_.send({.path = "targets/" + target_}).json["name"], "on call");
}

TEST_F(RouteErrors, BodiesThatCannotBeReadAreRefusedWithTheReadersMessage) {
  // One byte over the 1048576-byte limit that the expected message names.
  const std::string over_limit(1048577, ' ');
  for (const ServedRoute& route : kRoutes) {
    if (!route.has_body) {
      continue;
    }
    // Unfinished JSON, JSON of the wrong shape, and a body over the limit; all three are refused
    // with the same status and code.
    const std::pair<std::string, std::string> bodies[] = {
        {"{", "Error deserializing JSON: "},
        {"[]", "Error deserializing JSON: "},
        {over_limit, "Body too large. Must be at most 1048576 bytes"},
    };
    for (const auto& [body, message] : bodies) {
      ApiCall call = call_of(route);
      call.body = body;
      const ApiAnswer answer = server_.send(call);
      EXPECT_EQ(answer.status, 400) << route.method << " " << route.path << " " << body.size();
      EXPECT_EQ(answer.error_code(), 32768);
      EXPECT_THAT(answer.error_message(), ::testing::StartsWith(message));
    }
    // A body of exactly the limit is read whole.
    ApiCall at_limit = call_of(route);
    // Spaces pad the valid body to exactly 1048576 bytes; trailing whitespace is still valid JSON,
    // so the request must be read whole and answer 200.
    at_limit.body = *body_of(route) + std::string(1048576 - body_of(route)->size(), ' ');
    const ApiAnswer answer = server_.send(at_limit);
    EXPECT_EQ(answer.status, 200) << route.method << " " << route.path << ": " << answer.body;
  }
}

TEST_F(RouteErrors, ListQueriesThatCannotBeUsedAreRefused) {
  for (const ServedRoute& route : kRoutes) {
    if (!route.is_list) {
      continue;
    }
    // The page-token message quotes the list's own reason, so each list gets its own expected
    // text.
    const std::string invalid_token =
        "invalid argument page_token value '" + route.page_token_reason + "'";
    struct Case {
      std::string query;
      long status;
      std::string body_part;
    };
    const std::vector<Case> cases = {
        {"page_token=YQ%25", 400, invalid_token},  // a percent sign
        {"page_token=YQ==", 400, invalid_token},   // padding
        {"page_token=_w", 400, invalid_token},     // decodes to a byte that is no UTF-8
        {"limit=-1", 400, "Invalid query string"},
        {"limit=4294967296", 400, "Invalid query string"},
        {"limit=1&limit=2", 400, "Invalid query string"},
    };
    for (const Case& c : cases) {
      // extra_query is added to the request's query; "limit=1&limit=2" checks that a repeated
      // parameter is refused rather than one value being picked.
      const ApiAnswer answer = server_.send({.path = route.path, .extra_query = c.query});
      EXPECT_EQ(answer.status, c.status) << route.path << "?" << c.query << ": " << answer.body;
      EXPECT_THAT(answer.body, HasSubstr(c.body_part)) << route.path << "?" << c.query;
      // Only page-token failures are checked for their code; limit failures are matched by text
      // alone.
      if (c.body_part == invalid_token) {
        EXPECT_EQ(answer.error_code(), 65536);
      }
    }
  }
}

}  // namespace
}  // namespace zanvil::alerts::api::test
