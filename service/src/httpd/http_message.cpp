/*
 * Gives requests and responses header lookup and header setting by name, ignoring ASCII case, on
 * top of plain lists of name-value pairs.
 */
#include "service/src/httpd/http_message.hpp"

#include <algorithm>

#include "utils/src/ascii_case.hpp"

namespace zv::service::httpd {
namespace {

// A linear scan that returns the first match; the view points into `headers` and is only good
// while that list is unchanged.
std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name) {
  const auto it = std::ranges::find_if(headers, [&](const auto& header) {
    return utils::equals_ignoring_ascii_case(header.first, name);
  });
  if (it == headers.end()) {
    return std::nullopt;
  }
  return std::string_view(it->second);
}

}  // namespace

std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
  return find_header(headers, name);
}

HttpResponse HttpResponse::with_body(unsigned status, std::string content_type, std::string body) {
  HttpResponse response;
  response.status = status;
  response.headers.emplace_back("content-type", std::move(content_type));
  response.body = std::move(body);
  return response;
}

HttpResponse& HttpResponse::set_header(std::string name, std::string value) {
  // An existing header keeps its position and its first-written name and only takes the new value;
  // otherwise the pair is appended.
  const auto it = std::ranges::find_if(headers, [&](const auto& header) {
    return utils::equals_ignoring_ascii_case(header.first, name);
  });
  if (it == headers.end()) {
    headers.emplace_back(std::move(name), std::move(value));
  } else {
    it->second = std::move(value);
  }
  return *this;
}

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  return find_header(headers, name);
}

}  // namespace zv::service::httpd
