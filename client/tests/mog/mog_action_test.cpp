/*
 * Tests how a mog action is written to and read from JSON. Each of the three kinds, get, create
 * and modify, is written with "action" first, then "type", then its own members, and it reads back
 * equal to the original. Reading reports the first problem it finds, such as an unknown kind, a
 * missing member or a wrong type, together with the path where it occurred. A request body's
 * action list reads back as the actions that were sent.
 */
#include "client/src/mog/mog_action.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zv::client::mog {
namespace {

using json::Json;

TEST(MogAction, WritesTheKindFirstAndReadsItBack) {
  struct Case {
    MogAction action;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{
           {MogAction::get("configuration/universe"),
            R"({"action":"get","type":"configuration/universe"})"},
           {MogAction::create("configuration/watcher_new", Json{{"name", "w"}}),
            R"({"action":"create","type":"configuration/watcher_new","object":{"name":"w"}})"},
           {MogAction::modify("configuration/project", {{"pid", Json(9)}, {"a", Json("x")}},
                              Json{{"deleted", 1}}),
            R"({"action":"modify","type":"configuration/project","key":{"a":"x","pid":9},)"
            R"("fields":{"deleted":1}})"},
       }) {
    // OrderedJson keeps member order, so the expected text also checks that the modify key, given
    // as pid then a, is written as a then pid.
    const std::string written = OrderedJson(c.action).dump();
    EXPECT_EQ(written, c.expected);
    // The written text is parsed again and must read back to an action equal to the one that was
    // written.
    EXPECT_EQ(read_mog_action(Json::parse(written)), c.action);
    EXPECT_EQ(c.action.type(), Json::parse(written)["type"]);
  }
}

TEST(MogAction, ReadingNeedsAKnownKindAndEveryMemberOfIt) {
  struct Case {
    std::string text;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"action": "delete", "type": "t"})",
            "unknown variant `delete`, expected one of `get`, `create`, `modify` at action"},
           {R"({"type": "t"})", "missing field `action`"},
           {R"({"action": "get"})", "missing field `type`"},
           {R"({"action": "create", "type": "t"})", "missing field `object`"},
           {R"({"action": "modify", "type": "t", "key": {}})", "missing field `fields`"},
           {R"({"action": "modify", "type": "t", "key": [], "fields": 1})",
            "invalid type: sequence, expected a map at key"},
       }) {
    // Every case must fail, and the message names the offending path where there is one, for
    // example " at key" when the modify key is an array instead of an object.
    const auto read = read_mog_action(Json::parse(c.text));
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().message(), c.expected);
  }
}

TEST(MogAction, ARequestBodyReadsBackAsTheActionsSent) {
  const std::vector<MogAction> actions = {MogAction::get("configuration/universe"),
                                          MogAction::create("t", Json::array())};
  OrderedJson body = {{"actions", actions}};
  EXPECT_EQ(read_mog_request_actions(Json::parse(body.dump())), actions);
  // An action inside the list that lacks its type is reported with its index in the path, here
  // actions[0].
  EXPECT_EQ(read_mog_request_actions(Json::parse(R"({"actions": [{"action": "get"}]})"))
                .error()
                .message(),
            "missing field `type` at actions[0]");
}

}  // namespace
}  // namespace zv::client::mog
