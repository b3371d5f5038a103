/*
 * Tests the mog client against a recording HTTP server: set one reply, run the queued actions
 * through an API client, and inspect the single recorded request. Requests are POSTs to /api/mog
 * with the token, universe and project as form-encoded query pairs and a JSON content type. The
 * location and token headers are added only when a user token is set. Answers pair each listed
 * action with the result at the same index, so the answer's actions decide where results land. Get
 * results are kept per type, and create and modify results are kept in order.
 */
#include "client/src/mog/mog_client.hpp"

#include <string>
#include <vector>

#include "client/src/errors.hpp"
#include "testsupport/src/recording_http_server.hpp"
#include "testsupport/src/scoped_log_filter.hpp"
#include "utils/src/log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zv::client::mog {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::RecordingHttpServer;

// A canned answer to one get of universes with two objects; the second has deleted 1, which the
// first test expects to read as true.
constexpr std::string_view kUniverseAnswer = R"({
  "actions": [{"action": "get", "type": "configuration/universe"}],
  "results": [{"result": [{"id": 1, "name": "u1", "deleted": 0},
                          {"id": 2, "name": "u2", "deleted": 1}]}]
})";

class MogClientTest : public ::testing::Test {
 protected:
  utils::Url base() const { return *utils::Url::parse(server_.url("/")); }

  // Expects exactly one recorded request; when there is none it returns an empty request, so the
  // test carries on past the failed expectation instead of indexing an empty vector.
  RecordingHttpServer::Request only_request() const {
    const auto requests = server_.requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? RecordingHttpServer::Request{} : requests[0];
  }

  // Sets the reply the server will give, then sends the client's queued actions through the
  // fixture's API client.
  Result<void> run(MogClient& client, std::string answer) {
    server_.set_reply({.body = std::move(answer)});
    return client.run_request(api_client_);
  }

  RecordingHttpServer server_;
  // An API client with an empty middleware list, shared by the tests of this fixture.
  OmbrexdApiClient api_client_{{}, *HttpClient::create()};
};

TEST_F(MogClientTest, AGetOfOneTypeSendsOneActionTheTokenAndTheJsonHeader) {
  MogClient client(base(), "service token");
  client.fetch_type<Universe>();
  ASSERT_TRUE(run(client, std::string(kUniverseAnswer)));

  const auto request = only_request();
  EXPECT_EQ(request.method, "POST");
  // The space in the token is form-encoded as '+'.
  EXPECT_EQ(request.target, "/api/mog?token=service+token");
  EXPECT_EQ(request.body, R"({"actions":[{"action":"get","type":"configuration/universe"}]})");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  // No user token was set, so neither Ombrex header is sent.
  EXPECT_FALSE(request.header("X-Ombrex-Location"));
  EXPECT_FALSE(request.header("X-Ombrex-Token"));

  const auto universes = client.get<Universe>();
  ASSERT_TRUE(universes);
  ASSERT_TRUE(universes->has_value());
  EXPECT_THAT(**universes, ElementsAre(Universe{1, "u1", false}, Universe{2, "u2", true}));
  // A type that was never fetched is absent (nullopt), not an empty list.
  EXPECT_EQ(client.get<Project>(), std::nullopt);
}

TEST_F(MogClientTest, TheBuilderAddsScopeQueryPairsAndTheCallersHeadersInOrder) {
  auto client = MogClient::builder()
                    .url(base())
                    .token("t")
                    .universe("u 1")
                    .project("p&1")
                    .x_ombrex_token("user token")
                    .x_ombrex_location(*utils::Url::parse("https://QS.example"))
                    .build();
  ASSERT_TRUE(client);
  client->fetch_type<Project>();
  ASSERT_TRUE(run(*client, R"({"actions": [], "results": []})"));

  const auto request = only_request();
  // Query pairs follow the order token, universe, project; the '&' in the project is
  // percent-encoded so that it cannot split the pair.
  EXPECT_EQ(request.target, "/api/mog?token=t&universe=u+1&project=p%261");
  std::vector<std::string> headers;
  for (const auto& [name, value] : request.headers) {
    if (name == "Content-Type" || name.starts_with("X-Ombrex-")) {
      headers.push_back(name + ": " + value);
    }
  }
  // The location URL is normalised, with the host lower-cased and a trailing slash added, and the
  // headers come after the content type, location before token.
  EXPECT_THAT(headers,
              ElementsAre("Content-Type: application/json",
                          "X-Ombrex-Location: https://qs.example/", "X-Ombrex-Token: user token"));
}

TEST_F(MogClientTest, ALocationWithoutATokenSendsNeitherHeader) {
  auto client = MogClient::builder()
                    .url(base())
                    .token("t")
                    .x_ombrex_location(*utils::Url::parse("https://qs.example"))
                    .build();
  ASSERT_TRUE(client);
  ASSERT_TRUE(run(*client, R"({"actions": [], "results": []})"));
  // A location alone is not enough: the test expects the location header only together with a user
  // token.
  EXPECT_FALSE(only_request().header("X-Ombrex-Location"));
  EXPECT_FALSE(only_request().header("X-Ombrex-Token"));
}

TEST(MogClientBuilder, NeedsUrlThenToken) {
  // Each missing required field is reported by name; the token case is compared as a whole error
  // value of kind uninitialized_field.
  EXPECT_EQ(MogClient::builder().token("t").build().error().message(), "`url` must be initialized");
  EXPECT_EQ(MogClient::builder().url(*utils::Url::parse("http://h")).build().error(),
            MogClientBuilderError::uninitialized_field("token"));
}

TEST_F(MogClientTest, TheAnswersActionsDecideTheKindOfEachResult) {
  MogClient client(base(), "t");
  client.fetch_type<Universe>();  // the answer below lists other actions than were sent
  // Eight actions pair with eight results by index: gets at 0, 1 and 7, creates at 2 to 4, and
  // modifies at 5 and 6.
  ASSERT_TRUE(run(client, R"({
    "actions": [
      {"action": "get", "type": "configuration/project"},
      {"action": "get", "type": "configuration/token"},
      {"action": "create", "type": "configuration/watcher_new", "object": {}},
      {"action": "create", "type": "configuration/watcher_new", "object": {}},
      {"action": "create", "type": "configuration/watcher_new", "object": {}},
      {"action": "modify", "type": "configuration/project", "key": {"pid": 1}, "fields": {}},
      {"action": "modify", "type": "configuration/project", "key": {"pid": 2}, "fields": {}},
      {"action": "get", "type": "configuration/project"}
    ],
    "results": [
      {"result": [{"pid": 1, "universe": 1, "name": "old", "owner": 1, "deleted": 0}]},
      {"result": [], "code": 5, "text": "forbidden"},
      {"result": {"name": "created"}},
      {"result": [], "code": 7},
      {"result": []},
      {"result": []},
      {"result": [], "code": 9, "text": "locked"},
      {"result": {"pid": 2, "universe": 1, "name": "new", "owner": 1, "deleted": 1}}
    ]
  })"));

  const auto projects = client.get<Project>();
  ASSERT_TRUE(projects && projects->has_value());
  // A later get of the same type replaces an earlier one; a single object is a list of one.
  EXPECT_THAT(**projects, ElementsAre(Project{2, 1, "new", 1, true}));
  // The token get came back with code 5, so that type is absent rather than empty.
  EXPECT_EQ(client.get<Token>(), std::nullopt);
  // Universe was the only type sent, but the answer lists no universe get, so it stays absent.
  EXPECT_EQ(client.get<Universe>(), std::nullopt);

  // A create error without text gets a placeholder text, and a create whose result is an empty
  // array counts as an error with code 0.
  EXPECT_THAT(
      client.create_results(),
      ElementsAre(MogCreateResult::success(json::Json{{"name", "created"}}),
                  MogCreateResult::error({7, "No text available", "configuration/watcher_new"}),
                  MogCreateResult::error(
                      {0, "Create result holds no object", "configuration/watcher_new"})));
  // A modify with code 0 succeeds whatever its result; code 9 keeps the server's text and the
  // action's type.
  EXPECT_THAT(client.modify_results(),
              ElementsAre(MogModifyResult{MogModifyResult::Success{}},
                          MogModifyResult{MogActionError{9, "locked", "configuration/project"}}));
}

TEST_F(MogClientTest, AFailedGetIsLoggedAndOnlyLeavesItsTypeAbsent) {
  testing::ScopedLogFilter filter(log::Level::Debug);
  log::LogCapture capture;
  MogClient client(base(), "t");
  client.fetch_type<Universe>();
  ASSERT_TRUE(run(client, R"({"actions": [{"action": "get", "type": "configuration/universe"}],
                              "results": [{"result": [], "code": 5, "text": "denied"}]})"));
  EXPECT_EQ(client.get<Universe>(), std::nullopt);
  // The log line names the type, the server's text and the base URL; the debug filter lets the
  // capture see it.
  EXPECT_TRUE(capture.contains(
      "Unable to get type configuration/universe because \"denied\" for url " + base().str()));
}

TEST_F(MogClientTest, LengthsOfActionsAndResultsMustMatch) {
  MogClient client(base(), "t");
  const auto result = run(client, R"({
    "actions": [{"action": "get", "type": "a"}, {"action": "get", "type": "b"}],
    "results": [{"result": []}]
  })");
  // A length mismatch fails the whole run and stores no get results, although the first action did
  // have a result.
  ASSERT_FALSE(result);
  EXPECT_EQ(
      result.error().message(),
      "mog request failed: Action and result lengths must match. Got 2 actions and 1 results");
  // The error is a request failure of kind "mog", which is where the message prefix comes from.
  EXPECT_EQ(result.error().find<RequestFailureError>()->kind, "mog");
  EXPECT_TRUE(client.get_results().empty());
}

TEST_F(MogClientTest, AnErrorObjectAnswerIsTheServersError) {
  log::LogCapture capture;
  MogClient client(base(), "t");
  server_.set_reply({.status = 403, .body = R"({"error": {"message": "m", "code": 3}})"});
  const auto result = client.run_request(api_client_);
  ASSERT_FALSE(result);
  // A body that is not a mog answer is read as an error object, and its code and message become
  // the returned error.
  EXPECT_EQ(result.error().message(), "Ombrexd error 3: m");
  EXPECT_NE(result.error().find<OmbrexdRequestFailureError>(), nullptr);
  EXPECT_TRUE(capture.contains("Error deserializing MOG response: missing field `actions`"));
  // The first parse failure is logged; the second log line would appear only if the error object
  // also could not be read.
  EXPECT_FALSE(capture.contains("MOG list failed"));
}

TEST_F(MogClientTest, AnAnswerOfNeitherShapeIsLoggedWithItsBodyAndFails) {
  testing::ScopedLogFilter filter(log::Level::Debug);
  log::LogCapture capture;
  MogClient client(base(), "t");
  server_.set_reply({.body = R"({"unexpected": [1, 2]})"});
  const auto result = client.run_request(api_client_);
  ASSERT_FALSE(result);
  // When neither shape fits, the returned error is the failure to read the error object, and both
  // failures are logged along with the body.
  EXPECT_EQ(result.error().message(), "missing field `error`");
  EXPECT_TRUE(capture.contains("Error deserializing MOG response: missing field `actions`"));
  EXPECT_TRUE(capture.contains("MOG list failed, unable to extract error: missing field `error`"));
  EXPECT_TRUE(capture.contains(R"(body={"unexpected":[1,2]})"));
}

TEST_F(MogClientTest, TransportAndJsonFailuresComeFromTheApiClientUnchanged) {
  MogClient client(base(), "t");
  server_.set_reply({.body = "<html>"});
  const auto not_json = client.run_request(api_client_);
  ASSERT_FALSE(not_json);
  // The mog client does not wrap non-JSON bodies or refused connections; those messages come
  // straight from the API client.
  EXPECT_THAT(not_json.error().message(), HasSubstr("syntax error"));

  // A loopback port from unused_loopback_port, expected to refuse the connection.
  MogClient unreachable(
      *utils::Url::parse("http://127.0.0.1:" + std::to_string(testing::unused_loopback_port())),
      "t");
  const auto refused = unreachable.run_request(api_client_);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(), HasSubstr("error sending request for url"));
}

TEST_F(MogClientTest, OneBadObjectSpoilsTheListOfItsType) {
  MogClient client(base(), "t");
  ASSERT_TRUE(run(client, R"({"actions": [{"action": "get", "type": "configuration/token"}],
    "results": [{"result": [
      {"id": "a", "project": 1, "owner": 1, "expires": 0, "deleted": 1},
      {"id": "b", "project": 1, "owner": 1, "expires": 0, "deleted": 2}]}]})"));
  // The second token has deleted 2, so the whole list fails and the path names its index,
  // [1].deleted.
  const auto tokens = client.get<Token>();
  ASSERT_FALSE(tokens);
  EXPECT_EQ(tokens.error().message(),
            "invalid value: integer `2`, expected zero or one at [1].deleted");
}

}  // namespace
}  // namespace zv::client::mog
