#include "service/src/httpd/http_message.hpp"

#include <algorithm>
#include <cctype>

namespace zv::service::httpd {
namespace {

std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name) {
  const auto it = std::ranges::find_if(
      headers, [&](const auto& header) { return header_name_equals(header.first, name); });
  if (it == headers.end()) {
    return std::nullopt;
  }
  return std::string_view(it->second);
}

}  // namespace

bool header_name_equals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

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
  const auto it = std::ranges::find_if(
      headers, [&](const auto& header) { return header_name_equals(header.first, name); });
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
