/*
 * Helpers shared by the route tests, all sending through an ApiTestServer and reporting problems
 * with non-fatal gtest checks, so a test keeps running and gets an empty or partial result.
 * member_order reads raw answer text as ordered_json because a plain nlohmann::json object keeps
 * its members sorted by name. page_through follows next_page_token from page to page until a page
 * comes back empty. refused_definitions builds bad bodies that each change one member of
 * alert_body(), and expect_refusal checks one answer against one of them.
 */
#include "alerts/tests/api/api_test_helpers.hpp"

#include <gmock/gmock.h>

namespace zanvil::alerts::api::test {

std::vector<std::string> member_order(const std::string& body) {
  std::vector<std::string> names;
  // Non-throwing parse: text that is not JSON gives a discarded value, which fails the is_object
  // check and yields an empty list.
  const auto parsed = nlohmann::ordered_json::parse(body, nullptr, false);
  if (!parsed.is_object()) {
    ADD_FAILURE() << "not a JSON object: " << body;
    return names;
  }
  for (const auto& [name, value] : parsed.items()) {
    names.push_back(name);
  }
  return names;
}

std::string create(const ApiTestServer& server, const std::string& path, const nlohmann::json& body,
                   const std::string& project) {
  const ApiAnswer answer =
      server.send({.method = "POST", .path = path, .body = body.dump(), .project = project});
  EXPECT_EQ(answer.status, 200) << answer.body;
  // An answer that is not an object gives an empty id instead of throwing, so the test goes on
  // with its own failure already recorded.
  return answer.json.is_object() ? answer.json.value("id", "") : "";
}

Paged page_through(const ApiTestServer& server, const std::string& path,
                   const std::string& limit_query, const std::string& key) {
  Paged paged;
  std::string query = limit_query;
  // A bound on the number of pages, so that a token that never ends fails instead of hanging.
  for (int page = 0; page < 1000; ++page) {
    const ApiAnswer answer = server.send({.path = path, .extra_query = query});
    EXPECT_EQ(answer.status, 200) << answer.body;
    // Stops here because a failed answer may have a null json, and the at() calls below would
    // throw on it.
    if (answer.status != 200) {
      return paged;
    }
    EXPECT_EQ(member_order(answer.body), (std::vector<std::string>{"values", "next_page_token"}));
    const auto& values = answer.json.at("values");
    const auto& token = answer.json.at("next_page_token");
    // The size is recorded before the empty check, so the final empty page shows up as a trailing
    // 0 in page_sizes.
    paged.page_sizes.push_back(values.size());
    if (values.empty()) {
      EXPECT_TRUE(token.is_null()) << answer.body;
      return paged;
    }
    for (const auto& value : values) {
      paged.ids.push_back(value.at(key).get<std::string>());
    }
    EXPECT_TRUE(token.is_string()) << answer.body;
    // The limit is repeated on every request and the token follows it, e.g.
    // "limit=7&page_token=<token>", or just "page_token=<token>" when no limit is given.
    query =
        limit_query + (limit_query.empty() ? "" : "&") + "page_token=" + token.get<std::string>();
  }
  ADD_FAILURE() << "paging did not end";
  return paged;
}

std::vector<RefusedDefinition> refused_definitions(const std::string& target,
                                                   const std::string& foreign_target) {
  // Copies the default body with exactly one member replaced, so each refusal has a single cause.
  auto with = [](const char* member, nlohmann::json value) {
    nlohmann::json body = alert_body();
    body[member] = std::move(value);
    return body;
  };
  nlohmann::json gt_trigger = alert_body();
  // This case and the missing targets case fail when the body is read, not when it is validated,
  // so their codes and message prefixes differ from the cases built with `with`.
  gt_trigger["triggers"][0]["comparison_operator"] = "gt";
  nlohmann::json without_targets = alert_body();
  without_targets.erase("targets");
  return {
      {"query_period under a minute", with("query_period", 30), 400, 65536,
       "invalid argument query_period value 'Must be at least 60'"},
      {"min_notification_interval under a minute", with("min_notification_interval", 59.9), 400,
       65536, "invalid argument min_notification_interval value 'Must be at least 60'"},
      {"query that is no query request", with("query", R"({"group": 5})"), 400, 65536,
       "invalid argument query value '..."},
      {"a target twice", with("targets", {target, target}), 400, 65536,
       "invalid argument targets value 'cannot have duplicate targets'"},
      {"a target that does not exist", with("targets", {"no-such-target"}), 404, 4,
       "target not found"},
      {"a target of another project", with("targets", {foreign_target}), 404, 4,
       "target not found"},
      {"an unknown comparison operator", gt_trigger, 400, 32768,
       "Error deserializing JSON: unknown variant `gt`, expected `le` or `ge`..."},
      {"a missing member", without_targets, 400, 32768,
       "Error deserializing JSON: missing field `targets`..."},
  };
}

void expect_refusal(const ApiAnswer& answer, const RefusedDefinition& refused,
                    const std::string& route) {
  EXPECT_EQ(answer.status, refused.status) << route << " " << refused.what << ": " << answer.body;
  EXPECT_EQ(answer.error_code(), refused.code) << route << " " << refused.what;
  // A message ending in "..." is checked as a prefix: the three dots are cut off, so "Error
  // deserializing JSON: missing field `targets`..." matches any message that starts with the text
  // before them.
  if (refused.message.ends_with("...")) {
    EXPECT_THAT(answer.error_message(),
                ::testing::StartsWith(refused.message.substr(0, refused.message.size() - 3)))
        << route << " " << refused.what;
  } else {
    EXPECT_EQ(answer.error_message(), refused.message) << route << " " << refused.what;
  }
}

}  // namespace zanvil::alerts::api::test
