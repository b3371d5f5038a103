/*
 * Serves the registered nodes as JSON with status 200 once the cluster signature check passes; a
 * failed check returns its rejection before the node list is read.
 */
#include "service/src/api/list_nodes.hpp"

#include "service/src/api/cluster_request_auth.hpp"

namespace zv::service {

client::OrderedJson list_nodes_response(const NodeList& nodes) {
  client::OrderedJson list = client::OrderedJson::array();
  // Entries keep the list's order; an empty list gives {"nodes": []}.
  for (const RegisteredNode& node : *nodes) {
    client::OrderedJson entry;
    entry["url"] = node.url.str();
    entry["role"] = node.role;
    list.push_back(std::move(entry));
  }
  client::OrderedJson response;
  response["nodes"] = std::move(list);
  return response;
}

httpd::RouteResult handle_list_nodes(const ServiceCore& service, httpd::RequestContext& context) {
  if (auto authenticated = authenticate_cluster_request(service, context); !authenticated) {
    return std::unexpected(std::move(authenticated).error());
  }
  return httpd::HttpResponse::json(200, list_nodes_response(service.get_all_nodes()).dump());
}

}  // namespace zv::service
