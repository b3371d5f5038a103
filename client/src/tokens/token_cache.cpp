/*
 * Holds one query server's tokens by id and builds them from the server's lists. join_mog turns
 * each API token and submission token into a Token through the caller's project-to-scope table,
 * skipping projects that are not in it. insert_from_server keeps the first token for a repeated
 * id. build moves the finished map out. TokenCache reads and writes itself as the "tokens" member
 * of an object.
 */
#include "client/src/tokens/token_cache.hpp"

#include <utility>

#include "utils/src/error.hpp"
#include "utils/src/log.hpp"
#include "utils/src/rate_limited_logging.hpp"

namespace zv::client::tokens {
namespace {

constexpr std::string_view kLogTarget = "zv_client::tokens";
// Invalid metadata is warned about at most once per this many seconds, however many tokens carry
// it.
constexpr double kMetadataWarningPeriodSeconds = 10.0;

// An API token is usable unless its metadata says "disabled"; metadata that cannot be read
// leaves the token usable (the server accepted it) and is reported.
bool api_token_enabled(const mog::ApiToken& token, const OmbrexScope& scope) {
  // Absent or empty metadata counts as no metadata, so the token is enabled without parsing
  // anything.
  if (!token.metadata || token.metadata->empty()) {
    return true;
  }
  auto meta = json::read_document(*token.metadata, ApiTokenMeta::read);
  if (meta) {
    // Metadata parsed with "disabled": true makes the token unusable; without that key it reads as
    // false and the token stays enabled.
    return !meta->disabled;
  }
  ZV_RATELIMITED(kMetadataWarningPeriodSeconds, [&] {
    log::warn(kLogTarget, "Got invalid metadata for token {} on project {}: {}: {}", token.id,
              scope.to_string(), *token.metadata, meta.error().message());
  });
  return true;
}

}  // namespace

const Token* TokenCache::find(const std::string& id) const {
  const auto it = tokens.find(id);
  // The pointer refers into the map and stays valid only while this cache is alive and unchanged.
  return it == tokens.end() ? nullptr : &it->second;
}

json::ReadResult<TokenCache> TokenCache::read_members(const json::ObjectReader& object) {
  // Each member is read with Token::read; one malformed token fails the whole cache.
  auto tokens = ZV_TRY(object.required("tokens", json::map_of(Token::read)));
  return TokenCache{.tokens = std::move(tokens)};
}

json::ReadResult<TokenCache> TokenCache::read(const json::Json& value) {
  const auto object = ZV_TRY(json::ObjectReader::of(value, "struct TokenCache"));
  return read_members(object);
}

void TokenCache::write_members(OrderedJson& out) const {
  // Writing ids in sorted order keeps the output identical for equal caches, whatever the map's
  // iteration order.
  out["tokens"] = write_sorted_map(tokens);
}

void to_json(OrderedJson& out, const TokenCache& cache) {
  out = OrderedJson::object();
  cache.write_members(out);
}

TokenCacheBuilder TokenCacheBuilder::join_mog(const ProjectScopes& projects,
                                              const std::vector<mog::Token>& tokens,
                                              const std::vector<mog::ApiToken>& api_tokens) {
  TokenCacheBuilder builder;
  // API tokens are inserted before submission tokens. If an id appears in both lists, the API
  // token is kept and the submission token is logged as the duplicate.
  for (const auto& api_token : api_tokens) {
    const auto scope = projects.find(api_token.project);
    // Tokens whose project is not in projects are dropped without a log.
    if (scope == projects.end()) {
      continue;
    }
    builder.insert_from_server(api_token.id,
                               Token{
                                   .specific = ApiToken{.capabilities = api_token.capabilities},
                                   .ctx = TokenContext{.scope = scope->second},
                                   .enabled = api_token_enabled(api_token, scope->second),
                               });
  }
  for (const auto& token : tokens) {
    const auto scope = projects.find(token.project);
    if (scope == projects.end()) {
      continue;
    }
    // A submission token is enabled unless the server marked it deleted.
    builder.insert_from_server(token.id, Token{
                                             .specific = Submission{},
                                             .ctx = TokenContext{.scope = scope->second},
                                             .enabled = !token.deleted,
                                         });
  }
  return builder;
}

void TokenCacheBuilder::insert(std::string id, Token token) {
  if (!tokens_.emplace(std::move(id), std::move(token)).second) {
    fatal("Double insert into the token cache is a programmer error");
  }
}

void TokenCacheBuilder::insert_from_server(std::string id, Token token) {
  // Checking first means duplicates from the server only log and return; insert's fatal path is
  // left for the caller's own double inserts.
  if (contains(id)) {
    log::warn(kLogTarget, "Token {} appears twice on project {}: keeping the first one", id,
              token.ctx.scope.to_string());
    return;
  }
  insert(std::move(id), std::move(token));
}

// This is callable only on an rvalue, as std::move(builder).build(). It moves the map out, leaving
// the builder's map in a moved-from state.
TokenCache TokenCacheBuilder::build() && {
  return TokenCache{.tokens = std::move(tokens_)};
}

}  // namespace zv::client::tokens
