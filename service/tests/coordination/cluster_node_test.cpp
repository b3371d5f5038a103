// Cluster members as in-process services answering on loopback addresses: their questions
// about the cluster, the two cluster routes, one pass of the coordinator scraping and the
// reload of the cluster view.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/src/compressed_json.hpp"
#include "service/src/api/node_config_sync.hpp"
#include "service/src/coordination/cluster_auth.hpp"
#include "service/src/coordination/coordinator_scraping_thread.hpp"
#include "service/src/coordination/reload_cluster_config.hpp"
#include "service/src/launch_service.hpp"
#include "service/tests/httpd/transport/transport_test_support.hpp"
#include "service/tests/test_service.hpp"
#include "testsupport/src/curl_client.hpp"
#include "testsupport/src/loopback_listener.hpp"
#include "testsupport/src/recording_http_server.hpp"
#include "testsupport/src/temp_dir.hpp"
#include "utils/src/log.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zv::service {
namespace {

using namespace std::chrono_literals;
using service_testing::TestConfig;
using service_testing::TestService;
using ::testing::HasSubstr;

constexpr std::string_view kToken = "cluster-token";

// The "coordination" section of a cluster whose coordinator serves at `coordinator_url`, with
// members at 127.0.0.3 and 127.0.0.4.
std::string coordination(std::string_view coordinator_url, std::string_view token = kToken,
                         std::string_view member_role = "node") {
  return fmt::format(R"({{"coordination": {{"token": "{}", "nodes": [
      {{"url": "{}", "role": "coordinator"}},
      {{"url": "http://127.0.0.3:1/api/svc", "role": "{}"}},
      {{"url": "http://127.0.0.4:1/api/svc", "role": "node"}}]}}}})",
                     token, coordinator_url, member_role);
}

Config framework_config(std::string_view text) {
  return json::read_document(text, Config::read).value();
}

// ClusterMember: a test service whose descriptor names `host`:`port`, optionally serving
// there over HTTP.
class ClusterMember {
 public:
  ClusterMember(std::string host, std::uint16_t port, std::string_view config_text)
      : host_(std::move(host)), port_(port) {
    auto options = service_testing::test_options(dir_, config_text);
    options.descriptor = Descriptor::from_file({.name = "svc",
                                                .server = fmt::format("http://{}:{}", host_, port_),
                                                .secret = "s",
                                                .resource = "/api/svc"})
                             .value();
    service_ = TestService::create("svc", 6456, std::move(options)).value();
  }

  void serve() {
    auto options = httpd::transport_testing::test_options();
    options.host = host_;
    options.port = port_;
    server_ = std::make_unique<httpd::transport_testing::TestServer>(
        launch_service_to_filters(service_, [](httpd::Router&) {}), options);
  }

  TestService& service() { return *service_; }
  const std::shared_ptr<TestService>& shared_service() const { return service_; }
  std::string base_url() const { return fmt::format("http://{}:{}/api/svc", host_, port_); }

  // A GET of `segments` under the prefix, signed with `token` at `now`.
  zv::testing::CurlResponse signed_get(std::vector<std::string_view> segments,
                                       std::string_view token,
                                       utils::Clock::time_point now = utils::Clock::now()) const {
    const auto cluster =
        Cluster::from_config(framework_config(coordination(base_url(), token)).coordination, host_)
            .value();
    const auto request = cluster_auth::build_authenticated_node_request(
        cluster.get(), client::HttpMethod::Get, utils::Url::parse(base_url()).value(), segments,
        std::nullopt, now);
    return zv::testing::curl({.url = request.url.str()});
  }

 private:
  zv::testing::TempDir dir_;
  std::string host_;
  std::uint16_t port_;
  std::shared_ptr<TestService> service_;
  std::unique_ptr<httpd::transport_testing::TestServer> server_;
};

client::OmbrexdSessionCache session_cache_with(std::string_view universe, std::string_view token) {
  client::OmbrexdSessionCache cache;
  const auto url = utils::Url::parse("http://127.0.0.9:4097/").value();
  const auto now = std::chrono::time_point_cast<std::chrono::seconds>(utils::Clock::now());
  cache.ombrexds.emplace(
      url, client::Ombrexd{.session_token = std::string(token), .last_login_time = now});
  cache.universes.emplace(
      std::string(universe),
      client::OmbrexdUniverse{
          .ombrexd = url, .console_url = url, .projects = {"p"}, .last_heartbeat = now});
  return cache;
}

// RecordingSynchronizer: writes a fixed update and remembers what it was asked to apply.
class RecordingSynchronizer : public ClusterSynchronizer {
 public:
  explicit RecordingSynchronizer(std::string update) : update_(std::move(update)) {}
  Result<std::string> write_update() override { return update_; }
  Result<void> apply_update(std::string_view update) override {
    applied.emplace_back(update);
    return {};
  }
  std::vector<std::string> applied;

 private:
  std::string update_;
};

class ClusterNodes : public ::testing::Test {
 protected:
  ClusterNodes()
      : port_(zv::testing::unused_loopback_port()),
        coordinator_("127.0.0.2", port_, coordination(coordinator_url())),
        member_("127.0.0.3", 1, coordination(coordinator_url())) {
    coordinator_.serve();
  }

  std::string coordinator_url() const { return fmt::format("http://127.0.0.2:{}/api/svc", port_); }

  std::shared_ptr<const client::HttpClient> http_ = client::HttpClient::create().value();
  CoordinatorScrapingThreadConfig scraping_;
  std::uint16_t port_;
  ClusterMember coordinator_;
  ClusterMember member_;
};

TEST_F(ClusterNodes, EachNodeAnswersTheQuestionsAboutItsCluster) {
  TestService& coordinator = coordinator_.service();
  TestService& member = member_.service();
  EXPECT_TRUE(coordinator.is_cluster_coordinator());
  EXPECT_FALSE(member.is_cluster_coordinator());
  for (TestService* node : {&coordinator, &member}) {
    EXPECT_EQ(node->get_cluster_token(), kToken);
    ASSERT_TRUE(node->get_coordinator_node());
    EXPECT_EQ(node->get_coordinator_node()->url.str(), coordinator_url());
    EXPECT_EQ(node->get_all_nodes()->size(), 3u);
    EXPECT_EQ(node->get_cluster_synchronizer(), nullptr);
    EXPECT_EQ(node->prepare_mog_maintainer_snapshot(), std::nullopt);
  }

  zv::testing::TempDir dir;
  auto alone = TestService::create("svc", 6456, service_testing::test_options(dir)).value();
  EXPECT_FALSE(alone->is_cluster_coordinator());
  EXPECT_EQ(alone->get_cluster_token(), std::nullopt);
  EXPECT_EQ(alone->get_coordinator_node(), std::nullopt);
  EXPECT_TRUE(alone->get_all_nodes()->empty());
}

TEST_F(ClusterNodes, ListNodesAnswersEveryNodeInConfigurationOrder) {
  const auto response = coordinator_.signed_get({"cluster", "list_nodes"}, kToken);
  EXPECT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(response.headers.at("content-type"), "application/json");
  EXPECT_EQ(response.body, fmt::format(R"({{"nodes":[{{"url":"{}","role":"coordinator"}},)"
                                       R"({{"url":"http://127.0.0.3:1/api/svc","role":"node"}},)"
                                       R"({{"url":"http://127.0.0.4:1/api/svc","role":"node"}}]}})",
                                       coordinator_url()));
}

TEST_F(ClusterNodes, NodeConfigSyncAnswersTheCompressedStateInItsOrder) {
  const auto coordinator_cache = session_cache_with("u", "service-token");
  coordinator_.service().replace_session_cache(coordinator_cache);
  auto synchronizer = std::make_shared<RecordingSynchronizer>(std::string("\x00\xffupdate", 8));
  coordinator_.service().cluster()->set_cluster_synchronizer(synchronizer);

  const auto response =
      coordinator_.signed_get({"cluster", "coordinator", "node_config_sync"}, kToken);
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(response.headers.at("content-encoding"), "zstd");
  EXPECT_EQ(response.headers.at("content-type"), "application/json");
  const auto text = client::decompress_zstd(response.body).value();
  const auto json = nlohmann::ordered_json::parse(text);
  std::vector<std::string> members;
  for (const auto& [key, value] : json.items()) {
    members.push_back(key);
  }
  EXPECT_EQ(members, (std::vector<std::string>{"ombrexd_session_cache", "mog_maintainer_snapshot",
                                               "cluster_synchronizer_update"}));
  EXPECT_TRUE(json["mog_maintainer_snapshot"].is_null());
  EXPECT_EQ(json["cluster_synchronizer_update"], "AP91cGRhdGU=");
  const auto read = NodeConfigSyncResponse::from_compressed(response.body).value();
  EXPECT_EQ(read.ombrexd_session_cache, coordinator_cache);
  EXPECT_EQ(read.cluster_synchronizer_update, std::string("\x00\xffupdate", 8));
}

// Just after the start of a second, so that a request signed a second ahead arrives well
// before the receiver's clock reaches that second.
utils::Clock::time_point start_of_a_second() {
  const auto now = utils::Clock::now();
  const auto next = std::chrono::ceil<std::chrono::seconds>(now.time_since_epoch());
  std::this_thread::sleep_until(utils::Clock::time_point(next) + 5ms);
  return utils::Clock::now();
}

TEST_F(ClusterNodes, RefusedNodeRequestsAnswer400WithTheReason) {
  const auto now = start_of_a_second();
  const struct {
    const char* what;
    std::string_view token;
    utils::Clock::time_point signed_at;
    std::string message;
  } cases[] = {
      {"another token", "wrong-token", now, "The HMAC did not match the request"},
      {"a stale timestamp", kToken, now - 12s, "The timestamp was out of range"},
      {"a timestamp a second ahead", kToken, now + 1s, "The timestamp was out of range"},
  };
  for (const auto& c : cases) {
    for (const auto& path :
         {std::vector<std::string_view>{"cluster", "list_nodes"},
          std::vector<std::string_view>{"cluster", "coordinator", "node_config_sync"}}) {
      const auto response = coordinator_.signed_get(path, c.token, c.signed_at);
      EXPECT_EQ(response.status, 400) << c.what;
      EXPECT_EQ(response.body,
                fmt::format(R"({{"error":{{"message":"{}","code":65536}}}})", c.message))
          << c.what;
    }
  }
  const auto unsigned_request =
      zv::testing::curl({.url = coordinator_url() + "/cluster/list_nodes"});
  EXPECT_EQ(unsigned_request.status, 400);
  EXPECT_THAT(unsigned_request.body, HasSubstr("Invalid query string"));
  const auto bad_timestamp =
      zv::testing::curl({.url = coordinator_url() + "/cluster/list_nodes?hmac=x&timestamp=-1"});
  EXPECT_EQ(bad_timestamp.status, 400);
  EXPECT_THAT(bad_timestamp.body, HasSubstr("Invalid query string"));
}

TEST(ClusterRoutes, ANodeOutsideAClusterRefusesNodeRequests) {
  const std::uint16_t port = zv::testing::unused_loopback_port();
  ClusterMember alone("127.0.0.2", port, "{}");
  alone.serve();
  const auto response = alone.signed_get({"cluster", "list_nodes"}, kToken);
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(response.body, R"({"error":{"message":"This node is not in a cluster","code":65536}})");
}

TEST_F(ClusterNodes, AScrapeReplacesTheWholeSessionCacheAndAppliesTheUpdate) {
  const auto coordinator_cache = session_cache_with("u", "coordinator-login");
  coordinator_.service().replace_session_cache(coordinator_cache);
  member_.service().replace_session_cache(session_cache_with("stale", "own-login"));
  coordinator_.service().cluster()->set_cluster_synchronizer(
      std::make_shared<RecordingSynchronizer>("state"));
  auto member_synchronizer = std::make_shared<RecordingSynchronizer>("");
  member_.service().cluster()->set_cluster_synchronizer(member_synchronizer);

  const auto scraped = scrape_coordinator(member_.service(), *http_, scraping_);
  ASSERT_TRUE(scraped) << scraped.error().debug();
  EXPECT_EQ(member_.service().clone_session_cache(), coordinator_cache);
  EXPECT_EQ(member_synchronizer->applied, std::vector<std::string>{"state"});
  ASSERT_TRUE(member_.service().universe_credentials("u"));
  EXPECT_EQ(member_.service().universe_credentials("u")->session_token, "coordinator-login");
  EXPECT_FALSE(member_.service().universe_credentials("stale"));
}

// A maintainer of `member`'s tokens without its update loop, writing into `cachedir`.
std::shared_ptr<mog_cache::MogCacheMaintainer> install_token_cache(
    const ClusterMember& member, const std::filesystem::path& cachedir) {
  auto maintainer = std::make_shared<mog_cache::MogCacheMaintainer>(
      cachedir, MogCacheMaintainerConfig{},
      mog_cache::MogCacheMaintainerOptions{.cache_tokens = true}, member.shared_service(),
      mog_cache::MogCacheMaintainer::CacheMap{});
  member.shared_service()->install_mog_cache_maintainer(maintainer);
  return maintainer;
}

TEST_F(ClusterNodes, AScrapeCopiesTheCoordinatorsCachedTokens) {
  zv::testing::TempDir coordinator_dir;
  zv::testing::TempDir member_dir;
  const auto coordinator_cache = install_token_cache(coordinator_, coordinator_dir.path());
  const auto member_cache = install_token_cache(member_, member_dir.path());
  client::tokens::TokenCacheBuilder tokens;
  tokens.insert("t", {client::tokens::Submission{}, {client::OmbrexScope("u", "p")}, true});
  const mog_cache::CacheMaintainerSnapshot snapshot{
      {{.url = "http://127.0.0.9:4097/", .tokens = std::move(tokens).build()}}};
  coordinator_cache->apply_snapshot(snapshot);
  coordinator_.service().replace_session_cache(session_cache_with("u", "coordinator-login"));

  const auto scraped = scrape_coordinator(member_.service(), *http_, scraping_);
  ASSERT_TRUE(scraped) << scraped.error().debug();
  EXPECT_EQ(member_cache->prepare_snapshot(), snapshot);
  EXPECT_TRUE(std::filesystem::exists(member_dir / "127.0.0.9.json"));
}

TEST_F(ClusterNodes, AScrapeSignedWithAnotherTokenIsRefusedAndChangesNothing) {
  coordinator_.service().replace_session_cache(session_cache_with("u", "coordinator-login"));
  member_.service().install_cluster(
      Cluster::from_config(
          framework_config(coordination(coordinator_url(), "old-token")).coordination, "127.0.0.3")
          .value());
  const auto before = member_.service().clone_session_cache();
  zv::log::LogCapture logs;
  const auto scraped = scrape_coordinator(member_.service(), *http_, scraping_);
  ASSERT_FALSE(scraped);
  EXPECT_EQ(scraped.error().message(),
            "Cluster communication failure: Unable to communicate with upstream");
  EXPECT_TRUE(
      logs.contains("Error getting response from upstream. status=400 Bad Request: "
                    R"({"error":{"message":"The HMAC did not match the request")"));
  EXPECT_EQ(member_.service().clone_session_cache(), before);
}

// A member whose coordinator is a scripted server.
class ScriptedCoordinator : public ::testing::Test {
 protected:
  ScriptedCoordinator()
      : member_("127.0.0.3", 1,
                coordination(fmt::format("http://127.0.0.1:{}/api/svc", upstream_.port()))) {
    member_.service().replace_session_cache(session_cache_with("kept", "own-login"));
  }

  zv::testing::RecordingHttpServer upstream_;
  std::shared_ptr<const client::HttpClient> http_ = client::HttpClient::create().value();
  ClusterMember member_;
  CoordinatorScrapingThreadConfig scraping_;
};

TEST_F(ScriptedCoordinator, AFailedAnswerLogsTheStartOfItsBodyAndChangesNothing) {
  const std::string body = std::string(1024, 'a') + std::string(976, 'b');
  upstream_.set_reply({.status = 503, .body = body});
  zv::log::LogCapture logs;
  const auto scraped = scrape_coordinator(member_.service(), *http_, scraping_);
  ASSERT_FALSE(scraped);
  EXPECT_EQ(scraped.error().message(),
            "Cluster communication failure: Unable to communicate with upstream");
  EXPECT_EQ(logs.count("Error getting response from upstream. status=503 Service Unavailable: " +
                       std::string(1024, 'a')),
            1u);
  EXPECT_EQ(logs.count(std::string(1024, 'a') + "b"), 0u);
  EXPECT_TRUE(member_.service().universe_credentials("kept"));

  const auto requests = upstream_.requests_to("/api/svc/cluster/coordinator/node_config_sync");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_THAT(requests[0].target, HasSubstr("?hmac="));
  EXPECT_THAT(requests[0].target, HasSubstr("&timestamp="));
}

TEST_F(ScriptedCoordinator, AnAnswerThatCannotBeReadChangesNothing) {
  const auto valid_json_not_compressed = R"({"ombrexd_session_cache": {}})";
  const auto compressed_not_a_response =
      client::to_compressed_json(nlohmann::json{{"nodes", 1}}).value();
  const auto bad_update =
      client::to_compressed_json(nlohmann::json{{"ombrexd_session_cache",
                                                 {{"ombrexds", nlohmann::json::object()},
                                                  {"universes", nlohmann::json::object()}}},
                                                {"cluster_synchronizer_update", "%%%"}})
          .value();
  const struct {
    const char* what;
    std::string body;
    std::string error;
  } cases[] = {
      {"not compressed", valid_json_not_compressed, "zstd: "},
      {"not the response", compressed_not_a_response, "missing field `ombrexd_session_cache`"},
      {"an update that is not base64", bad_update, "Unable to decode base64"},
  };
  for (const auto& c : cases) {
    upstream_.set_reply({.status = 200, .body = c.body});
    const auto scraped = scrape_coordinator(member_.service(), *http_, scraping_);
    ASSERT_FALSE(scraped) << c.what;
    EXPECT_THAT(scraped.error().message(), HasSubstr(c.error)) << c.what;
    EXPECT_TRUE(member_.service().universe_credentials("kept")) << c.what;
  }
}

TEST(CutAtCharBoundary, NeverSplitsACharacter) {
  const struct {
    std::string text;
    std::size_t max_bytes;
    std::string expected;
  } cases[] = {
      {"short", 1024, "short"},
      {"abcdef", 3, "abc"},
      {"ab\xc3\xa9", 3, "ab"},  // é would need bytes 3 and 4
      {"ab\xc3\xa9", 4, "ab\xc3\xa9"},
      {"a\xe2\x82\xac", 2, "a"},  // € is three bytes
      {"a\xe2\x82\xac", 3, "a"},
      {"\xf0\x9f\x98\x80x", 3, ""},  // a four-byte character at the start
      {"\xf0\x9f\x98\x80x", 4, "\xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cut_at_char_boundary(c.text, c.max_bytes), c.expected)
        << c.text << " " << c.max_bytes;
  }
}

TEST_F(ClusterNodes, ReloadKeepsTheRoleOfThisNode) {
  TestService& member = member_.service();
  auto synchronizer = std::make_shared<RecordingSynchronizer>("");
  member.cluster()->set_cluster_synchronizer(synchronizer);
  const auto before = member.cluster();
  const struct {
    const char* what;
    std::string config;
    std::string logged;
    bool installed;
  } cases[] = {
      {"this node made coordinator",
       fmt::format(R"({{"coordination": {{"token": "t", "nodes": [
           {{"url": "http://127.0.0.3:1/api/svc", "role": "coordinator"}},
           {{"url": "{}", "role": "node"}}]}}}})",
                   coordinator_url()),
       R"(Attempt to change role from Some("node") to Some("coordinator") without restart)", false},
      {"this node given another role", coordination(coordinator_url(), kToken, "standby"),
       R"(Attempt to change role from Some("node") to Some("standby") without restart)", false},
      {"this node left out",
       fmt::format(R"({{"coordination": {{"token": "t", "nodes": [
           {{"url": "{}", "role": "coordinator"}}]}}}})",
                   coordinator_url()),
       "Couldn't build new cluster config: \"Missing self hostname=127.0.0.3 from cluster, check "
       "descriptor\"",
       false},
      {"the section removed", "{}", "Tried to remove this service from a cluster without a restart",
       false},
      {"a new token", coordination(coordinator_url(), "new-token"), "Cluster reload complete",
       true},
  };
  for (const auto& c : cases) {
    zv::log::LogCapture logs;
    reload_cluster_config(member, framework_config(c.config));
    EXPECT_TRUE(logs.contains(c.logged)) << c.what;
    EXPECT_EQ(member.cluster() != before, c.installed) << c.what;
  }
  EXPECT_EQ(member.get_cluster_token(), "new-token");
  EXPECT_EQ(member.get_cluster_synchronizer(), synchronizer);
  EXPECT_FALSE(member.is_cluster_coordinator());
}

TEST(ReloadClusterConfig, ANodeOutsideAClusterStaysOutside) {
  zv::testing::TempDir dir;
  auto alone = TestService::create("svc", 6456, service_testing::test_options(dir)).value();
  zv::log::LogCapture logs;
  reload_cluster_config(*alone, framework_config(coordination("http://127.0.0.1:1/api/svc")));
  EXPECT_EQ(alone->cluster(), nullptr);
  EXPECT_EQ(logs.count("luster"), 0u);
}

}  // namespace
}  // namespace zv::service
