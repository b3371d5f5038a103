#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/src/http_method.hpp"
#include "service/src/coordination/cluster.hpp"
#include "utils/src/error.hpp"
#include "utils/src/hmac.hpp"
#include "utils/src/time_helpers.hpp"
#include "utils/src/url.hpp"

// Requests between the nodes of a cluster prove themselves with an HMAC, keyed by the shared
// cluster token, over a timestamp, the request path and the body.
namespace zv::service::cluster_auth {

// The oldest request accepted: older ones may be replays.
inline constexpr std::chrono::seconds kMaxRequestAge{10};

// ClusterAuthQparams: the query parameters of an authenticated node request.
struct ClusterAuthQparams {
  std::string hmac;             // base64, URL-safe alphabet, padded
  std::uint64_t timestamp = 0;  // seconds since the Unix epoch
};

// ClusterAuthError: why a node request was refused.
struct ClusterAuthError {
  enum class Reason { HmacMismatch, TimestampOutOfRange, NotClustered };
  Reason reason;
  std::string message() const;
};

// The non-empty segments of a URL path, as they appear in it (still percent-encoded).
std::vector<std::string_view> path_segments(std::string_view path);

// The MAC of a node request: HMAC-SHA256 keyed with `token` over, with every number an
// unsigned 64-bit little-endian value: 8 and the timestamp; each path segment's length and
// bytes; the body's length and bytes (a request without a body counts as an empty one).
utils::Sha256Digest request_mac(std::string_view token, std::uint64_t timestamp,
                                std::span<const std::string_view> segments, std::string_view body);

// NodeRequest: a request to another node, with its authentication in the URL's query.
struct NodeRequest {
  client::HttpMethod method = client::HttpMethod::Get;
  utils::Url url;
  std::optional<std::string> body;
};

// The request to `node_url` with `segments` appended, signed with the cluster's token at
// `now`. Being asked for one while not clustered is a programming error and stops the process.
NodeRequest build_authenticated_node_request(const Cluster* cluster, client::HttpMethod method,
                                             const utils::Url& node_url,
                                             std::span<const std::string_view> segments,
                                             std::optional<std::string> body,
                                             utils::Clock::time_point now);

// Checks a node request received at `now` for `full_path` (the whole path, service prefix
// included) with `body`: the node must be clustered, the timestamp not in the future and at
// most kMaxRequestAge old, and the MAC that of this node's token. The MAC is compared in
// constant time; an "hmac" that is not base64 fails with the decoder's error.
Result<void> auth_req(const Cluster* cluster, const ClusterAuthQparams& params,
                      std::string_view full_path, std::string_view body,
                      utils::Clock::time_point now);

// auth_req for requests that carry no body.
Result<void> auth_cluster_request_bodyless(const Cluster* cluster, const ClusterAuthQparams& params,
                                           std::string_view full_path,
                                           utils::Clock::time_point now);

}  // namespace zv::service::cluster_auth
