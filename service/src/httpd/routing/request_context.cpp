/*
 * Answers a handler's lookups on its request: path parameters by name, required headers checked
 * byte by byte, and the query string, parsed on first use.
 */
#include "service/src/httpd/routing/request_context.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace zv::service::httpd {
namespace {

bool is_field_value(std::string_view value) {
  return std::ranges::all_of(value, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Only visible ASCII from 0x20 to 0x7E, plus tab, passes. DEL, other control bytes and any
    // byte of 0x80 or above make the value invalid, so a UTF-8 letter such as é fails.
    return (byte >= 0x20 && byte < 0x7F) || byte == '\t';
  });
}

}  // namespace

std::string_view RequestContext::param(std::string_view name) const {
  const auto it = std::ranges::find(params_, name, &PathParam::name);
  if (it == params_.end()) {
    throw std::out_of_range("route has no path parameter " + std::string(name));
  }
  return it->value;
}

std::expected<std::string_view, Rejection> RequestContext::require_header(
    std::string_view name) const {
  const std::optional<std::string_view> value = request_.header(name);
  if (!value) {
    return std::unexpected(Rejection::MissingHeader{std::string(name)});
  }
  if (!is_field_value(*value)) {
    return std::unexpected(Rejection::InvalidHeader{std::string(name)});
  }
  return *value;
}

std::expected<std::reference_wrapper<const QueryString>, Rejection> RequestContext::query() {
  if (!query_) {
    query_ = QueryString::parse(request_.query);
  }
  // The cache keeps the parse's outcome, error included, so a bad query is parsed only once and
  // every later call returns the same rejection.
  if (!*query_) {
    return std::unexpected(query_->error());
  }
  return std::cref(**query_);
}

}  // namespace zv::service::httpd
