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

}  // namespace zanvil::alerts::api::test
