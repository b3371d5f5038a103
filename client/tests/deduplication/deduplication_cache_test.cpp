/*
 * Tests `DeduplicationCache`. `join_mog` files server rules and settings under their project's
 * scope, dropping objects whose project is not in the map. `write_members` adds only non-empty
 * maps, keyed by scope text such as "acme/web". `read_members` reads them back and refuses keys
 * that are not two-part scopes.
 */
#include "client/src/deduplication/deduplication_cache.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zv::client::deduplication {
namespace {

using json::Json;

const OmbrexScope kWeb("acme", "web");
const OmbrexScope kMobile("acme", "mobile");
// Project 99 is deliberately absent, so objects naming it are dropped.
const tokens::ProjectScopes kProjects = {{7, kWeb}, {8, kMobile}};

// Every field is fixed except project, id and name, so the written JSON is predictable.
mog::Deduplication rule(std::uint32_t project, std::uint32_t id, std::string name) {
  return mog::Deduplication{.project = project,
                            .name = std::move(name),
                            .id = id,
                            .owner = 1,
                            .languages = "c",
                            .platforms = std::nullopt,
                            .enabled = 1,
                            .rules = "[]",
                            .priority = 0};
}

// Goes through `dump()` and `Json::parse` so `read_members` reads a plain `Json`. A failed read
// yields an empty cache, and the caller's equality check then fails.
DeduplicationCache read_back(const OrderedJson& written) {
  const Json parsed = Json::parse(written.dump());
  const auto object = json::ObjectReader::of(parsed);
  auto cache = DeduplicationCache::read_members(*object);
  EXPECT_TRUE(cache.has_value()) << written.dump();
  return cache.value_or(DeduplicationCache::empty());
}

TEST(DeduplicationCache, JoinsObjectsOfKnownProjectsInServerOrder) {
  // Project 7's rules keep server order ("second" before "first", not sorted by id). Project 8's
  // later setting "new" replaces "old".
  const auto cache = DeduplicationCache::join_mog(
      kProjects, {rule(7, 2, "second"), rule(99, 3, "orphan"), rule(7, 1, "first")},
      {{.pid = 8, .configuration = "old"},
       {.pid = 99, .configuration = "orphan"},
       {.pid = 8, .configuration = "new"}});
  ASSERT_EQ(cache.callstack_rules.size(), 1u);
  const auto& web_rules = cache.callstack_rules.at(kWeb);
  ASSERT_EQ(web_rules.size(), 2u);
  EXPECT_EQ(web_rules[0].deduplication.name, "second");
  EXPECT_EQ(web_rules[1].deduplication.name, "first");
  ASSERT_EQ(cache.deduplication_settings.size(), 1u);
  EXPECT_EQ(cache.deduplication_settings.at(kMobile).project_deduplication_settings.configuration,
            "new");
}

TEST(DeduplicationCache, WritesOnlyNonEmptyMembersAndReadsThemBack) {
  struct Case {
    DeduplicationCache cache;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {DeduplicationCache::empty(), "{}"},
           {DeduplicationCache::join_mog(kProjects, {rule(7, 2, "r")}, {}),
            R"({"callstack_rules":{"acme/web":[{"project":7,"name":"r","id":2,"owner":1,)"
            R"("languages":"c","platforms":null,"enabled":1,"rules":"[]","priority":0}]}})"},
           {DeduplicationCache::join_mog(kProjects, {}, {{.pid = 8, .configuration = "{}"}}),
            R"({"deduplication_settings":{"acme/mobile":{"pid":8,"configuration":"{}"}}})"},
       }) {
    OrderedJson written = OrderedJson::object();
    c.cache.write_members(written);
    EXPECT_EQ(written.dump(), c.text);
    EXPECT_EQ(read_back(written), c.cache) << c.text;
  }
}

TEST(DeduplicationCache, RejectsKeysThatAreNotScopes) {
  struct Case {
    std::string text;
    std::string error;
  };
  // A scope key needs exactly one slash: "acme" lacks a second part and "a/b/c" has too many. A
  // good key with a non-array value fails at a bracketed, quoted path.
  for (const Case& c : std::vector<Case>{
           {R"({"deduplication_settings":{"acme":{"pid":8,"configuration":""}}})",
            "Invalid ombrexd scope: missing second part after / at deduplication_settings"},
           {R"({"callstack_rules":{"a/b/c":[]}})",
            "Invalid ombrexd scope: too many /s at callstack_rules"},
           {R"({"callstack_rules":{"a/b":{}}})",
            R"(invalid type: map, expected a sequence at callstack_rules["a/b"])"},
       }) {
    const Json parsed = Json::parse(c.text);
    const auto object = json::ObjectReader::of(parsed);
    const auto cache = DeduplicationCache::read_members(*object);
    ASSERT_FALSE(cache.has_value()) << c.text;
    EXPECT_EQ(cache.error().message(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace zv::client::deduplication
