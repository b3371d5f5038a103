/*
 * Decodes a form-encoded query string into ordered pairs and builds the InvalidQuery rejections
 * its lookups return.
 */
#include "service/src/httpd/routing/query_string.hpp"

#include "service/src/httpd/routing/percent_text.hpp"

#include <fmt/format.h>

namespace zv::service::httpd {

std::expected<QueryString, Rejection> QueryString::parse(std::string_view raw) {
  QueryString query;
  while (!raw.empty()) {
    const std::size_t amp = raw.find('&');
    const std::string_view pair = raw.substr(0, amp);
    raw.remove_prefix(amp == std::string_view::npos ? raw.size() : amp + 1);
    // Empty pairs, such as the one between the ampersands of "a=1&&b=2", are skipped.
    if (pair.empty()) {
      continue;
    }
    const std::size_t eq = pair.find('=');
    std::optional<std::string> name = decode_utf8_component(pair.substr(0, eq), true);
    // A pair without '=' gets an empty value, so "flag" becomes ("flag", "").
    std::optional<std::string> value = decode_utf8_component(
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
    if (!name || !value) {
      // One pair that is not UTF-8 after decoding fails the whole query.
      return std::unexpected(Rejection::InvalidQuery{"not UTF-8 text"});
    }
    query.pairs_.emplace_back(std::move(*name), std::move(*value));
  }
  return query;
}

std::expected<std::optional<std::string_view>, Rejection> QueryString::find(
    std::string_view name) const {
  std::optional<std::string_view> found;
  for (const auto& [key, value] : pairs_) {
    if (key != name) {
      continue;
    }
    // Two values would let different readers of the request see different parameters.
    if (found) {
      // "a=1&a=2" gives duplicate field `a`, even when the two values are equal.
      return std::unexpected(Rejection::InvalidQuery{fmt::format("duplicate field `{}`", name)});
    }
    // The view points into pairs_, so it is valid only while this QueryString lives.
    found = value;
  }
  return found;
}

Rejection QueryString::missing(std::string_view name) {
  return Rejection::InvalidQuery{fmt::format("missing field `{}`", name)};
}

Rejection QueryString::invalid(std::string_view name, std::string_view expected) {
  return Rejection::InvalidQuery{
      fmt::format("invalid value for `{}`: expected {}", name, expected)};
}

}  // namespace zv::service::httpd
