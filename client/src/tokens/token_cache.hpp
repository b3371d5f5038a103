#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/src/json_helpers.hpp"
#include "client/src/mog/mog_objects.hpp"
#include "client/src/ombrex_scope.hpp"
#include "client/src/tokens/token.hpp"
#include "utils/src/json/json_reader.hpp"

namespace zv::client::tokens {

// Project id -> its scope, built by the caller from a server's universes and projects.
using ProjectScopes = std::unordered_map<std::uint32_t, OmbrexScope>;

// TokenCache: every token of one query server by token id. Immutable once built; a refresh
// builds a new one.
struct TokenCache {
  std::unordered_map<std::string, Token> tokens;

  // The token with `id`, or null.
  const Token* find(const std::string& id) const;

  // Reads the member "tokens" of `object` (an enclosing cache object or {"tokens": ...}).
  static json::ReadResult<TokenCache> read_members(const json::ObjectReader& object);
  static json::ReadResult<TokenCache> read(const json::Json& value);
  // Writes the member "tokens", ids sorted, into `out`.
  void write_members(OrderedJson& out) const;

  bool operator==(const TokenCache&) const = default;
};

void to_json(OrderedJson& out, const TokenCache& cache);

// TokenCacheBuilder: the token map while it is being filled.
class TokenCacheBuilder {
 public:
  TokenCacheBuilder() = default;

  // Every token and API token whose project is in `projects`. Ids the server repeats keep
  // their first token and are logged: bad server data must not stop the process.
  static TokenCacheBuilder join_mog(const ProjectScopes& projects,
                                    const std::vector<mog::Token>& tokens,
                                    const std::vector<mog::ApiToken>& api_tokens);

  // Adds one token; inserting an id twice is a programming error and stops the process.
  void insert(std::string id, Token token);
  bool contains(const std::string& id) const { return tokens_.contains(id); }

  TokenCache build() &&;

 private:
  void insert_from_server(std::string id, Token token);

  std::unordered_map<std::string, Token> tokens_;
};

}  // namespace zv::client::tokens
