// The query parameters of the evaluations and notifications lists that cannot be used: one
// table of faults over both lists, whose window bounds have different names.

#include <string>
#include <vector>

#include "alerts/src/base64url.hpp"
#include "alerts/tests/api/api_test_server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zanvil::alerts::api::test {
namespace {

using ::testing::HasSubstr;

struct HistoryList {
  std::string path;
  std::string start_name;
  std::string end_name;
};

const std::vector<HistoryList> kLists = {
    {"alert_evaluations", "evaluation_start", "evaluation_end"},
    {"notifications", "start_time", "end_time"},
};

std::string token_of(const std::string& text) {
  return base64url_encode(text);
}

TEST(HistoryListParams, ValuesThatCannotBeUsedAreRefusedWithTheirOwnMessages) {
  ApiTestServer server;
  const std::string bad_token = "invalid argument page_token value 'invalid'";
  for (const HistoryList& list : kLists) {
    struct Case {
      std::string query;
      std::string message;  // a part of the body for the query string's own rejections
      long code;
    };
    const std::vector<Case> cases = {
        {"limit=-1", "invalid argument limit value 'must be >= 0'", 65536},
        {list.start_name + "=abc",
         "invalid argument " + list.start_name + " value 'Not a valid float'", 65536},
        {list.end_name + "=1x", "invalid argument " + list.end_name + " value 'Not a valid float'",
         65536},
        {"page_token=YQ%25", bad_token, 65536},
        // Tokens that decode but hold no [time, id] pair are the client's fault as well.
        {"page_token=" + token_of("not json"), bad_token, 65536},
        {"page_token=" + token_of("{}"), bad_token, 65536},
        {"page_token=" + token_of("[1.5]"), bad_token, 65536},
        {"page_token=" + token_of("[1.5,2,3]"), bad_token, 65536},
        {"page_token=" + token_of(R"([1.5,"2"])"), bad_token, 65536},
        {"page_token=" + token_of("[1.5,2.5]"), bad_token, 65536},
        {"page_token=" + token_of(R"(["1.5",2])"), bad_token, 65536},
        {"limit=ten", "Invalid query string", 0},
        {"limit=9223372036854775808", "Invalid query string", 0},
    };
    for (const Case& c : cases) {
      const ApiAnswer answer = server.send({.path = list.path, .extra_query = c.query});
      EXPECT_EQ(answer.status, 400) << list.path << "?" << c.query << ": " << answer.body;
      if (c.code == 0) {
        EXPECT_THAT(answer.body, HasSubstr(c.message)) << list.path << "?" << c.query;
      } else {
        EXPECT_EQ(answer.error_message(), c.message) << list.path << "?" << c.query;
        EXPECT_EQ(answer.error_code(), c.code) << list.path << "?" << c.query;
      }
    }
    // A well-formed token, a limit of 0 and the widest window are fine.
    const ApiAnswer empty =
        server.send({.path = list.path,
                     .extra_query = "limit=0&page_token=" + token_of("[1.5,2]") + "&" +
                                    list.start_name + "=-1e308&" + list.end_name + "=1e308"});
    EXPECT_EQ(empty.status, 200) << empty.body;
    EXPECT_EQ(empty.body, R"({"values":[],"next_page_token":null})");
  }
}

}  // namespace
}  // namespace zanvil::alerts::api::test
