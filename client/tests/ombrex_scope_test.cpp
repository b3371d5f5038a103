/*
 * Tests the universe/project scope. Its text form is the two parts joined by exactly one slash,
 * and either part may be empty. Scopes compare, order and hash by both parts. A scope can also be
 * written and read as universe and project members inside a larger record. Scope maps write their
 * keys as scope text in key order, with each value written through its to_json. Reading goes
 * through a supplied value reader, and a single bad key or value fails the whole map.
 */
#include "client/src/ombrex_scope.hpp"

#include <string>
#include <unordered_set>
#include <vector>

#include "client/src/ombrex_scope_map.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zv::client {
namespace {

TEST(OmbrexScope, ParsesExactlyOneSlash) {
  struct Case {
    std::string text;
    std::string universe;
    std::string project;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"u/p", "u", "p", ""},
           {"u/", "u", "", ""},
           {"/p", "", "p", ""},
           {"/", "", "", ""},
           {"u", "", "", "Invalid ombrexd scope: missing second part after /"},
           {"", "", "", "Invalid ombrexd scope: missing second part after /"},
           {"u/p/x", "", "", "Invalid ombrexd scope: too many /s"},
           {"u//", "", "", "Invalid ombrexd scope: too many /s"},
       }) {
    // Empty parts are allowed, so "/" is two empty texts, while a text without a slash, the empty
    // text included, has no second part.
    const auto scope = OmbrexScope::try_from(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(scope) << c.text;
      EXPECT_EQ(scope->get_universe(), c.universe);
      EXPECT_EQ(scope->get_project(), c.project);
      // For every valid case, to_string must give back the input exactly.
      EXPECT_EQ(scope->to_string(), c.text);
    } else {
      ASSERT_FALSE(scope) << c.text;
      EXPECT_EQ(scope.error().message(), c.error);
    }
  }
}

TEST(OmbrexScope, ComparesAndHashesByBothTexts) {
  const std::string universe = "u";
  const OmbrexScope a(universe, std::string("p"));
  const OmbrexScope b("u", "p");
  EXPECT_EQ(a, b);
  EXPECT_NE(a, OmbrexScope("u", "q"));
  EXPECT_NE(a, OmbrexScope("p", "u"));
  // Ordering compares the universe first, so a/z sorts before b/a despite its later project.
  EXPECT_LT(OmbrexScope("a", "z"), OmbrexScope("b", "a"));
  std::unordered_set<OmbrexScope> set{a, b, OmbrexScope("u", "q")};
  // a and b are equal, so the set keeps two of the three scopes inserted.
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(fmt::format("{}", a), "u/p");
}

TEST(OmbrexScope, IsTwoMembersOfItsRecord) {
  OrderedJson record = {{"id", "t1"}};
  // The members are appended after the record's existing ones, universe before project.
  write_scope_members(record, OmbrexScope("u", "p"));
  EXPECT_EQ(record.dump(), R"({"id":"t1","universe":"u","project":"p"})");

  const json::Json read_back = json::Json::parse(record.dump());
  const auto scope = read_scope_members(*json::ObjectReader::of(read_back));
  ASSERT_TRUE(scope);
  EXPECT_EQ(*scope, OmbrexScope("u", "p"));
  const json::Json missing = json::Json::parse(R"({"universe": "u"})");
  EXPECT_EQ(read_scope_members(*json::ObjectReader::of(missing)).error().message(),
            "missing field `project`");
}

// Settings: a value type of a scope map in these tests.
struct Settings {
  int level = 0;
  bool operator==(const Settings&) const = default;
};
void to_json(OrderedJson& out, const Settings& value) {
  out = {{"level", value.level}};
}
// The value reader handed to the map reader; it fails when level is missing or is not a 32-bit
// integer.
json::ReadResult<Settings> read_settings(const json::Json& value) {
  const auto object = ZV_TRY(json::ObjectReader::of(value));
  const auto level = ZV_TRY(object.required("level", json::read_i32));
  return Settings{level};
}

TEST(OmbrexScopeMap, WritesScopeTextKeysAndReadsThemBack) {
  // u2 is listed before u1 here, yet the written text has u1 first, so keys are written in scope
  // order.
  const OmbrexScopeMap<Settings> map = {{OmbrexScope("u2", "p"), {2}},
                                        {OmbrexScope("u1", "p"), {1}}};
  const OrderedJson written = serialize_ombrexd_scope_map(map);
  EXPECT_EQ(written.dump(), R"({"u1/p":{"level":1},"u2/p":{"level":2}})");
  const auto read_back =
      deserialize_ombrexd_scope_map(json::Json::parse(written.dump()), read_settings);
  ASSERT_TRUE(read_back);
  EXPECT_EQ(*read_back, map);
}

TEST(OmbrexScopeMap, OneBadKeyOrValueFailsTheWholeRead) {
  const auto bad_key = deserialize_ombrexd_scope_map(
      json::Json::parse(R"({"u/p": {"level": 1}, "bad": {"level": 2}})"), read_settings);
  ASSERT_FALSE(bad_key);
  // A valid first entry does not save the map: the one bad key makes the whole read fail.
  EXPECT_EQ(bad_key.error().message(), "Invalid ombrexd scope: missing second part after /");

  const auto bad_value =
      deserialize_ombrexd_scope_map(json::Json::parse(R"({"u/p": {}})"), read_settings);
  ASSERT_FALSE(bad_value);
  // A value error carries its key as a quoted path segment.
  EXPECT_EQ(bad_value.error().message(), R"(missing field `level` at ["u/p"])");
}

}  // namespace
}  // namespace zv::client
