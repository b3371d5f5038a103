#pragma once

#include <expected>
#include <optional>
#include <string>

#include "service/src/httpd/routing/rejection.hpp"
#include "service/src/httpd/routing/request_context.hpp"
#include "utils/src/error.hpp"

namespace zv::service {

// QueryParams: the scope an authenticated request names in its query string; other
// parameters are the route's own and ignored here.
struct QueryParams {
  std::optional<std::string> universe;
  std::optional<std::string> project;

  // An undecodable query string is the HTTP layer's rejection (400).
  static std::expected<QueryParams, httpd::Rejection> from_request(httpd::RequestContext& context);
};

}  // namespace zv::service
