/*
 * Signs and verifies requests between cluster nodes. The sender, build_authenticated_node_request,
 * appends segments to a node's URL. It computes request_mac with the cluster token over the
 * current second, the URL's path segments and the body, and puts the base64 MAC and the timestamp
 * in the query. The receiver, auth_req, recomputes the MAC from the path and body it received and
 * compares the two. Both sides split paths with path_segments, so the same path yields the same
 * MAC input on each.
 */
#include "service/src/coordination/cluster_auth.hpp"

#include <array>
#include <utility>

#include "utils/src/base64.hpp"

namespace zv::service::cluster_auth {
namespace {

// Appends `value` as eight little-endian bytes.
void append_u64(std::string& out, std::uint64_t value) {
  // Byte 0 carries the lowest bits, so 1 becomes 01 00 00 00 00 00 00 00.
  for (int byte = 0; byte < 8; ++byte) {
    out += static_cast<char>((value >> (8 * byte)) & 0xff);
  }
}

void append_sized(std::string& out, std::string_view bytes) {
  // The length prefix keeps segments ["ab","c"] and ["a","bc"] from producing the same message.
  append_u64(out, bytes.size());
  out += bytes;
}

Error refused(ClusterAuthError::Reason reason) {
  return Error(ClusterAuthError{reason});
}

// Whether a request stamped `timestamp` may be accepted at `now`: not in the future (the
// current second is not), at most kMaxRequestAge old.
bool timestamp_in_range(std::uint64_t timestamp, utils::Clock::time_point now) {
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
  // A clock reading before the epoch rejects every timestamp.
  if (since_epoch.count() < 0) {
    return false;
  }
  const auto now_seconds =
      static_cast<std::uint64_t>(std::chrono::floor<std::chrono::seconds>(since_epoch).count());
  // With now at 1000.7 s, a timestamp of 1000 is accepted and 1001 is refused.
  if (timestamp > now_seconds) {
    return false;
  }
  const auto stamped = std::chrono::seconds(static_cast<std::int64_t>(timestamp));
  // The age is measured from the exact current time: at 1000.7 s, 991 is 9.7 s old and accepted,
  // while 990 is 10.7 s old and refused.
  return since_epoch - stamped <= kMaxRequestAge;
}

}  // namespace

std::string ClusterAuthError::message() const {
  switch (reason) {
    case Reason::HmacMismatch:
      return "The HMAC did not match the request";
    case Reason::TimestampOutOfRange:
      return "The timestamp was out of range";
    case Reason::NotClustered:
      return "This node is not in a cluster";
  }
  // Reached only for a reason value outside the enumerators.
  return "The HMAC did not match the request";
}

// "/a//b/" yields ["a","b"]: empty pieces from leading, doubled or trailing slashes are dropped.
std::vector<std::string_view> path_segments(std::string_view path) {
  std::vector<std::string_view> segments;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view segment = path.substr(0, slash);
    if (!segment.empty()) {
      segments.push_back(segment);
    }
    // Without a slash the rest is the final segment, and the loop ends.
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  }
  return segments;
}

utils::Sha256Digest request_mac(std::string_view token, std::uint64_t timestamp,
                                std::span<const std::string_view> segments, std::string_view body) {
  std::string message;
  // The leading 8 is the timestamp's byte width, encoded like every other number in the message.
  append_u64(message, sizeof(timestamp));
  append_u64(message, timestamp);
  for (const std::string_view segment : segments) {
    append_sized(message, segment);
  }
  append_sized(message, body);
  return utils::hmac_sha256(token, message);
}

NodeRequest build_authenticated_node_request(const Cluster* cluster, client::HttpMethod method,
                                             const utils::Url& node_url,
                                             std::span<const std::string_view> segments,
                                             std::optional<std::string> body,
                                             utils::Clock::time_point now) {
  if (cluster == nullptr) {
    fatal("Programming error: tried to make requests to nodes in a cluster while not in a cluster");
  }
  utils::Url url = node_url;
  utils::url_helpers::add_path_segments(url, segments);
  // The time is floored to whole seconds, and this one value is both signed and sent.
  const auto timestamp = static_cast<std::uint64_t>(
      std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count());
  const utils::Sha256Digest mac =
      request_mac(cluster->token(), timestamp, path_segments(url.path()), body.value_or(""));
  const std::string mac_text(reinterpret_cast<const char*>(mac.data()), mac.size());
  // The receiver reads these two names back as ClusterAuthQparams.
  const std::array<std::pair<std::string, std::string>, 2> query = {{
      {"hmac", utils::base64_encode(mac_text, utils::Base64Alphabet::UrlSafe)},
      {"timestamp", std::to_string(timestamp)},
  }};
  url.set_query(utils::url_helpers::form_urlencode(query));
  return NodeRequest{.method = method, .url = std::move(url), .body = std::move(body)};
}

Result<void> auth_req(const Cluster* cluster, const ClusterAuthQparams& params,
                      std::string_view full_path, std::string_view body,
                      utils::Clock::time_point now) {
  // The checks run from cheapest to dearest: membership, then timestamp, then decoding, then the
  // MAC.
  if (cluster == nullptr) {
    return fail(refused(ClusterAuthError::Reason::NotClustered));
  }
  if (!timestamp_in_range(params.timestamp, now)) {
    return fail(refused(ClusterAuthError::Reason::TimestampOutOfRange));
  }
  // Input that is not valid base64 fails with the decoder's error rather than HmacMismatch.
  const std::string received =
      ZV_TRY(utils::base64_decode(params.hmac, utils::Base64Alphabet::UrlSafe));
  const utils::Sha256Digest expected =
      request_mac(cluster->token(), params.timestamp, path_segments(full_path), body);
  const auto received_bytes =
      std::span(reinterpret_cast<const unsigned char*>(received.data()), received.size());
  // The comparison takes the same time wherever the bytes differ, so its timing shows nothing
  // about the expected MAC.
  if (!utils::constant_time_equal(received_bytes, expected)) {
    return fail(refused(ClusterAuthError::Reason::HmacMismatch));
  }
  return {};
}

Result<void> auth_cluster_request_bodyless(const Cluster* cluster, const ClusterAuthQparams& params,
                                           std::string_view full_path,
                                           utils::Clock::time_point now) {
  // The empty body gives the same MAC as a signed request whose body was std::nullopt.
  return auth_req(cluster, params, full_path, "", now);
}

}  // namespace zv::service::cluster_auth
