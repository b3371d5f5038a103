/*
 * Tests `read_config_data` on whole and partial documents, its error texts, and the JSON writing
 * of `ConfigData` and `OmbrexSession`. Text is parsed first, then read into the struct. Written
 * values are read back to check that they round-trip equal. Errors give the fault followed by the
 * member's path.
 */
#include "client/src/config_data.hpp"

#include <string>
#include <vector>

#include "client/src/ombrex_session.hpp"
#include "client/tests/config_document_sample.hpp"

#include <gtest/gtest.h>

namespace zv::client {
namespace {

// A parse failure is passed on unchanged, so tests see parse and read errors through one result
// type.
json::ReadResult<ConfigData> read(std::string_view text) {
  auto document = json::parse(text);
  if (!document) {
    return std::unexpected(document.error());
  }
  return read_config_data(*document);
}

// Every test built on the sample document fails at this EXPECT if reading it breaks.
ConfigData full_config() {
  auto config = read(kFullDocument);
  EXPECT_TRUE(config) << config.error().message();
  return *config;
}

TEST(ConfigData, ReadsEveryMemberAndIgnoresUnknownOnes) {
  const ConfigData config = full_config();
  ASSERT_EQ(config.universes.size(), 1u);
  const OmbrexUniverse& universe = config.universes.at("u1");
  EXPECT_EQ(universe.projects, std::vector<std::string>{"p1"});
  EXPECT_EQ(universe.projects_ext, (std::vector<OmbrexProject>{{"admin", "p1", 1, 10, 3, 0}}));
  EXPECT_EQ(config.universe, (OmbrexUserUniverse{"u1", 10}));
  EXPECT_EQ(config.endpoints.at("http"), (std::vector<Endpoint>{{"http", 8080}}));
  EXPECT_EQ(config.workflow, (OmbrexWorkflowConfig{"https://w/"}));
  EXPECT_EQ(config.storage, (Storage{S3{"b", "r"}}));
  EXPECT_EQ(config.hostname, "qs.example");
  EXPECT_EQ(config.services,
            (std::vector<OmbrexService>{{"alerts", "/api/alerts"}, {"bare", std::nullopt}}));
}

TEST(ConfigData, OnlyUniversesIsRequired) {
  const auto config = read(R"({"universes": {}})");
  ASSERT_TRUE(config);
  // Equality with a default `ConfigData` shows that absent optional members come out empty or
  // unset.
  EXPECT_EQ(*config, ConfigData{});
}

TEST(ConfigData, ErrorsNameTheFaultAndItsPlace) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // Paths join member names with dots and mark array elements by index, e.g.
  // universes.u.projects_ext[0].pid. A fault at the top level has no path.
  for (const Case& c : std::vector<Case>{
           {R"({})", "missing field `universes`"},
           {R"([])", "invalid type: sequence, expected struct ConfigData"},
           {R"({"universes": {"u": {"projects": []}}})",
            "missing field `projects_ext` at universes.u"},
           {R"({"universes": {"u": {"projects_ext": [{"role": "r", "name": "p", "pid": -1,
               "universe": 1, "owner": 1, "deleted": 0}], "projects": []}}})",
            "invalid value: integer `-1`, expected u64 at universes.u.projects_ext[0].pid"},
           {R"({"universes": {}, "endpoints": {"h": [{"protocol": "h", "port": 65536}]}})",
            "invalid value: integer `65536`, expected u16 at endpoints.h[0].port"},
           {R"({"universes": {}, "services": [{"endpoint": "/x"}]})",
            "missing field `name` at services[0]"},
           {R"({"universes": {}, "storage": {"s3": {"bucket": "b"}}})",
            "missing field `region` at storage.s3"},
       }) {
    const auto config = read(c.text);
    ASSERT_FALSE(config) << c.text;
    EXPECT_EQ(config.error().message(), c.expected);
  }
}

TEST(ConfigData, WritesMembersInOrderAndReadsBackEqual) {
  const ConfigData config = full_config();
  // `OrderedJson` keeps insertion order, so `items()` shows the order in which the writer emits
  // members.
  const OrderedJson written(config);
  std::vector<std::string> keys;
  for (const auto& [key, value] : written.items()) {
    keys.push_back(key);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"universes", "universe", "endpoints", "workflow",
                                            "storage", "hostname", "services"}));
  EXPECT_EQ(written["universes"]["u1"]["projects_ext"][0].dump(),
            R"({"role":"admin","name":"p1","pid":1,"universe":10,"owner":3,"deleted":0})");
  // An unset service endpoint is left out, not written as null.
  EXPECT_FALSE(written["services"][1].contains("endpoint"));
  EXPECT_EQ(read(written.dump()), config);
  // An empty config still writes its three maps and lists. The unset universe, workflow, storage
  // and hostname are omitted.
  EXPECT_EQ(OrderedJson(ConfigData{}).dump(), R"({"universes":{},"endpoints":{},"services":[]})");
}

TEST(OmbrexSession, HoldsTheTokenBesideTheDocumentsMembers) {
  const auto read_session = [](std::string_view text) {
    return json::read_document(text, read_ombrex_session);
  };
  const auto session =
      read_session(R"({"token": "t1", "universes": {}, "hostname": "h", "extra": 1})");
  ASSERT_TRUE(session);
  EXPECT_EQ(session->token, "t1");
  EXPECT_EQ(session->config.hostname, "h");

  const OmbrexSession original{"t2", full_config()};
  const std::string text = OrderedJson(original).dump();
  // The token is written first, ahead of the config's own members.
  EXPECT_TRUE(text.starts_with(R"({"token":"t2","universes":)")) << text;
  EXPECT_EQ(read_session(text), original);
  // A session without universes fails with the same message that `ConfigData` gives.
  EXPECT_EQ(read_session(R"({"token": "t"})").error().message(), "missing field `universes`");
}

}  // namespace
}  // namespace zv::client
