#include "alerts/tests/api/api_test_helpers.hpp"

namespace zanvil::alerts::api::test {

std::vector<std::string> member_order(const std::string& body) {
  std::vector<std::string> names;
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
    if (answer.status != 200) {
      return paged;
    }
    EXPECT_EQ(member_order(answer.body), (std::vector<std::string>{"values", "next_page_token"}));
    const auto& values = answer.json.at("values");
    const auto& token = answer.json.at("next_page_token");
    paged.page_sizes.push_back(values.size());
    if (values.empty()) {
      EXPECT_TRUE(token.is_null()) << answer.body;
      return paged;
    }
    for (const auto& value : values) {
      paged.ids.push_back(value.at(key).get<std::string>());
    }
    EXPECT_TRUE(token.is_string()) << answer.body;
    query =
        limit_query + (limit_query.empty() ? "" : "&") + "page_token=" + token.get<std::string>();
  }
  ADD_FAILURE() << "paging did not end";
  return paged;
}

}  // namespace zanvil::alerts::api::test
