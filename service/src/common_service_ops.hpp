#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "client/src/config_data.hpp"
#include "client/src/ombrexd_session_cache.hpp"
#include "service/src/auth/auth_cache.hpp"
#include "service/src/coordination/cluster_synchronizer.hpp"
#include "service/src/coordination/registered_node.hpp"
#include "service/src/mog_cache/cache_maintainer_snapshot.hpp"
#include "utils/src/error.hpp"
#include "utils/src/json/json_reader.hpp"
#include "utils/src/url.hpp"

namespace zv::service {

// MogMaintainerSnapshot: the exported state of the configuration-object cache maintainer, as
// the coordinator hands it to the other nodes.
using MogMaintainerSnapshot = mog_cache::CacheMaintainerSnapshot;

// CommonServiceOps: what framework handlers need from the service without knowing its
// configuration type.
class CommonServiceOps {
 public:
  virtual ~CommonServiceOps() = default;

  // The descriptor's HMAC check of a query server's challenge.
  virtual bool validate_hmac(std::string_view nonce, std::string_view hmac) const = 0;
  // Whether the service logs in to query servers that announce themselves.
  virtual bool auto_login() const = 0;
  // Logs in to the query server at `url`, whose users know it as `console_url`, and records the
  // login and the universes it serves.
  virtual Result<void> perform_login(const utils::Url& url, const utils::Url& console_url) = 0;
  // The configuration document of the session `token` at the query server `url`.
  virtual Result<client::ConfigData> fetch_ombrexd_config(const utils::Url& url,
                                                          std::string_view token) const = 0;
  // The shared cluster token; absent when the service is not clustered.
  virtual std::optional<std::string> get_cluster_token() const = 0;
  // Whether this node is its cluster's coordinator (false when not clustered).
  virtual bool is_cluster_coordinator() const = 0;
  // The maintainer's snapshot, when the service runs the configuration-object cache maintainer.
  virtual std::optional<MogMaintainerSnapshot> prepare_mog_maintainer_snapshot() const = 0;
  // The service's cluster synchronizer, or null.
  virtual std::shared_ptr<ClusterSynchronizer> get_cluster_synchronizer() const = 0;
  // Every node of the cluster in configuration order; empty when not clustered.
  virtual NodeList get_all_nodes() const = 0;
  // A copy of the session cache.
  virtual client::OmbrexdSessionCache clone_session_cache() const = 0;
  // Whether a caller may name `location` as its query server.
  virtual bool is_allowed_location(const utils::Url& location) const = 0;
  // The successful request authentications kept for reuse; null when "auth_cache_ttl" is zero
  // and every request asks the query server.
  virtual AuthCache* auth_cache() const = 0;
};

}  // namespace zv::service
