/*
 * Tests Cluster::from_config, which turns an optional coordination section plus this node's own
 * host name into a cluster view, or into an error naming what is wrong with the node list. Each
 * test builds the section from a JSON string through `section`, then reads the result back through
 * the view's accessors. `urls` turns node lists into URL strings so that both their order and
 * their contents can be compared.
 */
#include "service/src/coordination/cluster.hpp"

#include <optional>
#include <string>
#include <vector>

#include "service/src/config/config.hpp"
#include "utils/src/json/json_reader.hpp"

#include <gtest/gtest.h>

namespace zv::service {
namespace {

// Parses the whole document with Config::read and keeps only its coordination part. A parse
// failure is recorded as a non-fatal test failure and yields nullopt, so from_config then sees no
// section.
std::optional<CoordinationConfig> section(std::string_view coordination_json) {
  const auto config = json::read_document(coordination_json, Config::read);
  EXPECT_TRUE(config) << coordination_json;
  return config ? config->coordination : std::nullopt;
}

// Keeps the NodeList's order, so comparisons against it also check the order in which the view
// lists its nodes.
std::vector<std::string> urls(const NodeList& nodes) {
  std::vector<std::string> out;
  for (const RegisteredNode& node : *nodes) {
    out.push_back(node.url.str());
  }
  return out;
}

TEST(ClusterFromConfig, WithoutACoordinationSectionThereIsNoCluster) {
  // A missing section is a success holding a null pointer, not an error.
  const auto cluster = Cluster::from_config(std::nullopt, "127.0.0.1");
  ASSERT_TRUE(cluster);
  EXPECT_EQ(*cluster, nullptr);
}

TEST(ClusterFromConfig, RefusesViewsWithoutThisNodeOrWithoutExactlyOneCoordinator) {
  const struct {
    const char* what;
    const char* config;
    const char* own_host;
    const char* message;
  } cases[] = {
      {"no nodes", R"({"coordination": {"token": "t"}})", "a.example",
       "Missing self hostname=a.example from cluster, check descriptor"},
      {"this node not listed",
       R"({"coordination": {"token": "t", "nodes": [
           {"url": "http://b.example/api/alerts", "role": "coordinator"}]}})",
       "a.example", "Missing self hostname=a.example from cluster, check descriptor"},
      {"two coordinators",
       R"({"coordination": {"token": "t", "nodes": [
           {"url": "http://a.example/api/alerts", "role": "coordinator"},
           {"url": "http://b.example/api/alerts", "role": "coordinator"}]}})",
       "a.example", "Shouldn't have more than one coordinator"},
      {"no coordinator (roles are case-sensitive)",
       R"({"coordination": {"token": "t", "nodes": [
           {"url": "http://a.example/api/alerts", "role": "Coordinator"},
           {"url": "http://b.example/api/alerts", "role": "node"}]}})",
       "a.example", "Should have at least one coordinator"},
  };
  // "no nodes" and "this node not listed" give the same message, because own_host is looked up
  // among the node host names either way. Roles are matched exactly, so "Coordinator" does not
  // count as a coordinator.
  for (const auto& c : cases) {
    const auto cluster = Cluster::from_config(section(c.config), c.own_host);
    ASSERT_FALSE(cluster) << c.what;
    EXPECT_EQ(cluster.error().message(), c.message) << c.what;
  }
}

// The own host c.example has role "node". The coordinator sits second and uses https, which checks
// that the coordinator is found by role and not by position.
TEST(ClusterFromConfig, BuildsTheMapsTheListAndTheToken) {
  const auto cluster = Cluster::from_config(section(R"({"coordination": {"token": "secret",
      "nodes": [
        {"url": "http://b.example:8080/api/alerts", "role": "node"},
        {"url": "https://a.example/api/alerts", "role": "coordinator"},
        {"url": "http://c.example/api/alerts", "role": "node"},
        {"url": "http://d.example/api/alerts", "role": "standby"}]}})"),
                                            "c.example");
  ASSERT_TRUE(cluster) << cluster.error().message();
  const Cluster& view = **cluster;
  EXPECT_EQ(view.coordinator_hostname(), "a.example");
  EXPECT_EQ(view.token(), "secret");
  // all_nodes keeps the configuration order, not the order of roles or host names.
  EXPECT_EQ(
      urls(view.all_nodes()),
      (std::vector<std::string>{"http://b.example:8080/api/alerts", "https://a.example/api/alerts",
                                "http://c.example/api/alerts", "http://d.example/api/alerts"}));
  EXPECT_EQ(view.nodes_by_hostname().size(), 4u);
  EXPECT_EQ(view.role_of("c.example"), "node");
  EXPECT_EQ(view.role_of("e.example"), std::nullopt);
  // There are three role keys here: node, coordinator and standby.
  ASSERT_EQ(view.nodes_by_role().size(), 3u);
  EXPECT_EQ(urls(view.nodes_by_role().at("node")),
            (std::vector<std::string>{"http://b.example:8080/api/alerts",
                                      "http://c.example/api/alerts"}));
  EXPECT_EQ(urls(view.nodes_by_role().at("coordinator")),
            (std::vector<std::string>{"https://a.example/api/alerts"}));
  ASSERT_TRUE(view.coordinator());
  EXPECT_EQ(view.coordinator()->url.str(), "https://a.example/api/alerts");
  // from_config builds no synchronizer for this view.
  EXPECT_EQ(view.cluster_synchronizer(), nullptr);
}

// Both entries share the host a.example and differ only by port, so the host-name key leaves out
// the port.
TEST(ClusterFromConfig, OfTwoEntriesForOneHostTheLaterWins) {
  const auto cluster = Cluster::from_config(section(R"({"coordination": {"token": "t", "nodes": [
        {"url": "http://a.example:1/api/alerts", "role": "coordinator"},
        {"url": "http://a.example:2/api/alerts", "role": "node"}]}})"),
                                            "a.example");
  ASSERT_TRUE(cluster) << cluster.error().message();
  // The by-hostname map keeps one entry for the host, and it is the later one (role "node").
  // all_nodes still lists both entries, and the coordinator is still found from the first.
  EXPECT_EQ((*cluster)->nodes_by_hostname().size(), 1u);
  EXPECT_EQ((*cluster)->role_of("a.example"), "node");
  EXPECT_EQ((*cluster)->all_nodes()->size(), 2u);
  EXPECT_EQ((*cluster)->coordinator_hostname(), "a.example");
}

}  // namespace
}  // namespace zv::service
