/*
 * Tests tokens and the token cache. A Token writes as JSON with a variant, its scope split into
 * universe and project, and an enabled flag. The cache writes as a map of ids in sorted order.
 * TokenCacheBuilder::join_mog turns server token lists into cache entries for known projects. A
 * submission token is enabled unless deleted, and an API token is enabled unless its metadata says
 * disabled. Tokens of unmapped projects are dropped, and a server id seen twice keeps one entry
 * and logs it. A direct double insert stops the process.
 */
#include "client/src/tokens/token_cache.hpp"

#include <optional>
#include <string>
#include <vector>

#include "utils/src/log.hpp"

#include <gtest/gtest.h>

namespace zv::client::tokens {
namespace {

using json::Json;

// Two scopes in one universe. Project 7 maps to web and 8 to mobile; project 99 is left unmapped
// to exercise dropping.
const OmbrexScope kScope("acme", "web");
const OmbrexScope kOtherScope("acme", "mobile");
const ProjectScopes kProjects = {{7, kScope}, {8, kOtherScope}};

// Shorthands for the expected cache entries, defaulting to the web scope.
Token submission(bool enabled, const OmbrexScope& scope = kScope) {
  return Token{.specific = Submission{}, .ctx = {scope}, .enabled = enabled};
}

Token api(std::string capabilities, bool enabled, const OmbrexScope& scope = kScope) {
  return Token{.specific = ApiToken{std::move(capabilities)}, .ctx = {scope}, .enabled = enabled};
}

// Every server API token gets the same capabilities and owner, so only id, project and metadata
// vary between cases.
mog::ApiToken mog_api_token(std::string id, std::uint32_t project,
                            std::optional<std::string> metadata) {
  return mog::ApiToken{.id = std::move(id),
                       .project = project,
                       .capabilities = "error:post query:post",
                       .owner = 1,
                       .metadata = std::move(metadata)};
}

// expires is always 0; only the deleted flag varies between submission tokens.
mog::Token mog_token(std::string id, std::uint32_t project, bool deleted) {
  return mog::Token{
      .id = std::move(id), .project = project, .owner = 1, .expires = 0, .deleted = deleted};
}

TEST(TokenJson, WritesItsMembersInOrder) {
  struct Case {
    Token token;
    std::string text;
  };
  // Submission writes as a bare string and Api as an object keyed by the variant name. Reading the
  // written text must give back the same token.
  for (const Case& c : std::vector<Case>{
           {submission(true),
            R"({"specific":"Submission","universe":"acme","project":"web","enabled":true})"},
           {api("error:post", false, kOtherScope),
            R"({"specific":{"Api":{"capabilities":"error:post"}},"universe":"acme",)"
            R"("project":"mobile","enabled":false})"},
       }) {
    EXPECT_EQ(OrderedJson(c.token).dump(), c.text);
    EXPECT_EQ(Token::read(Json::parse(c.text)), c.token) << c.text;
  }
}

TEST(TokenJson, ReadsAMissingEnabledAsTrueAndRejectsBadShapes) {
  // An absent "enabled" reads as true.
  EXPECT_EQ(Token::read(Json::parse(R"({"specific":"Submission","universe":"acme",
                                       "project":"web"})")),
            submission(true));
  struct Case {
    std::string text;
    std::string error;
  };
  // Each failure names the offending field with its path, e.g. "specific.Api" for a missing
  // capabilities member.
  for (const Case& c : std::vector<Case>{
           {R"({"universe":"u","project":"p"})", "missing field `specific`"},
           {R"({"specific":"Submission","project":"p"})", "missing field `universe`"},
           {R"({"specific":"Submission","universe":"u"})", "missing field `project`"},
           {R"({"specific":"Other","universe":"u","project":"p"})",
            "unknown variant `Other`, expected `Submission` or `Api` at specific"},
           {R"({"specific":{"Api":{}},"universe":"u","project":"p"})",
            "missing field `capabilities` at specific.Api"},
           {R"({"specific":{"Other":{}},"universe":"u","project":"p"})",
            "unknown variant `Other`, expected `Submission` or `Api` at specific"},
           {R"({"specific":"Submission","universe":"u","project":"p","enabled":1})",
            "invalid type: integer `1`, expected a boolean at enabled"},
       }) {
    const auto token = Token::read(Json::parse(c.text));
    ASSERT_FALSE(token.has_value()) << c.text;
    EXPECT_EQ(token.error().message(), c.error) << c.text;
  }
}

TEST(TokenCacheJson, RoundTripsWithSortedIds) {
  TokenCacheBuilder builder;
  // Inserted as "b" then "a", but written as "a" then "b", because ids are written sorted.
  builder.insert("b", api("sync:post", true));
  builder.insert("a", submission(false, kOtherScope));
  const TokenCache cache = std::move(builder).build();
  const std::string text = OrderedJson(cache).dump();
  EXPECT_EQ(text, R"({"tokens":{"a":{"specific":"Submission","universe":"acme","project":"mobile",)"
                  R"("enabled":false},"b":{"specific":{"Api":{"capabilities":"sync:post"}},)"
                  R"("universe":"acme","project":"web","enabled":true}}})");
  EXPECT_EQ(TokenCache::read(Json::parse(text)), cache);
  // An empty object fails because "tokens" is required.
  EXPECT_EQ(TokenCache::read(Json::parse("{}")).error().message(), "missing field `tokens`");
}

// Expected outcome: "deleted" is kept but disabled. "orphan" and "api-orphan" vanish because
// project 99 is not in kProjects. Null or empty metadata leaves an API token enabled. An extra
// member or an absent "disabled" flag also leaves it enabled. Only "off" is disabled.
TEST(TokenCacheBuilder, JoinsTokensOfKnownProjectsWithTheirUsability) {
  const TokenCache cache =
      TokenCacheBuilder::join_mog(
          kProjects,
          {mog_token("live", 7, false), mog_token("deleted", 8, true),
           mog_token("orphan", 99, false)},
          {mog_api_token("plain", 7, std::nullopt), mog_api_token("empty", 7, ""),
           mog_api_token("off", 8, R"({"disabled": true})"),
           mog_api_token("on", 8, R"({"disabled": false, "x": 1})"),
           mog_api_token("no-flag", 8, R"({"note": "kept"})"),
           mog_api_token("api-orphan", 99, std::nullopt)})
          .build();
  const std::string capabilities = "error:post query:post";
  const std::unordered_map<std::string, Token> expected = {
      {"live", submission(true)},
      {"deleted", submission(false, kOtherScope)},
      {"plain", api(capabilities, true)},
      {"empty", api(capabilities, true)},
      {"off", api(capabilities, false, kOtherScope)},
      {"on", api(capabilities, true, kOtherScope)},
      {"no-flag", api(capabilities, true, kOtherScope)},
  };
  EXPECT_EQ(cache.tokens, expected);
  ASSERT_NE(cache.find("off"), nullptr);
  EXPECT_FALSE(cache.find("off")->enabled);
  // find returns nullptr for an id that was dropped.
  EXPECT_EQ(cache.find("orphan"), nullptr);
}

// Unreadable metadata, whether invalid JSON or a non-boolean flag, leaves the token enabled. Two
// bad tokens in quick succession produce one warning, which names only the first token, its
// universe/project and the metadata text.
TEST(TokenCacheBuilder, KeepsTokensWithUnreadableMetadataAndWarnsAtMostEveryTenSeconds) {
  log::LogCapture capture;
  const auto cache =
      TokenCacheBuilder::join_mog(kProjects, {},
                                  {mog_api_token("bad1", 7, "not json"),
                                   mog_api_token("bad2", 7, R"({"disabled": "yes"})")})
          .build();
  EXPECT_TRUE(cache.find("bad1")->enabled);
  EXPECT_TRUE(cache.find("bad2")->enabled);
  EXPECT_EQ(capture.count("Got invalid metadata for token "), 1u);
  EXPECT_TRUE(
      capture.contains("Got invalid metadata for token bad1 on project acme/web: not json: "));
}

// The surviving entry is the enabled API token from project 7, not the deleted submission token
// from project 8, and the clash is logged instead of aborting.
TEST(TokenCacheBuilder, KeepsTheFirstOfTwoServerTokensWithOneId) {
  log::LogCapture capture;
  const auto cache = TokenCacheBuilder::join_mog(kProjects, {mog_token("same", 8, true)},
                                                 {mog_api_token("same", 7, std::nullopt)})
                         .build();
  EXPECT_EQ(cache.tokens.size(), 1u);
  EXPECT_EQ(*cache.find("same"), api("error:post query:post", true));
  EXPECT_TRUE(capture.contains("Token same appears twice"));
}

// Unlike join_mog, a direct insert of an existing id terminates the process with this message.
TEST(TokenCacheBuilderDeathTest, StopsOnADoubleInsert) {
  TokenCacheBuilder builder;
  builder.insert("t", submission(true));
  EXPECT_DEATH(builder.insert("t", submission(false)),
               "Double insert into the token cache is a programmer error");
}

// A missing "disabled" member reads as false and other members are ignored, but a non-object such
// as [] fails to read.
TEST(ApiTokenMeta, ReadsDisabledAndIgnoresOtherMembers) {
  EXPECT_FALSE(ApiTokenMeta::read(Json::parse("{}"))->disabled);
  EXPECT_TRUE(ApiTokenMeta::read(Json::parse(R"({"disabled": true, "by": "admin"})"))->disabled);
  EXPECT_FALSE(ApiTokenMeta::read(Json::parse("[]")).has_value());
}

}  // namespace
}  // namespace zv::client::tokens
