/*
 * Checks that an alert configuration reads from JSON with its members in any order and with
 * unknown keys ignored, and that it writes in one fixed member order that reads back equal. The
 * round-trip test reads kConfiguration, compares the written text with kConfigurationWritten, then
 * reads that text again and compares the two values. Tests for missing and faulty members change
 * one thing in a good document and check the exact error message, including the path to the bad
 * value. The MaterializedAlert tests check that universe, project and id lead one flat object,
 * followed by the configuration members.
 */
#include "alerts/src/definitions/materialized_alert.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "alerts/src/definitions/materialized_alert_configuration.hpp"

#include <gtest/gtest.h>

namespace zanvil::alerts {
namespace {

// A configuration with every member, keys out of order and one unknown key.
constexpr std::string_view kConfiguration = R"({
  "targets": ["t-1", "t-2"],
  "triggers": [{"aggregation": {"column": "fingerprint", "index": 2},
                "comparison_operator": "ge", "warning_threshold": 10, "critical_threshold": 20.5}],
  "mute_until": 1700000000.25,
  "min_notification_interval": 600,
  "query_period": 3600,
  "query": "{\"group\":[\"fingerprint\"]}",
  "enabled": true,
  "name": "crash spike",
  "owner": "ignored"
})";

// The owner key is dropped here. The integers 3600, 600 and 10 come back as 3600.0, 600.0 and
// 10.0, because those members are written as floating point. The aggregation index stays 2.
constexpr std::string_view kConfigurationWritten =
    R"({"name":"crash spike","enabled":true,"query":"{\"group\":[\"fingerprint\"]}",)"
    R"("query_period":3600.0,"min_notification_interval":600.0,"mute_until":1700000000.25,)"
    R"("triggers":[{"aggregation":{"column":"fingerprint","index":2},)"
    R"("comparison_operator":"ge","warning_threshold":10.0,"critical_threshold":20.5}],)"
    R"("targets":["t-1","t-2"]})";

// Each test gets a Result whose error gives both message() for exact matching and debug() for
// failure output.
zv::Result<MaterializedAlertConfiguration> read_configuration(std::string_view text) {
  return zv::json::read_document(text, read_materialized_alert_configuration);
}

TEST(MaterializedAlertConfiguration, ReadsEveryMemberAndWritesThemInTheListedOrder) {
  auto configuration = read_configuration(kConfiguration);
  ASSERT_TRUE(configuration.has_value()) << configuration.error().debug();
  EXPECT_EQ(configuration->name, "crash spike");
  EXPECT_TRUE(configuration->enabled);
  EXPECT_EQ(configuration->query, R"({"group":["fingerprint"]})");
  EXPECT_EQ(configuration->mute_until, 1700000000.25);
  ASSERT_EQ(configuration->triggers.size(), 1u);
  EXPECT_EQ(configuration->triggers[0].aggregation, (AggregateIdentifier{"fingerprint", 2}));
  EXPECT_EQ(configuration->targets, (std::vector<std::string>{"t-1", "t-2"}));

  // Matching the exact text pins down the member order as well as the values. Reading that text
  // back and comparing it equal shows the round trip loses nothing.
  EXPECT_EQ(to_json(*configuration).dump(), kConfigurationWritten);
  auto again = read_configuration(kConfigurationWritten);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *configuration);
}

// A blank name, a mute_until of 0 and empty arrays are all accepted, so only the presence and type
// of each member are checked.
TEST(MaterializedAlertConfiguration, EmptyTriggersAndTargetsAreValid) {
  auto configuration = read_configuration(
      R"({"name":"","enabled":false,"query":"{}","query_period":60,)"
      R"("min_notification_interval":60,"mute_until":0,"triggers":[],"targets":[]})");
  ASSERT_TRUE(configuration.has_value()) << configuration.error().debug();
  EXPECT_TRUE(configuration->triggers.empty());
  EXPECT_TRUE(configuration->targets.empty());
}

TEST(MaterializedAlertConfiguration, EveryMemberIsRequired) {
  for (const std::string_view key :
       {"name", "enabled", "query", "query_period", "min_notification_interval", "mute_until",
        "triggers", "targets"}) {
    // The document is parsed fresh on each pass, so exactly one key is missing at a time.
    // Top-level keys are reported without an " at" path.
    auto document = zv::json::Json::parse(kConfiguration);
    document.erase(std::string(key));
    auto configuration = read_configuration(document.dump());
    ASSERT_FALSE(configuration.has_value()) << key;
    EXPECT_EQ(configuration.error().message(), "missing field `" + std::string(key) + "`");
  }
}

TEST(MaterializedAlertConfiguration, ReportsFaultsWithTheirPath) {
  // Each case swaps the first occurrence of its left text in kConfiguration for its right text.
  // The result is checked against expected at the same index.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"("comparison_operator": "ge")", R"("comparison_operator": "gt")"},
      {R"("index": 2)", R"("index": -2)"},
      {R"("t-2")", "7"},
      {R"("enabled": true)", R"("enabled": "yes")"},
      {R"("query": "{\"group\":[\"fingerprint\"]}")", R"("query": {"group": []})"},
      {R"("query_period": 3600)", R"("query_period": null)"},
  };
  // Paths put array positions in brackets and join nested keys with dots. For example, the -2
  // inside the first trigger's aggregation is reported at triggers[0].aggregation.index.
  const std::string_view expected[] = {
      "unknown variant `gt`, expected `le` or `ge` at triggers[0].comparison_operator",
      "invalid value: integer `-2`, expected u32 at triggers[0].aggregation.index",
      "invalid type: integer `7`, expected a string at targets[1]",
      R"(invalid type: string "yes", expected a boolean at enabled)",
      "invalid type: map, expected a string at query",
      "invalid type: null, expected f64 at query_period",
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::string text(kConfiguration);
    // find returns the first match. Each left pattern occurs once in kConfiguration, so the
    // replacement lands on the intended value.
    text.replace(text.find(cases[i].first), cases[i].first.size(), cases[i].second);
    auto configuration = read_configuration(text);
    ASSERT_FALSE(configuration.has_value()) << text;
    EXPECT_EQ(configuration.error().message(), expected[i]);
  }
}

TEST(MaterializedAlert, IsOneFlatObjectWithTheScopeAndIdFirst) {
  auto configuration = read_configuration(kConfiguration);
  ASSERT_TRUE(configuration.has_value());
  const MaterializedAlert alert{"acme", "backend", "a-1", *configuration};

  const std::string written = to_json(alert).dump();
  // substr(1) drops the configuration's opening brace. The expected text is then the three scope
  // members followed by the configuration members inside a single object.
  EXPECT_EQ(written, R"({"universe":"acme","project":"backend","id":"a-1",)" +
                         std::string(kConfigurationWritten.substr(1)));
  auto read = zv::json::read_document(written, read_materialized_alert);
  ASSERT_TRUE(read.has_value()) << read.error().debug();
  EXPECT_EQ(*read, alert);
}

TEST(MaterializedAlert, ScopeIdAndConfigurationMembersAreRequired) {
  auto configuration = read_configuration(kConfiguration);
  ASSERT_TRUE(configuration.has_value());
  const auto full = to_json(MaterializedAlert{"acme", "backend", "a-1", *configuration});
  // Erasing name and targets shows that configuration members stay required when they sit flat
  // inside the alert.
  for (const std::string_view key : {"universe", "project", "id", "name", "targets"}) {
    auto document = full;
    document.erase(std::string(key));
    auto read = zv::json::read_document(document.dump(), read_materialized_alert);
    ASSERT_FALSE(read.has_value()) << key;
    EXPECT_EQ(read.error().message(), "missing field `" + std::string(key) + "`");
  }
}

}  // namespace
}  // namespace zanvil::alerts
