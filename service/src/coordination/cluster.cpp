/*
 * Builds an immutable cluster view from the coordination section. Nodes are indexed by URL host
 * and grouped by role, and all of them are kept in configuration order. The view is rejected
 * unless this node's host is listed and exactly one node has the coordinator role. The lookups
 * node_at, role_of and coordinator all go through the by-hostname map.
 */
#include "service/src/coordination/cluster.hpp"

#include <vector>

#include <fmt/format.h>

namespace zv::service {
namespace {

// Copies each configured node's URL and role, keeping configuration order.
std::vector<RegisteredNode> registered_nodes(const CoordinationConfig& section) {
  std::vector<RegisteredNode> nodes;
  nodes.reserve(section.nodes.size());
  for (const NodeConfig& node : section.nodes) {
    nodes.push_back(RegisteredNode{.url = node.url, .role = node.role});
  }
  return nodes;
}

std::map<std::string, NodeList, std::less<>> group_by_role(
    const std::vector<RegisteredNode>& nodes) {
  std::map<std::string, std::vector<RegisteredNode>, std::less<>> groups;
  for (const RegisteredNode& node : nodes) {
    // Because the map orders the roles, each role's list keeps its nodes in configuration order.
    groups[node.role].push_back(node);
  }
  std::map<std::string, NodeList, std::less<>> shared;
  for (auto& [role, members] : groups) {
    // Each role list becomes a shared const vector, so readers can hold it after the view is
    // replaced.
    shared.emplace(role, std::make_shared<const std::vector<RegisteredNode>>(std::move(members)));
  }
  return shared;
}

}  // namespace

Result<std::shared_ptr<Cluster>> Cluster::from_config(
    const std::optional<CoordinationConfig>& section, std::string_view own_host) {
  if (!section) {
    // Success with a null view means the node is not clustered; it is not an error.
    return nullptr;
  }
  std::shared_ptr<Cluster> cluster(new Cluster());
  std::vector<RegisteredNode> nodes = registered_nodes(*section);
  for (const RegisteredNode& node : nodes) {
    // Two entries with the same host leave the later one in the map.
    cluster->nodes_by_hostname_.insert_or_assign(node.url.host(), node);
  }
  if (!cluster->nodes_by_hostname_.contains(own_host)) {
    return fail(fmt::format("Missing self hostname={} from cluster, check descriptor", own_host));
  }
  const RegisteredNode* coordinator = nullptr;
  // The scan covers the vector, not the map, so two coordinator entries fail even if they share a
  // host.
  for (const RegisteredNode& node : nodes) {
    if (node.role != kCoordinatorRole) {
      continue;
    }
    if (coordinator != nullptr) {
      return fail("Shouldn't have more than one coordinator");
    }
    coordinator = &node;
  }
  if (coordinator == nullptr) {
    return fail("Should have at least one coordinator");
  }
  if (!cluster->role_of(own_host)) {
    return fail("Service is in a cluster, but unable to determine the role for this node");
  }
  // coordinator points into nodes, so its host is copied before nodes is moved out below.
  cluster->coordinator_hostname_ = coordinator->url.host();
  cluster->token_ = section->token;
  cluster->nodes_by_role_ = group_by_role(nodes);
  // group_by_role copied the nodes first; only now can the vector be moved into all_nodes_.
  cluster->all_nodes_ = std::make_shared<const std::vector<RegisteredNode>>(std::move(nodes));
  return cluster;
}

const RegisteredNode* Cluster::node_at(std::string_view host) const {
  const auto found = nodes_by_hostname_.find(host);
  // The pointer refers into the map and stays valid as long as this view exists.
  return found == nodes_by_hostname_.end() ? nullptr : &found->second;
}

std::optional<std::string> Cluster::role_of(std::string_view host) const {
  const RegisteredNode* node = node_at(host);
  return node ? std::optional(node->role) : std::nullopt;
}

std::optional<RegisteredNode> Cluster::coordinator() const {
  const RegisteredNode* node = node_at(coordinator_hostname_);
  return node ? std::optional(*node) : std::nullopt;
}

}  // namespace zv::service
