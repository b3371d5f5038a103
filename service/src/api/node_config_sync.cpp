/*
 * Serves the coordinator state that other nodes copy. The handler first checks the cluster
 * signature. prepare_node_config then copies the session cache and takes the maintainer snapshot,
 * adding the synchronizer's update only when a synchronizer is installed. to_compressed then
 * serialises and compresses the whole.
 */
#include "service/src/api/node_config_sync.hpp"

#include <utility>

#include "service/src/api/cluster_request_auth.hpp"
#include "service/src/httpd/routing/convert_error.hpp"

namespace zv::service {

Result<NodeConfigSyncResponse> prepare_node_config(const ServiceCore& service) {
  NodeConfigSyncResponse response{
      .ombrexd_session_cache = service.clone_session_cache(),
      .mog_maintainer_snapshot = service.prepare_mog_maintainer_snapshot(),
      .cluster_synchronizer_update = std::nullopt,
  };
  // An error from write_update fails the whole response rather than leaving the update out.
  if (const auto synchronizer = service.get_cluster_synchronizer()) {
    response.cluster_synchronizer_update = ZV_TRY(synchronizer->write_update());
  }
  return response;
}

httpd::RouteResult handle_node_config_sync(const ServiceCore& service,
                                           httpd::RequestContext& context) {
  if (auto authenticated = authenticate_cluster_request(service, context); !authenticated) {
    return std::unexpected(std::move(authenticated).error());
  }
  // The lambda lets ZV_TRY cover both preparing and compressing, so one error path turns either
  // failure into a rejection.
  auto compressed = [&]() -> Result<std::string> {
    const NodeConfigSyncResponse response = ZV_TRY(prepare_node_config(service));
    return response.to_compressed();
  }();
  if (!compressed) {
    return std::unexpected(httpd::convert_error_to_reject(compressed.error()));
  }
  auto reply = httpd::HttpResponse::json(200, std::move(*compressed));
  reply.set_header("Content-Encoding", "zstd");
  return reply;
}

}  // namespace zv::service
