#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "service/src/config/config.hpp"
#include "service/src/coordination/cluster_synchronizer.hpp"
#include "service/src/coordination/registered_node.hpp"
#include "utils/src/error.hpp"

namespace zv::service {

// Cluster: the view of the cluster this node takes part in, built from the "coordination"
// section. The service shares it through an atomically swapped slot and replaces it whole
// on a reload; only the synchronizer slot changes inside a view.
class Cluster {
 public:
  // The view of `section` for the node whose descriptor host is `own_host`; null when there is
  // no section (not clustered). Fails when this node is not listed or the coordinator is not
  // exactly one node.
  static Result<std::shared_ptr<Cluster>> from_config(
      const std::optional<CoordinationConfig>& section, std::string_view own_host);

  const std::string& coordinator_hostname() const { return coordinator_hostname_; }
  const std::string& token() const { return token_; }
  // Every node by its URL's host; of two entries with one host the later wins.
  const std::map<std::string, RegisteredNode, std::less<>>& nodes_by_hostname() const {
    return nodes_by_hostname_;
  }
  const std::map<std::string, NodeList, std::less<>>& nodes_by_role() const {
    return nodes_by_role_;
  }
  // Every node in configuration order.
  const NodeList& all_nodes() const { return all_nodes_; }

  // The node serving at `host`, if any.
  const RegisteredNode* node_at(std::string_view host) const;
  // The role of the node serving at `host`, if any.
  std::optional<std::string> role_of(std::string_view host) const;
  // The coordinator's entry.
  std::optional<RegisteredNode> coordinator() const;

  // The installed synchronizer, or null.
  std::shared_ptr<ClusterSynchronizer> cluster_synchronizer() const {
    return cluster_synchronizer_.load();
  }
  void set_cluster_synchronizer(std::shared_ptr<ClusterSynchronizer> synchronizer) {
    cluster_synchronizer_.store(std::move(synchronizer));
  }

 private:
  Cluster() = default;

  std::string coordinator_hostname_;
  std::string token_;
  std::map<std::string, RegisteredNode, std::less<>> nodes_by_hostname_;
  std::map<std::string, NodeList, std::less<>> nodes_by_role_;
  NodeList all_nodes_;
  std::atomic<std::shared_ptr<ClusterSynchronizer>> cluster_synchronizer_;
};

}  // namespace zv::service
