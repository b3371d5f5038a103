/*
 * Tests reading one action result and a whole mog answer. An action result needs a result member:
 * an array becomes a list of its elements, and any other value, null included, becomes a list of
 * one. Code defaults to 0 and text to absent. A whole answer needs both actions and results,
 * writes back to the text it was read from, and reports errors at their member path.
 */
#include "client/src/mog/mog_result.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zv::client::mog {
namespace {

using json::Json;

TEST(MogActionResult, ArraysAreListsAndAnythingElseIsAListOfOne) {
  struct Case {
    std::string text;
    std::vector<Json> expected;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"result": [{"id": 1}, {"id": 2}]})", {Json{{"id", 1}}, Json{{"id", 2}}}},
           {R"({"result": []})", {}},
           {R"({"result": {"id": 1}})", {Json{{"id", 1}}}},
           {R"({"result": null})", {Json(nullptr)}},
           {R"({"result": "text"})", {Json("text")}},
       }) {
    auto result = read_mog_action_result(Json::parse(c.text));
    ASSERT_TRUE(result) << c.text;
    EXPECT_EQ(result->code, 0);
    EXPECT_FALSE(result->text);
    // into_vec consumes the moved result; a null result gives one null element, not an empty list.
    EXPECT_EQ(std::move(*result).into_vec(), c.expected) << c.text;
  }
}

TEST(MogActionResult, ReadsCodeAndTextAndNeedsAResult) {
  const auto failed =
      read_mog_action_result(Json::parse(R"({"result": [], "code": 5, "text": "no"})"));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->code, 5);
  // A failed result still needs its result member, and it keeps the code and text as given.
  EXPECT_EQ(failed->text, "no");
  EXPECT_EQ(read_mog_action_result(Json::parse(R"({"code": 0})")).error().message(),
            "missing field `result`");
}

TEST(MogResult, ReadsAndWritesActionsBesideResults) {
  const std::string text = R"({"actions":[{"action":"get","type":"configuration/universe"}],)"
                           R"("results":[{"result":[{"id":1}],"code":0}]})";
  const auto result = read_mog_result(Json::parse(text));
  ASSERT_TRUE(result) << result.error().message();
  // The dump must match the input exactly, so member order and the explicit code 0 survive the
  // round trip.
  EXPECT_EQ(OrderedJson(*result).dump(), text);
  EXPECT_EQ(read_mog_result(Json::parse(R"({"actions": []})")).error().message(),
            "missing field `results`");
  // The error path goes down through the list index into the action member.
  EXPECT_EQ(read_mog_result(Json::parse(R"({"actions": [{"action": 1}], "results": []})"))
                .error()
                .message(),
            "invalid type: integer `1`, expected variant identifier at actions[0].action");
}

}  // namespace
}  // namespace zv::client::mog
