/*
 * Reads the optional universe and project parameters; a missing one leaves its field empty, and a
 * decoding rejection from either returns at once.
 */
#include "service/src/auth/query_params.hpp"

#include <utility>

namespace zv::service {

std::expected<QueryParams, httpd::Rejection> QueryParams::from_request(
    httpd::RequestContext& context) {
  auto universe = ZV_TRY(context.query_optional<std::string>("universe"));
  auto project = ZV_TRY(context.query_optional<std::string>("project"));
  return QueryParams{.universe = std::move(universe), .project = std::move(project)};
}

}  // namespace zv::service
