/*
 * Applies a reloaded configuration's cluster settings to a running service. It rebuilds the
 * cluster view from the new coordination section and installs it only if this node stays in a
 * cluster with the same role, carrying the running synchronizer over; otherwise it logs and keeps
 * the old view.
 */
#include "service/src/coordination/reload_cluster_config.hpp"

#include <optional>
#include <string>

#include "utils/src/log.hpp"

#include <fmt/format.h>

namespace zv::service {
namespace {

constexpr std::string_view kTarget = "zv_service::coordination::reload_cluster_config";

// The debug rendering of an optional role: Some("coordinator") or None.
std::string debug_role(const std::optional<std::string>& role) {
  return role ? fmt::format("Some({})", json::Json(*role).dump()) : "None";
}

}  // namespace

void reload_cluster_config(ServiceCore& service, const Config& new_config) {
  const auto current = service.cluster();
  // A service started outside a cluster has no view to replace, so the reload is skipped without a
  // log entry.
  if (!current) {
    return;  // joining a cluster needs a restart
  }
  auto rebuilt = Cluster::from_config(new_config.coordination, service.descriptor().host());
  if (!rebuilt) {
    log::error(kTarget, "Couldn't build new cluster config: {}",
               json::Json(rebuilt.error().debug()).dump());
    return;
  }
  // A successful build that yields null means the new configuration has no cluster for this host.
  const std::shared_ptr<Cluster> next = std::move(*rebuilt);
  if (!next) {
    log::error(kTarget, "Tried to remove this service from a cluster without a restart");
    return;
  }
  const std::string& own_host = service.descriptor().host();
  const auto old_role = current->role_of(own_host);
  const auto new_role = next->role_of(own_host);
  // The roles are compared as optionals, so two None values count as the same role.
  if (old_role != new_role) {
    log::error(kTarget, "Attempt to change role from {} to {} without restart",
               debug_role(old_role), debug_role(new_role));
    return;
  }
  // The synchronizer moves to the new view before it is installed, so the view never runs without
  // one.
  next->set_cluster_synchronizer(current->cluster_synchronizer());
  service.install_cluster(next);
  log::info(kTarget, "Cluster reload complete");
}

}  // namespace zv::service
