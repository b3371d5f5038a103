#include "service/src/coordination/cluster_auth.hpp"

#include <chrono>
#include <string>
#include <vector>

#include "service/src/config/config.hpp"
#include "utils/src/base64.hpp"
#include "utils/src/json/json_reader.hpp"

#include <gtest/gtest.h>

namespace zv::service::cluster_auth {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kStamp = 1700000000;
constexpr std::string_view kPath = "/api/alerts/cluster/list_nodes";

std::shared_ptr<Cluster> cluster_with_token(std::string_view token) {
  const std::string text = fmt::format(R"({{"coordination": {{"token": {}, "nodes": [
      {{"url": "http://127.0.0.2/api/alerts", "role": "coordinator"}},
      {{"url": "http://127.0.0.3/api/alerts", "role": "node"}}]}}}})",
                                       json::Json(std::string(token)).dump());
  const auto config = json::read_document(text, Config::read).value();
  return Cluster::from_config(config.coordination, "127.0.0.2").value();
}

std::string base64_mac(const utils::Sha256Digest& mac) {
  return utils::base64_encode(std::string(mac.begin(), mac.end()), utils::Base64Alphabet::UrlSafe);
}

utils::Clock::time_point at(std::chrono::nanoseconds since_epoch) {
  return utils::Clock::time_point(std::chrono::duration_cast<utils::Clock::duration>(since_epoch));
}

TEST(RequestMac, CoversTheTimestampEveryPathSegmentAndTheBody) {
  const std::vector<std::string_view> segments = {"api", "alerts", "cluster", "list_nodes"};
  // Reference values computed independently with a general-purpose HMAC implementation over
  // the documented byte sequence.
  const struct {
    std::string_view token;
    std::uint64_t timestamp;
    std::vector<std::string_view> segments;
    std::string_view body;
    std::string_view expected;
  } cases[] = {
      {"cluster-token", kStamp, segments, "", "ArNIPf7ALQXdlROt8sfTH4aktJSGgT6rv4219zqK2Y8="},
      {"cluster-token", kStamp, segments, "{}", "YSEHeSWtDUtuQgJ8iZHXMeLG5I8OsucNZtb5I6ntF7M="},
      {"other", kStamp, segments, "", "r2KJk9I1-UjKzJPkBcrjqqsXQw9nqKft9D8MApyn7Fk="},
      {"cluster-token", 0, {}, "", "z3rNiqDVB-i8Z4nf4R2M1Ss_l5zmwTgXpAldqMddogo="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_mac(request_mac(c.token, c.timestamp, c.segments, c.body)), c.expected)
        << c.token << " " << c.timestamp << " " << c.body;
  }
}

TEST(PathSegments, KeepsOnlyNonEmptySegmentsAsWritten) {
  EXPECT_EQ(path_segments("//api//alerts/cluster%2Fx/"),
            (std::vector<std::string_view>{"api", "alerts", "cluster%2Fx"}));
  EXPECT_TRUE(path_segments("/").empty());
  EXPECT_TRUE(path_segments("").empty());
}

TEST(BuildAuthenticatedNodeRequest, SignsTheFullTargetPathAtTheCurrentSecond) {
  const auto cluster = cluster_with_token("cluster-token");
  const auto node = utils::Url::parse("http://127.0.0.2:7000/api/alerts").value();
  const std::string_view segments[] = {"cluster", "list_nodes"};
  const auto now = at(std::chrono::seconds(kStamp) + 999ms);
  const NodeRequest request = build_authenticated_node_request(
      cluster.get(), client::HttpMethod::Get, node, segments, std::nullopt, now);
  EXPECT_EQ(request.url.str(),
            "http://127.0.0.2:7000/api/alerts/cluster/list_nodes"
            "?hmac=ArNIPf7ALQXdlROt8sfTH4aktJSGgT6rv4219zqK2Y8%3D&timestamp=1700000000");
  EXPECT_EQ(request.method, client::HttpMethod::Get);
  EXPECT_EQ(request.body, std::nullopt);
}

TEST(BuildAuthenticatedNodeRequest, WithoutAClusterIsAProgrammingError) {
  const auto node = utils::Url::parse("http://127.0.0.2/api/alerts").value();
  EXPECT_DEATH(build_authenticated_node_request(nullptr, client::HttpMethod::Get, node, {},
                                                std::nullopt, utils::Clock::now()),
               "Programming error: tried to make requests to nodes in a cluster while not in a "
               "cluster");
}

TEST(AuthReq, AcceptsOnlyFreshRequestsSignedWithThisNodesTokenForThisPathAndBody) {
  const auto cluster = cluster_with_token("cluster-token");
  const auto signed_for = [](std::string_view token, std::uint64_t timestamp,
                             std::string_view body) {
    const std::vector<std::string_view> path = {"api", "alerts", "cluster", "list_nodes"};
    return ClusterAuthQparams{.hmac = base64_mac(request_mac(token, timestamp, path, body)),
                              .timestamp = timestamp};
  };
  const std::string refused_mac = "The HMAC did not match the request";
  const std::string refused_time = "The timestamp was out of range";
  const struct {
    const char* what;
    ClusterAuthQparams params;
    std::string_view path;
    std::string_view body;
    std::chrono::nanoseconds now;
    std::string error;  // empty: accepted
  } cases[] = {
      {"the current second", signed_for("cluster-token", kStamp, ""), kPath, "",
       std::chrono::seconds(kStamp) + 500ms, ""},
      {"exactly the oldest accepted age", signed_for("cluster-token", kStamp, ""), kPath, "",
       std::chrono::seconds(kStamp + 10), ""},
      {"a nanosecond too old", signed_for("cluster-token", kStamp, ""), kPath, "",
       std::chrono::seconds(kStamp + 10) + 1ns, refused_time},
      {"a second ahead of this clock", signed_for("cluster-token", kStamp + 1, ""), kPath, "",
       std::chrono::seconds(kStamp) + 999ms, refused_time},
      {"far in the future", signed_for("cluster-token", UINT64_MAX, ""), kPath, "",
       std::chrono::seconds(kStamp), refused_time},
      {"another token", signed_for("old-token", kStamp, ""), kPath, "",
       std::chrono::seconds(kStamp), refused_mac},
      {"signed without a body, sent with one", signed_for("cluster-token", kStamp, ""), kPath, "{}",
       std::chrono::seconds(kStamp), refused_mac},
      {"signed with a body, sent with it", signed_for("cluster-token", kStamp, "{}"), kPath, "{}",
       std::chrono::seconds(kStamp), ""},
      {"another path", signed_for("cluster-token", kStamp, ""), "/api/alerts/cluster/other", "",
       std::chrono::seconds(kStamp), refused_mac},
      {"the same segments with extra slashes", signed_for("cluster-token", kStamp, ""),
       "//api/alerts//cluster/list_nodes/", "", std::chrono::seconds(kStamp), ""},
      {"a timestamp that does not match the signature",
       {signed_for("cluster-token", kStamp, "").hmac, kStamp - 1},
       kPath,
       "",
       std::chrono::seconds(kStamp),
       refused_mac},
      {"a MAC that is not base64",
       {"not base64!", kStamp},
       kPath,
       "",
       std::chrono::seconds(kStamp),
       "Invalid byte 32, offset 3."},
      {"a MAC in the standard alphabet",
       {"r2KJk9I1+UjKzJPkBcrjqqsXQw9nqKft9D8MApyn7Fk=", kStamp},
       kPath,
       "",
       std::chrono::seconds(kStamp),
       "Invalid byte 43, offset 8."},
      {"a truncated MAC",
       {"ArNIPf7A", kStamp},
       kPath,
       "",
       std::chrono::seconds(kStamp),
       refused_mac},
  };
  for (const auto& c : cases) {
    const auto result = auth_req(cluster.get(), c.params, c.path, c.body, at(c.now));
    if (c.error.empty()) {
      EXPECT_TRUE(result) << c.what << ": " << result.error().message();
    } else {
      ASSERT_FALSE(result) << c.what;
      EXPECT_EQ(result.error().message(), c.error) << c.what;
    }
  }
}

TEST(AuthReq, ANodeOutsideAClusterRefusesEveryRequest) {
  const std::vector<std::string_view> path = {"api", "alerts", "cluster", "list_nodes"};
  const ClusterAuthQparams params{
      .hmac = base64_mac(request_mac("cluster-token", kStamp, path, "")), .timestamp = kStamp};
  const auto result =
      auth_cluster_request_bodyless(nullptr, params, kPath, at(std::chrono::seconds(kStamp)));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "This node is not in a cluster");
  EXPECT_TRUE(result.error().is<ClusterAuthError>());
}

TEST(AuthReq, AcceptsWhatBuildAuthenticatedNodeRequestSigns) {
  const auto cluster = cluster_with_token("round-trip");
  const auto node = utils::Url::parse("http://127.0.0.2/api/alerts").value();
  const std::string_view segments[] = {"cluster", "coordinator", "node_config_sync"};
  const auto now = utils::Clock::now();
  const NodeRequest request = build_authenticated_node_request(
      cluster.get(), client::HttpMethod::Post, node, segments, std::string("payload"), now);
  const std::string hmac = utils::url_helpers::percent_decode(
      request.url.query()->substr(5, request.url.query()->find('&') - 5));
  const std::uint64_t timestamp = std::stoull(request.url.query()->substr(
      request.url.query()->find("timestamp=") + std::string_view("timestamp=").size()));
  const ClusterAuthQparams params{.hmac = hmac, .timestamp = timestamp};
  EXPECT_TRUE(auth_req(cluster.get(), params, request.url.path(), "payload", now));
  EXPECT_FALSE(auth_cluster_request_bodyless(cluster.get(), params, request.url.path(), now));
}

}  // namespace
}  // namespace zv::service::cluster_auth
