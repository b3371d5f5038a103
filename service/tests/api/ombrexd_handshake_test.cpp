/*
 * Exercises the query-server registration handshake end to end. A ServiceOverHttp runs the
 * service, and a RecordingHttpServer scripted with universe u1 plays the query server. Each test
 * sends a JSON body to the service path and checks the HTTP answer, the logins the query server
 * recorded, the service's session cache and the captured log. Bodies start as a valid register
 * request and each test changes one field to reach one outcome.
 */
#include "service/src/api/ombrexd_handshake.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

#include "service/tests/query_server_script.hpp"
#include "service/tests/service_over_http.hpp"
#include "testsupport/src/recording_http_server.hpp"
#include "testsupport/src/scoped_env.hpp"
#include "testsupport/src/temp_dir.hpp"
#include "utils/src/log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zv::service {
namespace {

using service_testing::kLoginPath;
using service_testing::ServiceOverHttp;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Parses a URL the test knows to be valid, for comparison with the URL keys and values the session
// cache holds.
utils::Url url(std::string_view text) {
  return utils::Url::parse(text).value();
}

// A handshake body with a valid challenge for the test descriptor, unless changed.
nlohmann::json handshake(std::string_view announced_url) {
  // The nonce and HMAC come from the test descriptor; the register tests succeed with them as
  // generated.
  const HmacChallenge challenge = service_testing::test_descriptor().generate_hmac_challenge();
  return {{"action", "register"},
          {"nonce", challenge.nonce},
          {"hmac", challenge.hmac},
          {"url", announced_url}};
}

// Builds the exact error body the service sends, message before code; ordered_json keeps that
// order so the whole string can be compared.
std::string error_json(std::string_view message, int code) {
  return nlohmann::ordered_json{{"error", {{"message", message}, {"code", code}}}}.dump();
}

class OmbrexdHandshakeTest : public ::testing::Test {
 protected:
  // Every test's query server knows one universe, u1, holding project p1.
  OmbrexdHandshakeTest() {
    service_testing::script_query_server(query_server_, {{.name = "u1", .projects = {"p1"}}});
  }

  // Each test starts its own service in the temporary directory; auto_login decides whether a
  // handshake makes the service log in.
  std::unique_ptr<ServiceOverHttp> serve(bool auto_login = true) {
    auto options = service_testing::test_options(dir_);
    options.common.auto_login = auto_login;
    return std::make_unique<ServiceOverHttp>(std::move(options));
  }

  // The handshake lives at the path "service" and takes a JSON body.
  static zv::testing::CurlResponse post(const ServiceOverHttp& served, std::string body) {
    return served.send("POST", "service", {"Content-Type: application/json"}, std::move(body));
  }

  zv::testing::TempDir dir_;
  // The variable is set for the fixture's lifetime and restored when the fixture is destroyed.
  zv::testing::ScopedEnv testing_{"ZANVIL_SERVICE_TESTING", "1"};
  zv::testing::RecordingHttpServer query_server_;
};

TEST_F(OmbrexdHandshakeTest, RegisterLogsInToTheAnnouncedQueryServerAndAnswersOk) {
  const auto served = serve();
  const std::string announced = query_server_.url("/");
  auto body = handshake(announced);
  // Upper-case hexadecimal is the same HMAC.
  std::string hmac = body["hmac"];
  std::ranges::transform(hmac, hmac.begin(), [](unsigned char c) { return std::toupper(c); });
  body["hmac"] = hmac;

  // Exactly one login reaches the query server and its URL keys the cache; with no
  // service_to_ombrexd_url the announced URL is also the console URL.
  const auto answer = post(*served, body.dump());
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"status":"ok"})");
  EXPECT_EQ(answer.headers.at("content-type"), "application/json");
  EXPECT_EQ(query_server_.requests_to(kLoginPath).size(), 1u);
  const auto cache = served->service().clone_session_cache();
  EXPECT_TRUE(cache.ombrexds.contains(url(announced)));
  EXPECT_EQ(cache.universes.at("u1").console_url, url(announced));
}

TEST_F(OmbrexdHandshakeTest, ServiceToOmbrexdUrlIsWhereTheServiceLogsIn) {
  const auto served = serve();
  auto body = handshake("https://console.example/");
  // When present, service_to_ombrexd_url is where the service logs in and what the universe
  // records as its query server, while url stays the console URL.
  body["service_to_ombrexd_url"] = query_server_.url("/");
  EXPECT_EQ(post(*served, body.dump()).status, 200);
  const auto universe = served->service().clone_session_cache().universes.at("u1");
  EXPECT_EQ(universe.ombrexd, url(query_server_.url("/")));
  EXPECT_EQ(universe.console_url, url("https://console.example/"));
}

TEST_F(OmbrexdHandshakeTest, QueryServerOnTheUnspecifiedAddressIsReachedOverLoopback) {
  const auto served = serve();
  const std::string announced = "http://0.0.0.0:" + std::to_string(query_server_.port()) + "/";
  log::LogCapture logs;
  EXPECT_EQ(post(*served, handshake(announced).dump()).status, 200);

  const std::string loopback = query_server_.url("/");
  EXPECT_TRUE(logs.contains("Ombrexd logged in url=" + announced +
                            " with host '0.0.0.0'; overriding with 127.0.0.1"));
  const auto cache = served->service().clone_session_cache();
  EXPECT_TRUE(cache.ombrexds.contains(url(loopback)));
  EXPECT_EQ(cache.universes.at("u1").ombrexd, url(loopback));
  EXPECT_EQ(cache.universes.at("u1").console_url, url(announced));
  const auto logins = query_server_.requests_to(kLoginPath);
  ASSERT_EQ(logins.size(), 1u);
  // The login request itself carried the loopback host and port.
  EXPECT_EQ(logins[0].header("Host"), "127.0.0.1:" + std::to_string(query_server_.port()));
}

TEST_F(OmbrexdHandshakeTest, BadActionAndBadHmacAreRefusedWithoutContactingTheQueryServer) {
  const auto served = serve();
  auto unregister = handshake(query_server_.url("/"));
  unregister["action"] = "unregister";
  auto wrong_hmac = handshake(query_server_.url("/"));
  // Sixty-four hexadecimal zeros: well formed, but not the challenge's HMAC.
  wrong_hmac["hmac"] = std::string(64, '0');

  struct Case {
    nlohmann::json body;
    long status;
    std::string answer;
    std::string warning;
  };
  log::LogCapture logs;
  // An unknown action answers 400 with code 32768, and a wrong HMAC answers 401 with code 6; each
  // case also logs its own warning.
  for (const Case& c : {
           Case{unregister, 400, error_json("invalid argument action value 'unregister'", 32768),
                "Invalid action 'unregister'"},
           Case{wrong_hmac, 401, error_json("Unauthorized request", 6),
                "Invalid HMAC '" + std::string(64, '0') + "'"},
       }) {
    const auto answer = post(*served, c.body.dump());
    EXPECT_EQ(answer.status, c.status) << c.body;
    EXPECT_EQ(answer.body, c.answer);
    EXPECT_TRUE(logs.contains(c.warning)) << c.warning;
  }
  // Both refusals come before any contact: the query server saw no request and the session cache
  // stayed empty.
  EXPECT_TRUE(query_server_.requests().empty());
  EXPECT_EQ(served->service().clone_session_cache(), client::OmbrexdSessionCache{});
}

TEST_F(OmbrexdHandshakeTest, BodiesThatAreNotHandshakesAnswerBadRequest) {
  const auto served = serve();
  auto not_a_url = handshake("not a url");
  auto no_nonce = handshake(query_server_.url("/"));
  no_nonce.erase("nonce");
  struct Case {
    std::string body;
    std::string message_start;
  };
  // Text that is not JSON, an empty body, a missing field, a bad URL and a JSON array are each a
  // 400 with code 32768; only the message prefix is checked where the parser's own text follows
  // it.
  for (const Case& c : {
           Case{"not json", "Error deserializing JSON: "},
           Case{"", "Error deserializing JSON: "},
           Case{no_nonce.dump(), "Error deserializing JSON: missing field `nonce`"},
           Case{not_a_url.dump(), "Error deserializing JSON: invalid value"},
           Case{R"(["register"])", "Error deserializing JSON: "},
       }) {
    const auto answer = post(*served, c.body);
    EXPECT_EQ(answer.status, 400) << c.body;
    // Parsing without exceptions lets a non-JSON answer fail the assertion instead of throwing.
    const auto error = nlohmann::json::parse(answer.body, nullptr, false);
    ASSERT_TRUE(error.is_object()) << answer.body;
    EXPECT_EQ(error["error"]["code"], 32768) << c.body;
    EXPECT_THAT(error["error"]["message"].get<std::string>(), StartsWith(c.message_start))
        << c.body;
  }
  EXPECT_TRUE(query_server_.requests().empty());
}

TEST_F(OmbrexdHandshakeTest, WithoutAutoLoginTheHandshakeSucceedsWithoutALogin) {
  const auto served = serve(false);
  log::LogCapture logs;
  const auto answer = post(*served, handshake(query_server_.url("/")).dump());
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"status":"ok"})");
  // Without auto_login the handshake is still accepted, but the service only logs that it will not
  // log in and never contacts the query server.
  EXPECT_TRUE(logs.contains("Got login request, but service not configured for auto-login."));
  EXPECT_TRUE(query_server_.requests().empty());
}

// The warnings are rate-limited per call site, so each is checked where it is first logged.
TEST_F(OmbrexdHandshakeTest, FailedLoginsAnswerUnauthorizedAfterAWarning) {
  // Every login attempt at this query server gets a 500 reply with an HTML body.
  query_server_.set_reply_for(std::string(kLoginPath), {.status = 500, .body = "<html>"});
  const auto served = serve();
  struct Case {
    std::string announced;
    std::string warning;
  };
  for (const Case& c : {
           // There are two ways to fail: the login request fails at the query server, or the
           // announced file URL has no host to log in at. Both answer 401 with code 6.
           Case{query_server_.url("/"), "Failed service login: login form request failed: "},
           Case{"file:///srv/ombrexd", "Ombrexd logged in url=file:///srv/ombrexd with no host"},
       }) {
    log::LogCapture logs;
    const auto answer = post(*served, handshake(c.announced).dump());
    EXPECT_EQ(answer.status, 401) << c.announced;
    EXPECT_EQ(answer.body, error_json("Unauthorized request", 6));
    EXPECT_TRUE(logs.contains(c.warning)) << c.warning;
  }
  // A failed login leaves nothing in the session cache.
  EXPECT_EQ(served->service().clone_session_cache(), client::OmbrexdSessionCache{});
}

TEST_F(OmbrexdHandshakeTest, AnyMethodReachesTheHandshakeAtItsExactPath) {
  const auto served = serve();
  // The handshake route accepts any method but only its exact path, so a longer path is 404.
  for (const std::string method : {"PUT", "PATCH", "DELETE"}) {
    const auto answer =
        served->send(method, "service", {}, handshake(query_server_.url("/")).dump());
    EXPECT_EQ(answer.status, 200) << method;
  }
  EXPECT_EQ(served->send("POST", "service/extra", {}, "{}").status, 404);
}

}  // namespace
}  // namespace zv::service
