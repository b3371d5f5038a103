#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "client/src/json_helpers.hpp"
#include "client/src/ombrex_scope.hpp"
#include "utils/src/json/json_reader.hpp"

// One cached token of a query server: a submission token or an API token, the project it
// belongs to and whether it may be used.
namespace zv::client::tokens {

// A submission token carries nothing beyond its project.
struct Submission {
  bool operator==(const Submission&) const = default;
};

// An API token carries the capabilities text the server gave it, uninterpreted.
struct ApiToken {
  std::string capabilities;
  bool operator==(const ApiToken&) const = default;
};

using TokenType = std::variant<Submission, ApiToken>;

// The capability names an API token may hold; kept for callers that interpret them.
enum class TokenCapability { ErrorPost, SymbolPost, ObjectGet, QueryPost, SyncPost };

struct TokenContext {
  OmbrexScope scope;
  bool operator==(const TokenContext&) const = default;
};

struct Token {
  TokenType specific;
  TokenContext ctx;
  bool enabled = true;

  // {"specific", "universe", "project", "enabled"}; a missing "enabled" reads as true.
  static json::ReadResult<Token> read(const json::Json& value);
  bool operator==(const Token&) const = default;
};

void to_json(OrderedJson& out, const Token& token);

// ApiTokenMeta: the JSON text an API token keeps as "metadata"; only "disabled" matters.
struct ApiTokenMeta {
  bool disabled = false;

  static json::ReadResult<ApiTokenMeta> read(const json::Json& value);
};

}  // namespace zv::client::tokens
