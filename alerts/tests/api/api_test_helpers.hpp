#pragma once

#include <string>
#include <vector>

#include "alerts/tests/api/api_test_server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

// What the API tests of several routes share.
namespace zanvil::alerts::api::test {

// The member names of a JSON object answer, in the order they were written.
std::vector<std::string> member_order(const std::string& body);

// Creates an item with POST `path` (alerts or targets) in project `project` and returns its
// id; the test fails when the answer is not 200.
std::string create(const ApiTestServer& server, const std::string& path, const nlohmann::json& body,
                   const std::string& project = "p");

// Pages through GET `path` with `limit` until the final empty page, and returns the pages'
// sizes and every item's `key` member (text) in the order received. Each non-empty page's token
// must be the next request's; the final page must be empty with a null token.
struct Paged {
  std::vector<std::size_t> page_sizes;
  std::vector<std::string> ids;
};
Paged page_through(const ApiTestServer& server, const std::string& path,
                   const std::string& limit_query, const std::string& key = "id");

// RefusedDefinition: an alert definition that the routes taking one refuse, with the answer
// they give: the status, the code and the whole message, or its beginning when it ends in
// "...".
struct RefusedDefinition {
  std::string what;
  nlohmann::json body;
  long status = 0;
  long code = 0;
  std::string message;
};

// Every way a definition is refused by the routes that take one (create, replace, preview):
// `target` is a target of the caller's project "p", `foreign_target` one of project "q".
std::vector<RefusedDefinition> refused_definitions(const std::string& target,
                                                   const std::string& foreign_target);

// Checks that `answer` is the refusal `refused` describes; `route` names the request.
void expect_refusal(const ApiAnswer& answer, const RefusedDefinition& refused,
                    const std::string& route);

}  // namespace zanvil::alerts::api::test
