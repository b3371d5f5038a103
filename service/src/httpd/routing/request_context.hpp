#pragma once

#include <expected>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "service/src/httpd/http_message.hpp"
#include "service/src/httpd/routing/query_string.hpp"
#include "service/src/httpd/routing/rejection.hpp"
#include "service/src/httpd/routing/route_pattern.hpp"

namespace zv::service::httpd {

// RequestContext: what a route's handler works from: the request, the segments its pattern
// captured, and the checks that reject a request (missing headers, undecodable queries).
class RequestContext {
 public:
  RequestContext(HttpRequest request, std::vector<PathParam> params)
      : request_(std::move(request)), params_(std::move(params)) {}

  const HttpRequest& request() const { return request_; }
  const std::vector<PathParam>& params() const { return params_; }
  // The segment captured by "{name}"; throws std::out_of_range when the route's pattern has
  // no such parameter (a programming error, answered 500 by the router).
  std::string_view param(std::string_view name) const;

  // The header's value; MissingHeader when absent, InvalidHeader when it holds bytes that are
  // not visible ASCII, blanks or tabs.
  std::expected<std::string_view, Rejection> require_header(std::string_view name) const;

  // The decoded query string; parsed at the first call and kept.
  std::expected<std::reference_wrapper<const QueryString>, Rejection> query();

  template <QueryValue T>
  std::expected<std::optional<T>, Rejection> query_optional(std::string_view name) {
    auto parsed = query();
    if (!parsed) {
      return std::unexpected(parsed.error());
    }
    return parsed->get().template optional<T>(name);
  }
  template <QueryValue T>
  std::expected<T, Rejection> query_required(std::string_view name) {
    auto parsed = query();
    if (!parsed) {
      return std::unexpected(parsed.error());
    }
    return parsed->get().template required<T>(name);
  }

 private:
  HttpRequest request_;
  std::vector<PathParam> params_;
  std::optional<std::expected<QueryString, Rejection>> query_;
};

}  // namespace zv::service::httpd
