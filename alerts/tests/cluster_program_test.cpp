// Three zanvil-alerts processes forming one cluster, each on its own loopback address with its
// own descriptor and data root, and the substitute query server: logins made on the
// coordinator serve API requests on every node; SIGHUP changes the cluster token but never a
// node's role.

#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "service/src/config/config.hpp"
#include "service/src/coordination/cluster_auth.hpp"
#include "testsupport/src/curl_client.hpp"
#include "testsupport/src/loopback_listener.hpp"
#include "testsupport/src/temp_dir.hpp"
#include "tools/fake_ombrexd/src/fake_server.hpp"
#include "utils/src/json/json_reader.hpp"
#include "utils/src/process_helpers/child_process.hpp"
#include "utils/src/process_helpers/run_with_timeout.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zanvil::alerts {
namespace {

namespace ph = zv::utils::process_helpers;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// The cluster token every node starts with; list_nodes signs requests with whichever token it is
// given.
constexpr std::string_view kToken = "three-node-token";

// Polls `done` every 50 ms until it holds or `limit` passes.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 20s) {
  // `done` runs at least once, and once more after a sleep that crosses the deadline before false
  // is returned.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// NodeAddress: where one node serves.
struct NodeAddress {
  std::string host;
  std::uint16_t port;
  // Used both for requests to the node and as the node's url in the cluster list, so the two
  // always match.
  std::string base_url() const { return fmt::format("http://{}:{}/api/alerts", host, port); }
};

// The configuration of a cluster of `nodes` (the first with `first_role`, the others "node"
// unless they are the coordinator) that scrapes the coordinator every few hundred
// milliseconds.
std::string cluster_config(const std::vector<std::pair<NodeAddress, std::string>>& nodes,
                           std::string_view token = kToken) {
  // Entries are joined with ", ": for two nodes this gives two objects with url and role, the
  // first without a leading separator.
  std::string entries;
  for (const auto& [address, role] : nodes) {
    entries += fmt::format(R"({}{{"url": "{}", "role": "{}"}})", entries.empty() ? "" : ", ",
                           address.base_url(), role);
  }
  // Doubled braces are literal braces in fmt. The short scrape timings let nodes copy the
  // coordinator's logins well within eventually's 20-second default.
  return fmt::format(R"({{"coordination": {{"token": "{}", "nodes": [{}],
      "coordinator_scraping_thread": {{"initial_sleep": "100ms", "initial_sleep_jitter": "10ms",
        "scrape_interval": "200ms", "scrape_interval_jitter": "50ms",
        "coordinator_timeout": "5s"}}}}}})",
                     token, entries);
}

// NodeProcess: one zanvil-alerts process on its own address with its own directory
// (descriptor, configuration, data root, standard error). Killed when it goes away.
class NodeProcess {
 public:
  // The descriptor's server and secret are built from this node's host and port, so each node gets
  // its own descriptor.
  explicit NodeProcess(NodeAddress address) : address_(std::move(address)) {
    descriptor_ =
        dir_.write("descriptor.json", fmt::format(R"({{"name": "alerts",
        "server": "http://{}:{}", "secret": "secret-of-{}", "resource": "/api/alerts",
        "proxy": true, "enabled": true}})",
                                                  address_.host, address_.port, address_.host));
  }
  // Kills and reaps a started child; a node never started has no child, and nothing is done.
  ~NodeProcess() {
    if (child_) {
      (void)child_->kill();
      (void)child_->wait();
    }
  }
  NodeProcess(const NodeProcess&) = delete;
  NodeProcess& operator=(const NodeProcess&) = delete;

  const NodeAddress& address() const { return address_; }
  const std::filesystem::path& descriptor() const { return descriptor_; }

  // Overwrites the configuration; a running node reads it again after hang_up, as the hangup test
  // relies on.
  void write_config(std::string_view text) { dir_.write("alerts.conf", text); }

  ph::Command command() const {
    ph::Command command(ZV_BINARY_DIR "/alerts/zanvil-alerts");
    // Every path points into this node's own directory; SPDLOG_LEVEL is removed so the parent's
    // setting does not reach the child, and standard error is appended to the file log() reads.
    command.env("ZANVIL_SERVICE_CONFIG_PATH", (dir_ / "alerts.conf").string())
        .env("ZANVIL_SERVICE_DATA_PATH", (dir_ / "data").string())
        .env("ZANVIL_SERVICE_DESCRIPTOR_PATH", descriptor_.string())
        .env("MIGRATIONS_PREFIX", ZV_SOURCE_DIR "/migrations")
        .env("ZANVIL_SERVICE_TESTING", "1")
        .env_remove("SPDLOG_LEVEL")
        .stdout_to(ph::stdio::Null{})
        .stderr_to(ph::stdio::AppendToFile{dir_ / "stderr.txt"});
    return command;
  }

  // Starts the process and waits until it serves its status page.
  ::testing::AssertionResult start() {
    auto child = ph::ChildProcess::spawn(command());
    if (!child) {
      return ::testing::AssertionFailure() << child.error().debug();
    }
    child_ = std::make_unique<ph::ChildProcess>(std::move(*child));
    // Ready means /status answers 200; until then a request to the node would fail for reasons
    // unrelated to the test.
    if (!eventually([&] { return get("/status").status == 200; })) {
      return ::testing::AssertionFailure() << address_.host << " did not serve\n" << log();
    }
    return ::testing::AssertionSuccess();
  }

  // Needs a started process, since child_ is dereferenced.
  void hang_up() const { ::kill(child_->pid(), SIGHUP); }

  zv::testing::CurlResponse get(std::string_view path, std::vector<std::string> headers = {},
                                std::string_view query = "") const {
    // `path` is appended to base_url as is, so it must start with "/".
    std::string url = address_.base_url() + std::string(path);
    if (!query.empty()) {
      url += "?" + std::string(query);
    }
    return zv::testing::curl({.url = std::move(url), .headers = std::move(headers)});
  }

  // GET cluster/list_nodes signed with `token`.
  zv::testing::CurlResponse list_nodes(std::string_view token) const {
    // A one-node configuration with this node as coordinator exists only to build a Cluster
    // holding `token`; build_authenticated_node_request signs with it.
    const auto config = zv::json::read_document(cluster_config({{address_, "coordinator"}}, token),
                                                zv::service::Config::read)
                            .value();
    const auto cluster =
        zv::service::Cluster::from_config(config.coordination, address_.host).value();
    const std::string_view segments[] = {"cluster", "list_nodes"};
    const auto request = zv::service::cluster_auth::build_authenticated_node_request(
        cluster.get(), zv::client::HttpMethod::Get,
        zv::utils::Url::parse(address_.base_url()).value(), segments, std::nullopt,
        zv::utils::Clock::now());
    // Only the URL is sent, with no headers, so the signature travels in the request URL.
    return zv::testing::curl({.url = request.url.str()});
  }

  std::string log() const { return zv::testing::read_file(dir_ / "stderr.txt"); }
  bool logged(std::string_view text) const { return log().find(text) != std::string::npos; }

 private:
  zv::testing::TempDir dir_;
  NodeAddress address_;
  std::filesystem::path descriptor_;
  std::unique_ptr<ph::ChildProcess> child_;
};

// A format string whose placeholder takes the coordinator's descriptor path; doubled braces are
// literal. It has one universe "u" with project "p", and one user whose token has admin access to
// every project there.
constexpr std::string_view kDescription = R"({{
  "universes": [{{"id": 1, "name": "u", "projects": [{{"pid": 1, "name": "p", "owner": 1}}]}}],
  "users": [{{"id": 1, "name": "ada", "universe": "u", "tokens": ["ada-token"],
              "access": {{"u": {{"*": "admin"}}}}}}],
  "services": [{{"name": "alerts", "descriptor": "{}", "endpoint": "/api/alerts"}}],
  "data": {{"rate": 0}}
}})";

class ThreeNodes : public ::testing::Test {
 protected:
  ThreeNodes() {
    // A node is known by its host, so each takes its own loopback address.
    const std::uint16_t port = zv::testing::unused_loopback_port();
    for (const char* host : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
      nodes_.push_back(std::make_unique<NodeProcess>(NodeAddress{host, port}));
    }
    for (auto& node : nodes_) {
      // Every node gets the same list of all three roles, with the first node as coordinator.
      node->write_config(cluster_config(roles()));
    }
  }

  std::vector<std::pair<NodeAddress, std::string>> roles() const {
    return {{nodes_[0]->address(), "coordinator"},
            {nodes_[1]->address(), "node"},
            {nodes_[2]->address(), "node"}};
  }

  // Each node must serve /status before the next one is started.
  void start_all() {
    for (auto& node : nodes_) {
      ASSERT_TRUE(node->start());
    }
  }

  // The substitute query server, announcing itself to the coordinator only.
  std::unique_ptr<zv::fake_ombrexd::FakeServer> start_query_server() const {
    auto description = zv::json::read_document(
        fmt::format(fmt::runtime(kDescription), nodes_[0]->descriptor().string()),
        zv::fake_ombrexd::Description::read);
    EXPECT_TRUE(description) << description.error().debug();
    // Handshakes go only to the coordinator's descriptor, so the other nodes can learn of the
    // login only by scraping the coordinator.
    auto server = zv::fake_ombrexd::FakeServer::start(std::move(*description),
                                                      {.trickle = false,
                                                       .handshakes = {nodes_[0]->descriptor()},
                                                       .handshake_retry_pause = 100ms});
    EXPECT_TRUE(server) << server.error().debug();
    return std::move(*server);
  }

  std::vector<std::unique_ptr<NodeProcess>> nodes_;
};

TEST_F(ThreeNodes, ALoginOnTheCoordinatorServesApiRequestsOnEveryNode) {
  start_all();
  auto ombrexd = start_query_server();
  // A signed-in list request; it answers 200 only on a node that knows this query server's login.
  const auto list_alerts = [&](const NodeProcess& node) {
    return node.get("/alerts",
                    {"X-Ombrex-Token: ada-token", "X-Ombrex-Location: " + ombrexd->url()},
                    "universe=u&project=p");
  };
  // Until the coordinator's logins reach it, a node knows no such query server.
  EXPECT_EQ(list_alerts(*nodes_[1]).status, 401);

  // Waits until the coordinator has completed its handshake, after which it should answer at once.
  ASSERT_TRUE(eventually([&] { return ombrexd->handshakes().at(0)->successes() > 0; }));
  EXPECT_EQ(list_alerts(*nodes_[0]).status, 200) << list_alerts(*nodes_[0]).body;
  for (std::size_t i = 1; i < nodes_.size(); ++i) {
    // The other nodes answer only after a scrape has brought the coordinator's login over, so they
    // are polled.
    EXPECT_TRUE(eventually([&] { return list_alerts(*nodes_[i]).status == 200; }))
        << list_alerts(*nodes_[i]).body << "\n"
        << nodes_[i]->log();
    EXPECT_TRUE(nodes_[i]->logged("Entered coordinator scraping loop"));
    EXPECT_TRUE(nodes_[i]->logged("Finished scraping the coordinator."));
  }
  // Only the coordinator logged in; the others copied its login.
  EXPECT_EQ(ombrexd->state().stats.logins, 1u);
  EXPECT_FALSE(nodes_[0]->logged("Entered coordinator scraping loop"));
  EXPECT_TRUE(
      nodes_[0]->logged("Cluster bootstrapping complete. coordinator=127.0.0.2 "
                        "our_host=127.0.0.2 our_role=coordinator"));
  EXPECT_TRUE(
      nodes_[1]->logged("Cluster bootstrapping complete. coordinator=127.0.0.2 "
                        "our_host=127.0.0.3 our_role=node"));
  ombrexd->stop();
  (void)ombrexd->wait();
}

TEST_F(ThreeNodes, HangupChangesTheTokenForTheNextRequestButNeverTheRole) {
  start_all();
  NodeProcess& node = *nodes_[1];
  // Before any reload the starting token is accepted.
  EXPECT_EQ(node.list_nodes(kToken).status, 200);

  node.write_config(cluster_config(roles(), "renewed-token"));
  node.hang_up();
  // Waits for the reload log line so the requests below see the new token.
  ASSERT_TRUE(eventually([&] { return node.logged("Cluster reload complete"); })) << node.log();
  const auto renewed = node.list_nodes("renewed-token");
  EXPECT_EQ(renewed.status, 200) << renewed.body;
  EXPECT_THAT(renewed.body, HasSubstr(R"("url":"http://127.0.0.3:)"));
  const auto old = node.list_nodes(kToken);
  // The old token no longer matches the node's signature check, so it is refused with 400.
  EXPECT_EQ(old.status, 400);
  EXPECT_EQ(old.body, R"({"error":{"message":"The HMAC did not match the request","code":65536}})");

  // This node as the coordinator: refused, the renewed view stays.
  node.write_config(cluster_config({{nodes_[0]->address(), "node"},
                                    {nodes_[1]->address(), "coordinator"},
                                    {nodes_[2]->address(), "node"}},
                                   "third-token"));
  node.hang_up();
  ASSERT_TRUE(eventually([&] {
    return node.logged(
        R"(Attempt to change role from Some("node") to Some("coordinator") without restart)");
  })) << node.log();
  // The token from the last accepted reload still works, and the refused reload's token does not.
  EXPECT_EQ(node.list_nodes("renewed-token").status, 200);
  EXPECT_EQ(node.list_nodes("third-token").status, 400);
}

TEST(ClusterStartUp, AViewWithoutThisNodeStopsTheProcess) {
  const NodeAddress self{"127.0.0.2", zv::testing::unused_loopback_port()};
  const NodeAddress other{"127.0.0.3", self.port};
  NodeProcess node(self);
  // The only entry is the other host, so this node cannot find itself in the cluster.
  node.write_config(cluster_config({{other, "coordinator"}}));
  // Run directly, not through start(): the process must exit by itself within 20 seconds, and with
  // failure.
  const auto status = ph::run_with_timeout(node.command(), 20s);
  ASSERT_TRUE(status) << status.error().debug();
  EXPECT_FALSE(status->success()) << status->to_string();
  EXPECT_TRUE(
      node.logged("Bootstrapping cluster got error: Missing self hostname=127.0.0.2 from "
                  "cluster, check descriptor"))
      << node.log();
}

}  // namespace
}  // namespace zanvil::alerts
