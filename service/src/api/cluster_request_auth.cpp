/*
 * Reads the hmac query parameter as text and the timestamp as an unsigned 64-bit number. It passes
 * them, with the request path and the current time, to the bodyless cluster check run against the
 * service's current cluster. It turns any failure into a rejection.
 */
#include "service/src/api/cluster_request_auth.hpp"

#include <cstdint>
#include <string>

#include "service/src/coordination/cluster_auth.hpp"
#include "service/src/httpd/routing/convert_error.hpp"

namespace zv::service {

std::expected<void, httpd::Rejection> authenticate_cluster_request(const ServiceCore& service,
                                                                   httpd::RequestContext& context) {
  auto hmac = context.query_required<std::string>("hmac");
  if (!hmac) {
    return std::unexpected(std::move(hmac).error());
  }
  // Each parameter error returns before the next parameter is read, so a request lacking both is
  // refused over the hmac.
  auto timestamp = context.query_required<std::uint64_t>("timestamp");
  if (!timestamp) {
    return std::unexpected(std::move(timestamp).error());
  }
  const cluster_auth::ClusterAuthQparams params{.hmac = std::move(*hmac), .timestamp = *timestamp};
  const auto cluster = service.cluster();
  auto checked = cluster_auth::auth_cluster_request_bodyless(
      cluster.get(), params, context.request().path, utils::Clock::now());
  if (!checked) {
    return std::unexpected(httpd::convert_error_to_reject(checked.error()));
  }
  return {};
}

}  // namespace zv::service
