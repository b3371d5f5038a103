/*
 * Tests the low-level API client against a recording HTTP server. Each call appends API path parts
 * to the base path and form-encodes query pairs after any the URL already has. Middlewares then
 * run in order, and each may change, answer or fail the request before anything is sent. Config,
 * login and mog read the body whatever the status. Failures are wrapped with the call's kind,
 * server error objects become their own error type, and the client's timeout applies unless a raw
 * request sets its own.
 */
#include "client/src/ombrexd_client.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/src/errors.hpp"
#include "testsupport/src/recording_http_server.hpp"
#include "testsupport/src/scoped_log_filter.hpp"
#include "utils/src/json/json_reader.hpp"
#include "utils/src/log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zv::client {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::RecordingHttpServer;
using ::testing::StartsWith;

// A config answer with one universe; the extra member checks that unknown members are ignored.
constexpr std::string_view kConfigDocument = R"({
  "universes": {"u1": {"projects_ext": [], "projects": ["p1"]}},
  "universe": {"name": "u1", "id": 7},
  "ignored": true
})";

// Parses a test URL; a bad text marks the calling test as failed.
utils::Url url(const std::string& text) {
  auto parsed = utils::Url::parse(text);
  EXPECT_TRUE(parsed) << text;
  return *parsed;
}

class OmbrexdClientTest : public ::testing::Test {
 protected:
  // Builds an API client on a fresh HTTP client, so a test can choose its own middlewares and
  // timeout.
  OmbrexdApiClient client_with(Middlewares middlewares, HttpClientOptions options = {}) {
    return OmbrexdApiClient(std::move(middlewares), *HttpClient::create(options));
  }

  // Returns the target of the single recorded request, or an empty text after flagging a wrong
  // request count.
  std::string only_target() const {
    const auto requests = server_.requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? "" : requests[0].target;
  }

  RecordingHttpServer server_;
  OmbrexdApiClient client_ = client_with({});
};

TEST_F(OmbrexdClientTest, ApiPathsAreAppendedToTheBasePathWithoutADoubleSlash) {
  struct Case {
    std::string base_path;
    std::string expected_target;
  };
  // Every base path, with or without a trailing slash, gives exactly one slash before api: "/sub"
  // and "/sub/" both lead to /sub/api/config.
  for (const Case& c :
       {Case{"", "/api/config?token=t"}, Case{"/", "/api/config?token=t"},
        Case{"/sub", "/sub/api/config?token=t"}, Case{"/sub/", "/sub/api/config?token=t"},
        Case{"/a/b/", "/a/b/api/config?token=t"}}) {
    // Each case uses its own server, so each one expects exactly one request.
    RecordingHttpServer server;
    server.set_reply({.body = std::string(kConfigDocument)});
    ASSERT_TRUE(client_.config(url(server.url(c.base_path)), "t")) << c.base_path;
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, c.expected_target) << c.base_path;
    EXPECT_EQ(server.requests()[0].method, "GET");
  }
}

TEST(OmbrexdQueryUrl, ReplacesTheBasePathAndQuery) {
  for (const auto& [base, expected] : std::vector<std::pair<std::string, std::string>>{
           {"http://h", "http://h/api/query"},
           {"http://h:81/sub/", "http://h:81/api/query"},
           {"https://h/sub/x?token=a#f", "https://h/api/query"}}) {
    // The query URL keeps scheme, host and port and drops path, query and fragment; the third base
    // loses /sub/x, its token query and its fragment.
    const auto query_url = ombrexd_query_url(url(base));
    ASSERT_TRUE(query_url) << base;
    EXPECT_EQ(query_url->str(), expected);
  }
  // ombrexd_api_url, by contrast, keeps the base path and appends the parts.
  EXPECT_EQ(ombrexd_api_url(url("http://h/sub"), {"api", "config"}).str(),
            "http://h/sub/api/config");
}

TEST_F(OmbrexdClientTest, QueryPairsAreFormEncodedAfterTheUrlsOwn) {
  auto args = RawRequestArgs::builder(HttpMethod::Get, url(server_.url("/p?a=1")))
                  .qparams({{"token", "a b&c=d"}, {"x", "\xc3\xa9/+"}})
                  .build();
  ASSERT_TRUE(args);
  ASSERT_TRUE(client_.do_raw_request(*args));
  // The URL's own a=1 stays first. Spaces become '+', and '&', '=', '/', '+' and the non-ASCII
  // bytes are percent-encoded so that none can break a pair.
  EXPECT_EQ(only_target(), "/p?a=1&token=a+b%26c%3Dd&x=%C3%A9%2F%2B");
}

TEST_F(OmbrexdClientTest, AnEmptyQueryPairListLeavesTheUrlAlone) {
  auto args = RawRequestArgs::builder(HttpMethod::Get, url(server_.url("/p"))).qparams({}).build();
  // An empty pair list adds no '?' to the target.
  ASSERT_TRUE(client_.do_raw_request(*args));
  EXPECT_EQ(only_target(), "/p");
}

// RecordingMiddleware notes its calls; it can add a header, answer or fail.
class RecordingMiddleware : public Middleware {
 public:
  // Chooses which of the three outcomes intercept produces.
  enum class Action { AddHeader, Answer, Fail };
  RecordingMiddleware(std::string name, Action action,
                      std::shared_ptr<std::vector<std::string>> log)
      : name_(std::move(name)), action_(action), log_(std::move(log)) {}

  // Logs its name under the mutex before acting, so the shared log shows the order in which
  // middlewares were reached. Per the tests below, nullopt passes the request on, a response ends
  // it, and an error fails it.
  Result<std::optional<RawResponse>> intercept(RawRequestArgs& args) const override {
    {
      std::lock_guard lock(mutex_);
      log_->push_back(name_);
    }
    switch (action_) {
      case Action::AddHeader:
        // headers is optional, so an empty list is put in place before appending.
        args.headers = args.headers.value_or(TextPairs{});
        args.headers->emplace_back("X-From", name_);
        return std::nullopt;
      case Action::Answer:
        return RawResponse{.body = "answered by " + name_, .status = 299};
      case Action::Fail:
        return fail("refused by " + name_);
    }
    return std::nullopt;
  }

 private:
  std::string name_;
  Action action_;
  std::shared_ptr<std::vector<std::string>> log_;
  // mutable so that the const intercept can lock it.
  mutable std::mutex mutex_;
};

TEST_F(OmbrexdClientTest, MiddlewaresRunInOrderAndTheFirstAnswerEndsTheRequest) {
  using Action = RecordingMiddleware::Action;
  auto calls = std::make_shared<std::vector<std::string>>();
  const auto client = client_with({
      std::make_shared<RecordingMiddleware>("first", Action::AddHeader, calls),
      std::make_shared<RecordingMiddleware>("second", Action::Answer, calls),
      std::make_shared<RecordingMiddleware>("third", Action::Fail, calls),
  });
  const auto response =
      client.do_raw_request(*RawRequestArgs::builder(HttpMethod::Get, url(server_.url())).build());
  ASSERT_TRUE(response);
  EXPECT_EQ(*response, (RawResponse{.body = "answered by second", .status = 299}));
  // third never runs because second answered, and the server receives nothing.
  EXPECT_THAT(*calls, ElementsAre("first", "second"));
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(OmbrexdClientTest, AFailingMiddlewareFailsTheRequestAndPassingOnesShapeIt) {
  using Action = RecordingMiddleware::Action;
  auto calls = std::make_shared<std::vector<std::string>>();
  const auto failing = client_with({
      std::make_shared<RecordingMiddleware>("first", Action::Fail, calls),
      std::make_shared<RecordingMiddleware>("second", Action::Answer, calls),
  });
  const auto refused = failing.config(url(server_.url()), "t");
  ASSERT_FALSE(refused);
  // The middleware's error is wrapped with the call's kind, ombrexd config.
  EXPECT_EQ(refused.error().message(), "ombrexd config request failed: refused by first");
  EXPECT_THAT(*calls, ElementsAre("first"));
  EXPECT_TRUE(server_.requests().empty());

  const auto shaping = client_with({
      std::make_shared<RecordingMiddleware>("a", Action::AddHeader, calls),
      std::make_shared<RecordingMiddleware>("b", Action::AddHeader, calls),
  });
  ASSERT_TRUE(shaping.do_raw_request(
      *RawRequestArgs::builder(HttpMethod::Get, url(server_.url())).build()));
  const auto request = server_.requests().at(0);
  std::vector<std::string> from;
  for (const auto& [name, value] : request.headers) {
    if (name == "X-From") {
      from.push_back(value);
    }
  }
  // Headers added by passing middlewares reach the server in middleware order.
  EXPECT_THAT(from, ElementsAre("a", "b"));
}

TEST_F(OmbrexdClientTest, ConfigReadsTheDocumentWhateverTheStatus) {
  // A 503 with a valid config body still succeeds, since config reads the body whatever the
  // status.
  server_.set_reply({.status = 503, .body = std::string(kConfigDocument)});
  const auto config = client_.config(url(server_.url("/")), "tok en");
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->universes.at("u1").projects, std::vector<std::string>{"p1"});
  ASSERT_TRUE(config->universe);
  EXPECT_EQ(config->universe->id, 7u);
  // The space in the token is sent as '+'.
  EXPECT_EQ(only_target(), "/api/config?token=tok+en");
}

TEST_F(OmbrexdClientTest, AnswersWithARepeatedKeyAreReadWithItsLastValue) {
  // With repeated keys the last value wins at every depth: hostname is h, universes is the second
  // object, and inside it projects is p2.
  server_.set_reply(
      {.body = R"({"universes": {}, "hostname": "old", "hostname": "h", "universes": {"u1": )"
               R"({"projects_ext": [], "projects": ["p1"], "projects": ["p2"]}}})"});
  const auto config = client_.config(url(server_.url()), "t");
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->hostname, "h");
  EXPECT_EQ(config->universes.at("u1").projects, std::vector<std::string>{"p2"});

  server_.set_reply({.body = R"({"token": "a", "universes": {}, "token": "b"})"});
  const auto session = client_.login(url(server_.url()), {"alerts", "n", "h"});
  ASSERT_TRUE(session) << session.error().message();
  EXPECT_EQ(session->token, "b");

  server_.set_reply({.body = R"({"results": [1], "results": [2]})"});
  // mog with no query pairs, no headers and an empty array body returns the parsed answer as it
  // is.
  const auto mog = client_.mog(url(server_.url()), {}, {}, OrderedJson::array());
  ASSERT_TRUE(mog) << mog.error().message();
  EXPECT_EQ(mog->at("results"), json::Json::array({2}));
}

TEST_F(OmbrexdClientTest, ConfigFailuresCarryTheirKindsAndTexts) {
  struct Case {
    RecordingHttpServer::Reply reply;
    std::string expected_prefix;
  };
  // Server error objects keep their own message. Every other failure is prefixed with config form,
  // including an empty body, a cut-off response and 200 nested brackets that exceed the reader's
  // depth limit.
  const std::vector<Case> cases = {
      {{.status = 500, .body = R"({"error":{"message":"m","code":5}})"}, "Ombrexd error 5: m"},
      {{.body = "<html>oops</html>"},
       "config form request failed: parse error at line 1, column 1: syntax error"},
      {{.body = R"({"universes": 3})"},
       "config form request failed: data did not match any variant of untagged enum "
       "ConfigResponse"},
      {{.body = ""}, "config form request failed: "},
      {{.raw = "HTTP/1.1 200 OK\r\nContent-Le"}, "config form request failed: "},
      {{.body = std::string(200, '[')}, "config form request failed: recursion limit exceeded"},
  };
  for (const Case& c : cases) {
    server_.set_reply(c.reply);
    const auto config = client_.config(url(server_.url()), "t");
    ASSERT_FALSE(config) << c.expected_prefix;
    EXPECT_THAT(config.error().message(), StartsWith(c.expected_prefix));
  }
  server_.set_reply(cases[0].reply);
  const auto server_error = client_.config(url(server_.url()), "t");
  // The server error holds its code and message as fields, not only inside the text.
  const auto* kind = server_error.error().find<OmbrexdRequestFailureError>();
  ASSERT_NE(kind, nullptr);
  EXPECT_EQ(kind->code, 5);
  EXPECT_EQ(kind->server_message, "m");

  server_.set_reply(cases[1].reply);
  const auto garbage = client_.config(url(server_.url()), "t");
  ASSERT_NE(garbage.error().find<RequestFailureError>(), nullptr);
  // Unreadable bodies are request failures of kind config form.
  EXPECT_EQ(garbage.error().find<RequestFailureError>()->kind, "config form");
}

TEST_F(OmbrexdClientTest, ASendFailureIsLoggedAndReportedAsTheCallsKind) {
  testing::ScopedLogFilter filter(log::Level::Debug);
  log::LogCapture capture;
  // A loopback port from unused_loopback_port, expected to refuse the connection.
  const std::string base =
      "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port()) + "/";

  const auto config = client_.config(url(base), "t");
  ASSERT_FALSE(config);
  EXPECT_THAT(config.error().message(),
              StartsWith("ombrexd config request failed: error sending request for url (" + base));
  // The send error is logged as well as returned wrapped.
  EXPECT_TRUE(capture.contains("Got error sending request: error sending request for url"));

  const auto login = client_.login(url(base), {"svc", "n", "h"});
  ASSERT_FALSE(login);
  EXPECT_THAT(login.error().message(), StartsWith("ombrexd login request failed: "));
  // Login uses its own kind, ombrexd login.
  EXPECT_EQ(login.error().find<RequestFailureError>()->kind, "ombrexd login");
}

TEST_F(OmbrexdClientTest, ASlowServerTimesOutWithTheCallsText) {
  // The reply is delayed 60 s against a 200 ms client timeout; the 20 s bound checks that the call
  // gives up on the timeout instead of waiting for the reply.
  server_.set_reply({.body = std::string(kConfigDocument), .delay = 60s});
  const auto impatient = client_with({}, {.timeout = 200ms});
  const auto started = std::chrono::steady_clock::now();
  const auto config = impatient.config(url(server_.url()), "t");
  ASSERT_FALSE(config);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_THAT(config.error().message(), StartsWith("ombrexd config request failed: "));
  EXPECT_THAT(config.error().message(), HasSubstr("timed out"));
}

TEST_F(OmbrexdClientTest, RawRequestTimeoutAppliesToThatRequestOnly) {
  server_.set_reply({.body = "late", .delay = 400ms});
  const auto impatient = client_with({}, {.timeout = 100ms});
  // The request's own 10 s timeout overrides the client's 100 ms, so the 400 ms reply arrives; the
  // next request has no timeout of its own and fails under the 100 ms.
  auto args = RawRequestArgs::builder(HttpMethod::Get, url(server_.url())).timeout(10s).build();
  const auto response = impatient.do_raw_request(*args);
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->body, "late");
  EXPECT_FALSE(impatient.do_raw_request(
      *RawRequestArgs::builder(HttpMethod::Get, url(server_.url())).build()));
}

TEST_F(OmbrexdClientTest, LoginPostsTheServiceHeadersInOrderWithoutBody) {
  // The 401 status does not matter, because the body is a session.
  server_.set_reply(
      {.status = 401,
       .body = R"({"token": "fresh", "universes": {}, "services": [{"name": "s"}]})"});
  const auto session = client_.login(url(server_.url("/base")), {"alerts", "nonce1", "ab12"});
  ASSERT_TRUE(session) << session.error().message();
  EXPECT_EQ(session->token, "fresh");
  ASSERT_EQ(session->config.services.size(), 1u);
  EXPECT_EQ(session->config.services[0].name, "s");

  const auto request = server_.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/base/api/login");
  // Login sends no body; its credentials travel in three service headers: name, nonce and HMAC, in
  // that order.
  EXPECT_EQ(request.body, "");
  std::vector<std::string> service_headers;
  for (const auto& [name, value] : request.headers) {
    if (name.starts_with("X-Service-")) {
      service_headers.push_back(name + ": " + value);
    }
  }
  EXPECT_THAT(service_headers, ElementsAre("X-Service-Name: alerts", "X-Service-Nonce: nonce1",
                                           "X-Service-HMAC: ab12"));
}

TEST_F(OmbrexdClientTest, LoginAnswersThatAreNotASessionFailWithLoginForm) {
  // An error object, a config without a token and non-JSON all fail as login form; unlike config,
  // an error object here does not become a server error.
  for (const std::string body :
       {R"({"error":{"message":"bad hmac","code":6}})", R"({"universes": {}})", "not json"}) {
    server_.set_reply({.body = body});
    const auto session = client_.login(url(server_.url()), {"alerts", "n", "h"});
    ASSERT_FALSE(session) << body;
    EXPECT_THAT(session.error().message(), StartsWith("login form request failed: ")) << body;
  }
  server_.set_reply({.body = R"({"universes": {}})"});
  EXPECT_EQ(client_.login(url(server_.url()), {"alerts", "n", "h"}).error().message(),
            "login form request failed: missing field `token`");
}

TEST_F(OmbrexdClientTest, MogPostsCompactJsonAndReturnsTheAnswerAsItIs) {
  // Status 500 and an arbitrary body come back parsed, with no reading of actions or results.
  server_.set_reply({.status = 500, .body = R"({"anything": [1, {"goes": null}]})"});
  OrderedJson body = {{"actions", OrderedJson::array()}, {"b", 1}};
  const auto answer =
      client_.mog(url(server_.url("/x/")), {{"token", "t"}, {"universe", "u 1"}},
                  {{"Content-Type", "application/json"}, {"X-Ombrex-Token", "ut"}}, body);
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(*answer, json::Json::parse(R"({"anything": [1, {"goes": null}]})"));

  const auto request = server_.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  // The base path /x/ keeps one slash before api, and the given query pairs are form-encoded.
  EXPECT_EQ(request.target, "/x/api/mog?token=t&universe=u+1");
  // The body is written compact, in the member order of the OrderedJson.
  EXPECT_EQ(request.body, R"({"actions":[],"b":1})");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("X-Ombrex-Token"), "ut");
}

TEST_F(OmbrexdClientTest, MogAnswerThatIsNotJsonIsLoggedAndReturned) {
  log::LogCapture capture;
  server_.set_reply({.body = "{\"truncated\": [1, 2"});
  const auto answer = client_.mog(url(server_.url()), {}, {}, OrderedJson::object());
  ASSERT_FALSE(answer);
  // A truncated body is logged and its parse error returned.
  EXPECT_TRUE(capture.contains("Error deserializing MOG response to JSON: "));
  EXPECT_THAT(answer.error().message(), HasSubstr("syntax error"));
}

TEST_F(OmbrexdClientTest, MogBodyThatCannotBeWrittenFailsWithoutSending) {
  // The string holds bytes the test expects the JSON writer to reject, so the call fails before
  // anything is sent.
  const auto answer =
      client_.mog(url(server_.url()), {}, {}, OrderedJson{{"bad", std::string("\xff\xfe")}});
  ASSERT_FALSE(answer);
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace zv::client
