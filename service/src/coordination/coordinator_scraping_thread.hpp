#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "client/src/http_client.hpp"
#include "service/src/config/config.hpp"
#include "service/src/service.hpp"
#include "utils/src/error.hpp"

// Every node of a cluster but the coordinator copies the coordinator's logins at a fixed pace,
// so that a query server's login on the coordinator serves requests on every node.
namespace zv::service {

// ClusterCommunicationFailureError: the coordinator could not be reached or did not answer.
struct ClusterCommunicationFailureError {
  std::string message_text;
  std::string message() const { return "Cluster communication failure: " + message_text; }
};

// The most of a failed answer's body that is logged.
inline constexpr std::size_t kLoggedBodyBytes = 1024;

// The longest prefix of `text` that has at most `max_bytes` bytes and does not end inside a
// UTF-8 sequence.
std::string_view cut_at_char_boundary(std::string_view text, std::size_t max_bytes);

// One scrape: fetches the coordinator's node configuration through `http` and applies it: the
// session cache is replaced whole, a synchronizer update is applied when this node has a
// synchronizer. On any failure nothing local changes.
Result<void> scrape_coordinator(ServiceCore& service, const client::HttpClient& http,
                                const CoordinatorScrapingThreadConfig& config);

// Starts the detached scraping thread when the service is clustered and not the coordinator; an
// error when the thread cannot be created.
Result<void> spawn_coordination_threads(const std::shared_ptr<ServiceCore>& service);

}  // namespace zv::service
