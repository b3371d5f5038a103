/*
 * Tests the record types read from and written to mog JSON. The flag reader accepts only the
 * integers 0 and 1 and rejects other numbers, booleans, floats and strings with a message that
 * names the value it found. Record readers turn 0/1 members into bools and read a null or missing
 * optional text as absent. They report the first bad member by name. Writing keeps declaration
 * order, writes absent texts as null and flags as 0 or 1, and each record written and read back
 * compares equal.
 */
#include "client/src/mog/mog_objects.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zv::client::mog {
namespace {

using json::Json;

TEST(ReadFlag, AcceptsOnlyTheIntegersZeroAndOne) {
  EXPECT_EQ(read_flag(Json(0)), false);
  EXPECT_EQ(read_flag(Json(1)), true);
  struct Case {
    Json value;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{
           {Json(2), "invalid value: integer `2`, expected zero or one"},
           {Json(-1), "invalid value: integer `-1`, expected zero or one"},
           {Json(true), "invalid type: boolean `true`, expected zero or one"},
           {Json(1.0), "invalid type: floating point `1.0`, expected zero or one"},
           {Json("1"), "invalid type: string \"1\", expected zero or one"},
       }) {
    // Each rejection keeps the JSON kind of the value in its message, so 1.0 is refused as
    // floating point even though it equals 1.
    EXPECT_EQ(read_flag(c.value).error().message(), c.expected);
  }
}

// Parses the text and hands it to the record type's own read, so each case below exercises one
// type's reader.
template <MogObject T>
json::ReadResult<T> read(std::string_view text) {
  return T::read(Json::parse(text));
}

TEST(MogObjects, ReadTheirKeysAndFlags) {
  EXPECT_EQ(read<Universe>(R"({"id": 3, "name": "u", "deleted": 1})"), (Universe{3, "u", true}));
  EXPECT_EQ(read<Project>(R"({"pid": 9, "universe": 3, "name": "p", "owner": 4, "deleted": 0})"),
            (Project{9, 3, "p", 4, false}));
  EXPECT_EQ(read<Token>(R"({"id": "t", "project": 9, "owner": 4, "expires": 0, "deleted": 1})"),
            (Token{"t", 9, 4, 0, true}));
  EXPECT_EQ(read<ApiToken>(R"({"id": "a", "project": 9, "capabilities": "error:post",
                               "owner": 4, "metadata": null})"),
            (ApiToken{"a", 9, "error:post", 4, std::nullopt}));
  EXPECT_EQ(read<ProjectDeduplicationSettings>(R"({"pid": 9, "configuration": "{}"})"),
            (ProjectDeduplicationSettings{9, "{}"}));
  // The document has no args member, which reads as nullopt in the sixth position.
  EXPECT_EQ(read<WatcherNew>(R"({"name": "w", "project": 9, "owner": 4, "event_type": "e",
      "action": "a", "action_type": "t", "period": 60, "sum": 1, "settings": "{}"})"),
            (WatcherNew{"w", 9, 4, "e", "a", std::nullopt, "t", 60, 1, "{}"}));
  // There is no platforms member, which reads as nullopt, and priority may be negative.
  EXPECT_EQ(read<Deduplication>(R"({"project": 9, "name": "d", "id": 2, "owner": 4,
      "languages": "c", "enabled": 1, "rules": "[]", "priority": -5})"),
            (Deduplication{9, "d", 2, 4, "c", std::nullopt, 1, "[]", -5}));
}

TEST(MogObjects, ReportTheFirstBadKey) {
  EXPECT_EQ(read<Token>(R"({"id": "t", "project": 9, "owner": 4, "expires": 0, "deleted": 2})")
                .error()
                .message(),
            "invalid value: integer `2`, expected zero or one at deleted");
  // 4294967296 is one more than the largest u32, so the id overflows and is reported with its
  // member name.
  EXPECT_EQ(read<Universe>(R"({"id": 4294967296, "name": "u", "deleted": 0})").error().message(),
            "invalid value: integer `4294967296`, expected u32 at id");
  // Only the first missing member, project, is reported, although most members are missing.
  EXPECT_EQ(read<WatcherNew>(R"({"name": "w"})").error().message(), "missing field `project`");
  EXPECT_EQ(read<ApiToken>("[]").error().message(),
            "invalid type: sequence, expected struct ApiToken");
}

TEST(MogObjects, WriteKeysInDeclarationOrderWithNullForAbsentTexts) {
  // languages is absent and written as null, while platforms holds text.
  EXPECT_EQ(OrderedJson(Deduplication{9, "d", 2, 4, std::nullopt, "linux", 1, "[]", -5}).dump(),
            R"({"project":9,"name":"d","id":2,"owner":4,"languages":null,"platforms":"linux",)"
            R"("enabled":1,"rules":"[]","priority":-5})");
  EXPECT_EQ(OrderedJson(ProjectDeduplicationSettings{9, "{}"}).dump(),
            R"({"pid":9,"configuration":"{}"})");
  EXPECT_EQ(OrderedJson(Universe{3, "u", true}).dump(), R"({"id":3,"name":"u","deleted":1})");
  EXPECT_EQ(OrderedJson(Token{"t", 9, 4, 7, false}).dump(),
            R"({"id":"t","project":9,"owner":4,"expires":7,"deleted":0})");

  // Round trips where the optional args text is present and the metadata text holds JSON.
  const WatcherNew watcher{"w", 9, 4, "e", "a", "args", "t", 60, 1, "{}"};
  EXPECT_EQ(WatcherNew::read(Json::parse(OrderedJson(watcher).dump())), watcher);
  const Project project{9, 3, "p", 4, true};
  EXPECT_EQ(Project::read(Json::parse(OrderedJson(project).dump())), project);
  const ApiToken token{"a", 9, "c", 4, R"({"disabled":true})"};
  EXPECT_EQ(ApiToken::read(Json::parse(OrderedJson(token).dump())), token);
}

}  // namespace
}  // namespace zv::client::mog
