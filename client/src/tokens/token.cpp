/*
 * Reads and writes cached tokens. A Token object holds "specific", the scope members handled by
 * the scope helpers, and "enabled". The type is written as the bare name "Submission" or as a
 * one-key {"Api": {"capabilities": ...}} object, and the reader accepts exactly those two shapes.
 * ApiTokenMeta reads only the "disabled" flag.
 */
#include "client/src/tokens/token.hpp"

#include <array>
#include <utility>

namespace zv::client::tokens {
namespace {

using json::Json;
using json::ObjectReader;
using json::ReadResult;

constexpr std::string_view kSubmission = "Submission";
constexpr std::string_view kApi = "Api";
constexpr std::array<std::string_view, 2> kVariants = {kSubmission, kApi};

// "Submission" as a bare name; an API token as {"Api": {"capabilities": text}}.
ReadResult<TokenType> read_token_type(const Json& value) {
  // A bare "Api" string is a known name but lacks its capabilities, so it fails as a wrong type
  // rather than as an unknown variant.
  if (value.is_string()) {
    const auto index = ZV_TRY(json::read_variant(value, kVariants));
    if (kVariants[index] == kSubmission) {
      return Submission{};
    }
    return std::unexpected(json::invalid_type(value, "struct variant TokenType::Api"));
  }
  const auto object = ZV_TRY(ObjectReader::of(value, "enum TokenType"));
  // Exactly one key is required: both {} and {"Api": ..., "x": ...} fail here, before the name is
  // checked.
  if (object.members().size() != 1) {
    return std::unexpected(json::invalid_value(value, "map with a single key"));
  }
  const auto& [name, body] = *object.members().begin();
  // Any other single key, including "Submission" written as an object, fails as an unknown variant
  // that lists both names.
  if (name != kApi) {
    return std::unexpected(json::unknown_variant(name, kVariants));
  }
  const auto api = ZV_TRY(ObjectReader::of(body, "struct variant TokenType::Api"));
  auto capabilities = api.required("capabilities", json::read_string);
  // The error is wrapped with the "Api" key, so its path names the member it came from.
  if (!capabilities) {
    return std::unexpected(std::move(capabilities).error().within_key(kApi));
  }
  return ApiToken{.capabilities = std::move(*capabilities)};
}

OrderedJson write_token_type(const TokenType& specific) {
  if (const auto* api = std::get_if<ApiToken>(&specific)) {
    OrderedJson body = OrderedJson::object();
    body["capabilities"] = api->capabilities;
    OrderedJson out = OrderedJson::object();
    out[std::string(kApi)] = std::move(body);
    return out;
  }
  // Every case other than ApiToken is Submission, written as the bare name.
  return OrderedJson(kSubmission);
}

}  // namespace

ReadResult<Token> Token::read(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct Token"));
  auto specific = ZV_TRY(object.required("specific", read_token_type));
  // The scope members are read from the same object as "specific" and "enabled", not from a nested
  // object.
  auto scope = ZV_TRY(read_scope_members(object));
  const auto enabled = ZV_TRY(object.get_or("enabled", json::read_bool, true));
  return Token{
      .specific = std::move(specific),
      .ctx = TokenContext{.scope = std::move(scope)},
      .enabled = enabled,
  };
}

void to_json(OrderedJson& out, const Token& token) {
  out = OrderedJson::object();
  out["specific"] = write_token_type(token.specific);
  write_scope_members(out, token.ctx.scope);
  out["enabled"] = token.enabled;
}

ReadResult<ApiTokenMeta> ApiTokenMeta::read(const Json& value) {
  const auto object = ZV_TRY(ObjectReader::of(value, "struct ApiTokenMeta"));
  // A missing "disabled" reads as false, leaving the token usable.
  const auto disabled = ZV_TRY(object.get_or("disabled", json::read_bool, false));
  return ApiTokenMeta{.disabled = disabled};
}

}  // namespace zv::client::tokens
