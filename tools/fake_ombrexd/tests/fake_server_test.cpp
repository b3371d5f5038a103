/*
 * Tests FakeServer end to end over HTTP. A fixture writes an alerts descriptor, starts the server
 * on a description with two universes, two users, that service and generated records, and talks to
 * it through the client library, the mog client and plain curl. The tests cover configuration per
 * token, service login by HMAC challenge, aggregation queries and their error objects, and records
 * and fault settings changed through the control routes. They also cover outages, held queries,
 * stopping, and the alerts page redirect.
 */
#include "tools/fake_ombrexd/src/fake_server.hpp"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "client/src/client_cache.hpp"
#include "client/src/errors.hpp"
#include "client/src/mog/mog_client.hpp"
#include "client/src/response.hpp"
#include "crdb/src/aggregation_response/aggregation_response.hpp"
#include "service/src/descriptor/descriptor.hpp"
#include "testsupport/src/curl_client.hpp"
#include "testsupport/src/temp_dir.hpp"
#include "testsupport/src/wait_until.hpp"
#include "tools/fake_ombrexd/src/api_error.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zv::fake_ombrexd {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace mog = client::mog;

// The same secret is written into the descriptor file in SetUp and used by login_args, so the
// challenges built here match what the server checks.
constexpr std::string_view kSecret = "s3cr3t-0123456789abcdefghijklm";

// Two universes (one deleted), two users (ada sees all, bob only u/q), the service "alerts"
// and a thousand records of u/p over [1000, 2000): A and B alternate by weight.
constexpr std::string_view kDescription = R"({{
  "universes": [
    {{"id": 1, "name": "u", "projects": [
      {{"pid": 1, "name": "p", "owner": 1, "watchers": [{{"name": "w", "event_type": "e",
        "action": "a", "action_type": "t", "settings": {{"path": "/bin/true"}}}}]}},
      {{"pid": 2, "name": "q", "owner": 2}}]}},
    {{"id": 2, "name": "gone", "deleted": true, "projects": [
      {{"pid": 3, "name": "old", "deleted": true}}]}}],
  "users": [
    {{"id": 1, "name": "ada", "universe": "u", "tokens": ["ada"],
      "access": {{"u": {{"*": "admin"}}, "gone": {{"*": "admin"}}}}}},
    {{"id": 2, "name": "bob", "universe": "u", "tokens": ["bob"], "access": {{"u": {{"q": "member"}}}}}}],
  "services": [{{"name": "alerts", "descriptor": "{}", "endpoint": "/api/alerts"}}],
  "workflow": {{"href": "http://workflow.example/"}},
  "hostname": "fake.example",
  "data": {{"start": 1000, "end": 2000, "rate": 1, "error_types": ["A", "B"],
            "projects": ["u/p"], "trickle_rate": 0}}
}})";

// Fails the test when the text does not parse as a URL.
utils::Url parse_url(const std::string& text) {
  auto url = utils::Url::parse(text);
  EXPECT_TRUE(url) << text;
  return *url;
}

class FakeServerTest : public ::testing::Test {
 protected:
  // The descriptor is written first because its path is formatted into the description. The server
  // then starts without trickle, so record counts stay at what the history made: 1000 at rate 1.
  void SetUp() override {
    descriptor_path_ =
        dir_.write("alerts.json", fmt::format(R"({{"name":"alerts","server":"http://127.0.0.1:1",
            "secret":"{}","resource":"/api/alerts","proxy":true,"enabled":true}})",
                                              kSecret));
    auto description = json::read_document(
        fmt::format(fmt::runtime(kDescription), descriptor_path_.string()), Description::read);
    ASSERT_TRUE(description) << description.error().debug();
    auto server = FakeServer::start(std::move(*description), {.trickle = false});
    ASSERT_TRUE(server) << server.error().debug();
    server_ = std::move(*server);
    url_ = parse_url(server_->url());
    // The ombrexd API client comes from a cache built with empty settings; url_ points at the
    // server itself.
    api_ = *cache_.get_ombrexd_client("fake_ombrexd_test");
  }

  client::LoginArgs login_args(std::string service = "alerts") const {
    // Builds the descriptor in memory with the secret the server has on file and derives a fresh
    // nonce and HMAC. Passing another service name keeps that challenge but names a service the
    // server does not know.
    const auto descriptor = service::Descriptor::from_file(
        {.name = "alerts", .server = "http://127.0.0.1:1", .secret = std::string(kSecret)});
    const auto challenge = descriptor->generate_hmac_challenge();
    return {std::move(service), challenge.nonce, challenge.hmac};
  }

  // POST /api/query as the evaluation loop sends it.
  client::RawResponse query(const std::string& universe, const std::string& project,
                            const std::string& token, std::string body) const {
    // Universe, project and token go as query parameters and the request as the body. A transport
    // failure fails the test and yields an empty RawResponse.
    auto args =
        client::RawRequestArgs::builder(client::HttpMethod::Post, *client::ombrexd_query_url(url_))
            .qparams({{"universe", universe}, {"project", project}, {"token", token}})
            .body(std::move(body))
            .build();
    auto response = api_->do_raw_request(*args);
    EXPECT_TRUE(response) << response.error().debug();
    return response ? *response : client::RawResponse{};
  }

  zv::testing::CurlResponse control(std::string method, std::string path,
                                    std::optional<std::string> body = std::nullopt) const {
    // url() ends with a slash, so paths such as control/stats are appended directly.
    return zv::testing::curl(
        {.url = server_->url() + path, .method = std::move(method), .body = std::move(body)});
  }

  zv::testing::TempDir dir_;
  std::filesystem::path descriptor_path_;
  std::unique_ptr<FakeServer> server_;
  utils::Url url_ = parse_url("http://127.0.0.1/");
  client::Cache cache_{{}, {}};
  std::shared_ptr<client::OmbrexdApiClient> api_;
};

// The error object of an answer as the client reads it: "status code message".
std::string error_of(const client::RawResponse& response) {
  // A body that is not an error object is reported with its text, so expectations show what came
  // back.
  auto error = json::read_document(response.body, client::read_non_content_service_response_error);
  if (!error) {
    return "no error object: " + response.body;
  }
  return fmt::format("{} {} {}", response.status, error->error.code, error->error.message);
}

TEST_F(FakeServerTest, ConfigurationDocumentsShowWhatEachTokenMaySee) {
  // ada's access grants admin on both universes, the deleted one included.
  const auto ada = api_->config(url_, "ada");
  ASSERT_TRUE(ada) << ada.error().debug();
  ASSERT_EQ(ada->universes.size(), 2u);
  EXPECT_THAT(ada->universes.at("u").projects, ElementsAre("p", "q"));
  // Projects of the deleted universe gone are still listed for ada.
  EXPECT_EQ(ada->universes.at("gone").projects_ext.at(0),
            (client::OmbrexProject{"admin", "old", 3, 2, 1, 1}));
  EXPECT_EQ(ada->universe, (client::OmbrexUserUniverse{"u", 1}));
  EXPECT_EQ(ada->workflow, (client::OmbrexWorkflowConfig{"http://workflow.example/"}));
  EXPECT_EQ(ada->hostname, "fake.example");
  // The http endpoint reports the port the server actually listens on.
  EXPECT_EQ(ada->endpoints.at("http").at(0).port, server_->port());
  EXPECT_THAT(ada->services, ElementsAre(client::OmbrexService{"alerts", "/api/alerts"}));

  const auto bob = api_->config(url_, "bob");
  ASSERT_TRUE(bob);
  // bob's access names only u/q, so u is his only universe and q appears as a member project.
  ASSERT_EQ(bob->universes.size(), 1u);
  EXPECT_THAT(bob->universes.at("u").projects_ext,
              ElementsAre(client::OmbrexProject{"member", "q", 2, 1, 2, 0}));

  // An unknown token is refused with kUnauthorized, which the message shows as error 6.
  const auto stranger = api_->config(url_, "nobody");
  ASSERT_FALSE(stranger);
  const auto* refused = stranger.error().find<client::OmbrexdRequestFailureError>();
  ASSERT_NE(refused, nullptr) << stranger.error().debug();
  EXPECT_EQ(refused->code, error_code::kUnauthorized);
  EXPECT_EQ(stranger.error().message(), "Ombrexd error 6: invalid token");
}

TEST_F(FakeServerTest, AServiceLogsInWithItsDescriptorSecretAndItsTokenSeesEverything) {
  const client::LoginArgs args = login_args();
  const auto session = api_->login(url_, args);
  ASSERT_TRUE(session) << session.error().debug();
  // A service session has no home universe, so config.universe is empty, while both universes are
  // visible.
  EXPECT_EQ(session->token.size(), 30u);
  EXPECT_EQ(session->config.universes.size(), 2u);
  EXPECT_FALSE(session->config.universe);

  const auto config = api_->config(url_, session->token);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->universes.at("u").projects_ext.size(), 2u);
  const auto answer = query("u", "p", session->token, R"({"fold":{"error.type":[["count"]]}})");
  EXPECT_EQ(answer.status, 200) << answer.body;

  client::LoginArgs wrong = login_args();
  // Flipping the first HMAC character breaks the check while the nonce stays unused.
  wrong.hmac[0] = wrong.hmac[0] == '0' ? '1' : '0';
  // args is refused because the login above already used its nonce. With the wrong HMAC and the
  // unknown service, the stats count one login and three refusals.
  for (const client::LoginArgs& refused : {args /* replayed */, wrong, login_args("other")}) {
    const auto failed = api_->login(url_, refused);
    ASSERT_FALSE(failed) << refused.service_name;
    EXPECT_THAT(failed.error().message(), HasSubstr("login form request failed"));
  }
  EXPECT_EQ(server_->state().stats.logins, 1u);
  EXPECT_EQ(server_->state().stats.refused_logins, 3u);
}

TEST_F(FakeServerTest, ConfigurationObjectsComeThroughTheMogClient) {
  const auto session = api_->login(url_, login_args());
  ASSERT_TRUE(session);
  // Scoped to u/p, the mog client fetches the project's watcher and its universe in one request.
  auto scoped =
      mog::MogClient::builder().url(url_).token(session->token).universe("u").project("p").build();
  ASSERT_TRUE(scoped);
  scoped->fetch_type<mog::WatcherNew>();
  scoped->fetch_type<mog::Universe>();
  ASSERT_TRUE(scoped->run_request(*api_));
  const auto watchers = scoped->get<mog::WatcherNew>();
  ASSERT_TRUE(watchers && *watchers);
  ASSERT_EQ((*watchers)->size(), 1u);
  EXPECT_EQ((*watchers)->at(0).name, "w");
  EXPECT_EQ((*watchers)->at(0).settings, R"({"path":"/bin/true"})");
  EXPECT_THAT(**scoped->get<mog::Universe>(), ElementsAre(mog::Universe{1, "u", false}));

  // Unscoped, the service token sees both universes, with gone's flag set as its description marks
  // it deleted.
  mog::MogClient all(url_, session->token);
  all.fetch_type<mog::Universe>();
  ASSERT_TRUE(all.run_request(*api_));
  EXPECT_THAT(**all.get<mog::Universe>(),
              ElementsAre(mog::Universe{1, "u", false}, mog::Universe{2, "gone", true}));

  // bob may not see u/p, so the request fails as though the project did not exist.
  auto outsider =
      mog::MogClient::builder().url(url_).token("bob").universe("u").project("p").build();
  outsider->fetch_type<mog::WatcherNew>();
  const auto refused = outsider->run_request(*api_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Ombrexd error 4: unknown project 'u/p'");
}

TEST_F(FakeServerTest, AggregationQueriesAnswerInTheDocumentedForm) {
  // Filters to [1000, 1500), which holds 500 of the 1000 records at rate 1, and asks for every
  // fold kind on three columns.
  const auto answer = query("u", "p", "ada", R"({"group":["error.type"],
      "filter":[{"timestamp.received":[["at-least",1000],["less-than",1500]]}],
      "fold":{"timestamp.received":[["count"],["min"],["max"],["range"],["bin",100,1000]],
              "application":[["unique"],["histogram"],["distribution"],["head"],["tail"],
                             ["first"],["last"],["object"]],
              "memory.used":[["sum"],["mean"]]}})");
  ASSERT_EQ(answer.status, 200) << answer.body;
  const auto response = crdb::AggregationResponse::from_str(answer.body);
  ASSERT_TRUE(response) << response.error().debug();
  ASSERT_EQ(response->values.size(), 2u);
  EXPECT_EQ(response->values[0].key, "A");  // the first error type is the more frequent
  EXPECT_EQ(response->values[0].rows + response->values[1].rows, 500u);
  EXPECT_EQ(response->cardinalities.initial.rows, 500u);
  // tx is the number of records stored, the 1000 of the history.
  EXPECT_EQ(response->metadata.tx, 1000u);
  // Fifteen folds are requested (five on timestamp.received, eight on application and two on
  // memory.used), one column description each.
  EXPECT_EQ(response->columns_desc.size(), 15u);
}

TEST_F(FakeServerTest, QueriesTheCallerMayNotMakeAnswerTheErrorObject) {
  struct Case {
    std::string universe;
    std::string project;
    std::string token;
    std::string body;
    std::string error;
  };
  const std::string count = R"({"fold":{"error.type":[["count"]]}})";
  // Each case expects status, error code and message. bob asking for u/p gets the same 404 as a
  // missing project, a deleted project answers 404 too, and a body that is not JSON gets 400 and
  // code 32 with any message.
  const std::vector<Case> cases = {
      {"u", "p", "nobody", count, "401 6 invalid token"},
      {"x", "p", "ada", count, "404 4 unknown universe 'x'"},
      {"u", "x", "ada", count, "404 4 unknown project 'u/x'"},
      {"u", "p", "bob", count, "404 4 unknown project 'u/p'"},
      {"gone", "old", "ada", count, "404 4 project 'gone/old' is deleted"},
      {"u", "p", "ada", "{", "400 32 "},
      {"u", "p", "ada", R"({"fold":{"nope":[["count"]]}})", "400 32 unknown column 'nope'"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(error_of(query(c.universe, c.project, c.token, c.body)), HasSubstr(c.error))
        << c.universe << "/" << c.project << " " << c.token << " " << c.body;
  }
  // Each refused case counts as one failed query.
  EXPECT_EQ(server_->state().stats.failed_queries, cases.size());
}

TEST_F(FakeServerTest, RecordsAddedThroughTheControlEndpointAreQueried) {
  // Adds two entries to u/q. The first carries count 3 and makes three identical records; the
  // second has only an error type. That gives 4 records in all.
  const auto added = control("POST", "control/records?universe=u&project=q",
                             R"({"records":[{"timestamp.received":1500,"error.type":"C",
                                 "memory.used":7,"count":3},{"error.type":"D"}]})");
  ASSERT_EQ(added.status, 200) << added.body;
  EXPECT_EQ(json::Json::parse(added.body)["added"], 4);
  // Under the filter below 2000 only C comes back, with its three rows.
  const auto answer = query("u", "q", "bob", R"({"group":["error.type"],
      "filter":[{"timestamp.received":[["less-than",2000]]}],"fold":{"memory.used":[["sum"]]}})");
  const auto response = crdb::AggregationResponse::from_str(answer.body);
  ASSERT_TRUE(response) << answer.body;
  ASSERT_EQ(response->values.size(), 1u);
  EXPECT_EQ(response->values[0].key, "C");
  EXPECT_EQ(response->values[0].rows, 3u);

  const auto stats = json::Json::parse(control("GET", "control/stats").body);
  // tx rises from 1000 to 1004 with the added records, and u/q, the second table, holds 4.
  EXPECT_EQ(stats["tx"], 1004);
  EXPECT_EQ(stats["tables"][1]["project"], "q");
  EXPECT_EQ(stats["tables"][1]["records"], 4);

  // An unknown project, a negative memory value and an oversized count are each refused with a
  // status of 400 or above, and each still carries an error object.
  for (const auto& [path, body] : std::vector<std::pair<std::string, std::string>>{
           {"control/records?universe=u&project=nope", R"({"records":[]})"},
           {"control/records?universe=u&project=q", R"({"records":[{"memory.used":-1}]})"},
           {"control/records?universe=u&project=q", R"({"records":[{"count":2000000}]})"}}) {
    const auto refused = control("POST", path, body);
    EXPECT_GE(refused.status, 400) << path << " " << body;
    EXPECT_TRUE(json::read_document(refused.body, client::read_non_content_service_response_error))
        << refused.body;
  }
}

TEST_F(FakeServerTest, InjectedFailuresAnswerInTheChosenForm) {
  const std::string count = R"({"fold":{"error.type":[["count"]]}})";
  // failure_rate 1 fails every query; without a mode, the failure is an error object with code 5.
  ASSERT_EQ(control("PUT", "control/faults", R"({"failure_rate":1})").status, 200);
  EXPECT_EQ(error_of(query("u", "p", "ada", count)), "500 5 injected failure");
  ASSERT_EQ(
      control("PUT", "control/faults", R"({"failure_rate":1,"failure_mode":"http_500"})").status,
      200);
  const auto bare = query("u", "p", "ada", count);
  EXPECT_EQ(bare.status, 500);
  // The http_500 mode answers 500 with a body that is not JSON; garbage answers 200 with a body
  // that does not parse.
  EXPECT_FALSE(json::parse(bare.body));
  ASSERT_EQ(
      control("PUT", "control/faults", R"({"failure_rate":1,"failure_mode":"garbage"})").status,
      200);
  const auto garbage = query("u", "p", "ada", count);
  EXPECT_EQ(garbage.status, 200);
  EXPECT_FALSE(json::parse(garbage.body)) << garbage.body;
  // Setting only delay brings failure_rate back to 0, so each PUT replaces the whole set of fault
  // settings. Three failures were injected, one per mode.
  ASSERT_EQ(control("PUT", "control/faults", R"({"delay":"0s"})").status, 200);
  EXPECT_EQ(query("u", "p", "ada", count).status, 200);
  EXPECT_EQ(json::Json::parse(control("GET", "control/faults").body)["failure_rate"], 0.0);
  EXPECT_EQ(json::Json::parse(control("GET", "control/stats").body)["injected_failures"], 3);
}

TEST_F(FakeServerTest, WhileDownEveryRouteButTheControlRoutesClosesConnectionsUnanswered) {
  // down_for starts an outage. Both HTTP/1.1 and HTTP/2 with prior knowledge are tried on each API
  // route, and curl gets no status and a nonzero error code.
  ASSERT_EQ(control("PUT", "control/faults", R"({"down_for":600})").status, 200);
  for (long version : {CURL_HTTP_VERSION_1_1, CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE}) {
    for (const char* path : {"api/config", "api/query?universe=u&project=p&token=ada"}) {
      const auto dropped = zv::testing::curl(
          {.url = server_->url() + path, .method = "POST", .body = "{}", .http_version = version});
      EXPECT_EQ(dropped.status, 0) << path << " answered " << dropped.body;
      EXPECT_NE(dropped.curl_code, 0) << path;
    }
  }
  // The control routes keep answering during the outage, and down_for reads back as 600.
  EXPECT_EQ(control("GET", "control/stats").status, 200);
  EXPECT_EQ(json::Json::parse(control("GET", "control/faults").body)["down_for"], 600.0);

  // Settings without an outage bring the server back at once.
  ASSERT_EQ(control("PUT", "control/faults", R"({"down_for":0})").status, 200);
  EXPECT_EQ(query("u", "p", "ada", R"({"fold":{"error.type":[["count"]]}})").status, 200);
}

TEST_F(FakeServerTest, AnAlertsPlatformPageSendsTheBrowserToTheAlertInTheServicesConsole) {
  // The project "p q" and the id "a/b" are percent-encoded in the path. The Location header keeps
  // the id encoded and carries the project as p+q, under the descriptor's server and resource.
  const auto sent = control("GET", "p/p%20q/settings/alerts?id=a%2Fb");
  EXPECT_EQ(sent.status, 302) << sent.body;
  EXPECT_EQ(sent.headers.at("location"),
            "http://127.0.0.1:1/api/alerts/console/#/alert/a%2Fb?project=p+q");
  // Without an id, the page answers 400.
  EXPECT_EQ(control("GET", "p/p/settings/alerts").status, 400);
}

// The built-in description: its workflow href is the server itself, and with no service known
// yet there is no console to send an alert's page to.
TEST(FakeServerDemo, AnnouncesItselfAsTheWorkflowHrefAndHasNoConsoleBeforeAServiceIsKnown) {
  auto server = FakeServer::start(Description::demo(), {.trickle = false});
  ASSERT_TRUE(server) << server.error().debug();
  client::Cache cache{{}, {}};
  const auto api = *cache.get_ombrexd_client("fake_ombrexd_demo_test");
  // The demo user's token reads the configuration, whose workflow href is the server's own URL.
  const auto config = api->config(parse_url((*server)->url()), "demo-token-ada");
  ASSERT_TRUE(config) << config.error().debug();
  EXPECT_EQ(config->workflow, (client::OmbrexWorkflowConfig{(*server)->url()}));
  const auto page =
      zv::testing::curl({.url = (*server)->url() + "p/backend/settings/alerts?id=a1"});
  // The demo loads no service descriptor, so the alerts page answers 404.
  EXPECT_EQ(page.status, 404);
  EXPECT_THAT(page.body, HasSubstr("no service is known here"));
}

TEST_F(FakeServerTest, HeldQueriesWaitUntilReleasedAndTheStatsShowThemInFlight) {
  const std::string count = R"({"fold":{"error.type":[["count"]]}})";
  // hold keeps queries waiting. Three threads each send a query and count an answer of 200.
  ASSERT_EQ(control("PUT", "control/faults", R"({"hold":true})").status, 200);
  EXPECT_EQ(json::Json::parse(control("GET", "control/faults").body)["hold"], true);
  std::vector<std::thread> asking;
  std::atomic<int> answered = 0;
  for (int i = 0; i < 3; ++i) {
    asking.emplace_back([&] {
      if (query("u", "p", "ada", count).status == 200) {
        ++answered;
      }
    });
  }
  const auto stats = [&] { return json::Json::parse(control("GET", "control/stats").body); };
  // Once all three are held they also count as in flight, and none has been answered yet.
  ASSERT_TRUE(zv::testing::wait_until([&] { return stats()["held_queries"] == 3; }));
  EXPECT_EQ(stats()["queries_in_flight"], 3);
  EXPECT_EQ(answered, 0);

  // Clearing hold lets every query finish. Joining waits for the three answers; afterwards nothing
  // is held or in flight, and the peak stays at three.
  ASSERT_EQ(control("PUT", "control/faults", R"({"hold":false})").status, 200);
  for (std::thread& thread : asking) {
    thread.join();
  }
  EXPECT_EQ(answered, 3);
  const auto after = stats();
  EXPECT_EQ(after["held_queries"], 0);
  EXPECT_EQ(after["queries_in_flight"], 0);
  EXPECT_EQ(after["peak_queries_in_flight"], 3);
}

TEST_F(FakeServerTest, StoppingTheServerLetsHeldQueriesGo) {
  ASSERT_EQ(control("PUT", "control/faults", R"({"hold":true})").status, 200);
  // Answered or cut off by the stop: either way the query no longer waits.
  std::thread asking([&] {
    (void)zv::testing::curl({.url = server_->url() + "api/query?universe=u&project=p&token=ada",
                             .method = "POST",
                             .body = R"({"fold":{"error.type":[["count"]]}})"});
  });
  // Waits until the single query is held, so stop meets a query that is waiting.
  ASSERT_TRUE(zv::testing::wait_until([&] { return server_->state().faults.held() == 1; }));
  server_->stop();
  EXPECT_TRUE(server_->wait());
  asking.join();
  // After wait returns, no query is held.
  EXPECT_EQ(server_->state().faults.held(), 0u);
}

}  // namespace
}  // namespace zv::fake_ombrexd
