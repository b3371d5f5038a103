/*
 * Tests perform_login against a RecordingHttpServer scripted as a query server. A first login
 * posts a signed login request, then, with universe migration on, a configuration-object request
 * whose answer removes deleted universes before they are registered. A later login first tries the
 * cached token through the config path and refreshes heartbeats; a rejected token leads to a fresh
 * login. Failures at each step, heartbeat expiry and the service's own clock are covered too; most
 * tests pass the fixture's now_ instead of reading the clock.
 */
#include "service/src/login/perform_login.hpp"

#include <chrono>
#include <memory>
#include <string>

#include "client/src/errors.hpp"
#include "service/src/login/universe_registration.hpp"
#include "service/tests/query_server_script.hpp"
#include "service/tests/test_service.hpp"
#include "testsupport/src/recording_http_server.hpp"
#include "testsupport/src/scoped_env.hpp"
#include "testsupport/src/temp_dir.hpp"
#include "utils/src/error_kinds.hpp"
#include "utils/src/log.hpp"
#include "utils/src/time_helpers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zv::service {
namespace {

using namespace std::chrono_literals;
using service_testing::kConfigPath;
using service_testing::kLoginPath;
using service_testing::kMogPath;
using service_testing::kServiceToken;
using service_testing::ScriptedUniverse;
using service_testing::TestService;
using ::testing::HasSubstr;
using ::testing::Key;
using ::testing::UnorderedElementsAre;
using utils::Clock;

// Only stored in the cache and credentials; no request is ever made to it.
constexpr std::string_view kConsole = "https://console.example/";

utils::Url url(std::string_view text) {
  return utils::Url::parse(text).value();
}

class PerformLoginTest : public ::testing::Test {
 protected:
  // Migration defaults to on because most tests expect the configuration-object request; "svc" is
  // the name checked in the X-Service-Name header.
  std::shared_ptr<TestService> start(std::string_view config = "{}",
                                     bool testing_enable_universe_migration = true) {
    auto options = service_testing::test_options(dir_, config);
    options.common.testing_enable_universe_migration = testing_enable_universe_migration;
    return TestService::create("svc", 6456, std::move(options)).value();
  }

  void serve(const std::vector<ScriptedUniverse>& universes) {
    service_testing::script_query_server(query_server_, universes);
  }

  // Logs `service` in to `location` (by default the fixture's query server) at `now_`.
  Result<void> log_in(ServiceCore& service, std::optional<utils::Url> location = std::nullopt) {
    // The console URL is always kConsole and the time is now_, not the service clock.
    return perform_login(service, location.value_or(query_server_url()), url(kConsole), now_);
  }

  void at(Clock::duration since_epoch) { now_ = Clock::time_point(since_epoch); }

  utils::Url query_server_url() const { return url(query_server_.url("/")); }

  // Starting at 1000s is why the expected login times and heartbeats below are 1000s.
  Clock::time_point now_ = Clock::time_point(1000s);
  zv::testing::TempDir dir_;
  // Keeps _ZANVIL_CTS_ID unset while each test runs.
  zv::testing::ScopedEnv no_cts_{"_ZANVIL_CTS_ID", std::nullopt};
  zv::testing::RecordingHttpServer query_server_;
};

// With no cached token the config path is skipped; the login is a POST with the service name and
// an HMAC that must match its nonce, and the returned token is then used for the
// configuration-object request.
TEST_F(PerformLoginTest, FirstLoginProvesTheServiceAndRegistersItsUniverses) {
  serve({{.name = "u1", .projects = {"p1", "p2"}}, {.name = "u2", .projects = {"p3"}}});
  auto service = start();
  log::LogCapture logs;
  ASSERT_TRUE(log_in(*service));

  EXPECT_TRUE(query_server_.requests_to(kConfigPath).empty()) << "no token to try yet";
  const auto logins = query_server_.requests_to(kLoginPath);
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].method, "POST");
  EXPECT_EQ(logins[0].header("X-Service-Name"), "svc");
  EXPECT_TRUE(service_testing::test_descriptor().valid_hmac(
      logins[0].header("X-Service-Nonce").value_or(""),
      logins[0].header("X-Service-HMAC").value_or("")));
  // "inserted" marks a first login for this query server; a replaced token logs "updated" instead.
  EXPECT_TRUE(logs.contains("inserted login for " + query_server_url().str()));

  const auto mog = query_server_.requests_to(kMogPath);
  ASSERT_EQ(mog.size(), 1u);
  EXPECT_THAT(mog[0].target, HasSubstr("token=" + std::string(kServiceToken)));

  const auto cache = service->clone_session_cache();
  EXPECT_EQ(cache.ombrexds.at(query_server_url()),
            (client::Ombrexd{.session_token = std::string(kServiceToken),
                             .last_login_time = Clock::time_point(1000s)}));
  EXPECT_EQ(cache.universes.at("u1"),
            (client::OmbrexdUniverse{.ombrexd = query_server_url(),
                                     .console_url = url(kConsole),
                                     .projects = {"p1", "p2"},
                                     .last_heartbeat = Clock::time_point(1000s)}));
  EXPECT_EQ(cache.universes.at("u2").projects, std::vector<std::string>{"p3"});
  EXPECT_EQ(service->universe_credentials("u2"),
            (UniverseCredentials{.url = query_server_url(),
                                 .console_url = url(kConsole),
                                 .session_token = std::string(kServiceToken)}));
}

// The second login at 1500s succeeds through the config path with the cached token, so no new
// login happens: last_login_time stays 1000s while the heartbeat moves to 1500s.
TEST_F(PerformLoginTest, WorkingTokenIsReusedAndTheHeartbeatsRefreshed) {
  serve({{.name = "u1", .projects = {"p1"}}});
  auto service = start();
  ASSERT_TRUE(log_in(*service));

  at(1500s);
  log::LogCapture logs;
  ASSERT_TRUE(log_in(*service));

  EXPECT_EQ(query_server_.requests_to(kLoginPath).size(), 1u);
  const auto configs = query_server_.requests_to(kConfigPath);
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_THAT(configs[0].target, HasSubstr("token=" + std::string(kServiceToken)));
  EXPECT_FALSE(logs.contains("inserted login for"));
  EXPECT_FALSE(logs.contains("updated login for"));
  const auto cache = service->clone_session_cache();
  EXPECT_EQ(cache.ombrexds.at(query_server_url()).last_login_time, Clock::time_point(1000s));
  EXPECT_EQ(cache.universes.at("u1").last_heartbeat, Clock::time_point(1500s));
}

// The config path answers with error 5, so the service falls back to a login, which returns
// "second-token" and no universes; two logins in all.
TEST_F(PerformLoginTest, RejectedTokenIsReplacedByAFreshLogin) {
  serve({{.name = "u1", .projects = {"p1"}}});
  auto service = start();
  ASSERT_TRUE(log_in(*service));

  query_server_.set_reply_for(std::string(kConfigPath),
                              {.body = service_testing::error_body("invalid token", 5)});
  query_server_.set_reply_for(std::string(kLoginPath),
                              {.body = service_testing::login_body("second-token", {})});
  at(2000s);
  log::LogCapture logs;
  ASSERT_TRUE(log_in(*service));

  EXPECT_TRUE(
      logs.contains(query_server_url().str() +
                    " config failed (will retry via login): Ombrexd error 5: invalid token"));
  EXPECT_TRUE(logs.contains("updated login for " + query_server_url().str()));
  EXPECT_EQ(query_server_.requests_to(kLoginPath).size(), 2u);
  const auto cache = service->clone_session_cache();
  EXPECT_EQ(cache.ombrexds.at(query_server_url()),
            (client::Ombrexd{.session_token = "second-token",
                             .last_login_time = Clock::time_point(2000s)}));
  // The new login's document lists no universe, so the known one keeps its old heartbeat.
  EXPECT_EQ(cache.universes.at("u1").last_heartbeat, Clock::time_point(1000s));
}

// Both the universe marked deleted and the one named kHostedUniverse are left out.
TEST_F(PerformLoginTest, UniversesListedAsDeletedAreNotRegistered) {
  serve({{.name = "kept", .projects = {"p"}},
         {.name = "gone", .projects = {"p"}, .deleted = true},
         {.name = std::string(kHostedUniverse), .projects = {"p"}}});
  auto service = start();
  ASSERT_TRUE(log_in(*service));
  EXPECT_THAT(service->clone_session_cache().universes, UnorderedElementsAre(Key("kept")));
}

// Migration is off either through the config key with the testing flag on, or by default config
// with the testing flag off; without the configuration-object request nothing is known as deleted,
// so "gone" is kept. Each case uses its own server and directory so requests do not mix.
TEST_F(PerformLoginTest, WithoutUniverseMigrationNoConfigurationObjectsAreAsked) {
  struct Case {
    std::string config;
    bool testing_enable_universe_migration;
  };
  for (const Case& c : {Case{R"({"handle_universe_migration": false})", true}, Case{"{}", false}}) {
    zv::testing::RecordingHttpServer query_server;
    service_testing::script_query_server(query_server,
                                         {{.name = "kept", .projects = {"p"}},
                                          {.name = "gone", .projects = {"p"}, .deleted = true}});
    zv::testing::TempDir dir;
    auto options = service_testing::test_options(dir, c.config);
    options.common.testing_enable_universe_migration = c.testing_enable_universe_migration;
    auto service = TestService::create("svc", 6456, std::move(options)).value();

    ASSERT_TRUE(log_in(*service, url(query_server.url("/")))) << c.config;
    EXPECT_TRUE(query_server.requests_to(kMogPath).empty()) << c.config;
    EXPECT_THAT(service->clone_session_cache().universes,
                UnorderedElementsAre(Key("kept"), Key("gone")))
        << c.config;
  }
}

// A 502 with an HTML body is only logged; the login still succeeds and every listed universe is
// registered.
TEST_F(PerformLoginTest, FailedConfigurationObjectRequestRegistersEveryUniverse) {
  serve(
      {{.name = "kept", .projects = {"p"}}, {.name = "gone", .projects = {"p"}, .deleted = true}});
  query_server_.set_reply_for(std::string(kMogPath), {.status = 502, .body = "<html>proxy"});
  auto service = start();
  log::LogCapture logs;
  ASSERT_TRUE(log_in(*service));
  EXPECT_TRUE(logs.contains("Unable to fetch list of universes via MOG for ombrexd at " +
                            query_server_url().str() + " because "));
  EXPECT_THAT(service->clone_session_cache().universes,
              UnorderedElementsAre(Key("kept"), Key("gone")));
}

// A result with code 13 for the universe type becomes a NotFoundError, yet the login record
// written before it stays and no universe is registered.
TEST_F(PerformLoginTest, QueryServerWithoutAUniverseListFailsAfterTheLoginIsRecorded) {
  serve({{.name = "u1", .projects = {"p"}}});
  query_server_.set_reply_for(
      std::string(kMogPath),
      {.body = R"({"actions": [{"action": "get", "type": "configuration/universe"}],
                   "results": [{"result": [], "code": 13, "text": "no such type"}]})"});
  auto service = start();
  const auto outcome = log_in(*service);
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().is<utils::NotFoundError>());
  EXPECT_EQ(outcome.error().message(),
            "Ombrexd at " + query_server_url().str() + " doesn't have universes not found");
  const auto cache = service->clone_session_cache();
  EXPECT_TRUE(cache.ombrexds.contains(query_server_url()));
  EXPECT_TRUE(cache.universes.empty());
}

// An unparsable login reply fails as a RequestFailureError and the cache stays equal to a default
// one.
TEST_F(PerformLoginTest, FailedLoginIsReturnedAndRecordsNothing) {
  serve({{.name = "u1", .projects = {"p"}}});
  query_server_.set_reply_for(std::string(kLoginPath), {.body = "not json"});
  auto service = start();
  const auto outcome = log_in(*service);
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().is<client::RequestFailureError>()) << outcome.error().debug();
  EXPECT_EQ(service->clone_session_cache(), client::OmbrexdSessionCache{});
}

// With a 600s timeout and a heartbeat at 1000s, 1600s is exactly the cutoff and still available;
// one nanosecond later it is gone.
TEST_F(PerformLoginTest, UniversesWithoutARecentHeartbeatAreNoLongerAvailable) {
  serve({{.name = "u1", .projects = {"p"}}});
  auto service = start(R"({"universe_migration_timeout": {"secs": 600, "nanos": 0}})");
  ASSERT_TRUE(log_in(*service));

  at(1000s + 600s);
  EXPECT_THAT(service->get_available_universes(now_), UnorderedElementsAre(Key("u1")));
  at(1000s + 600s + 1ns);
  EXPECT_TRUE(service->get_available_universes(now_).empty());
  EXPECT_TRUE(service->universe_credentials("u1")) << "credentials ignore the heartbeat";
}

// The service's own entry points read the service clock, which tests may set.
TEST_F(PerformLoginTest, ServiceLogsInAndJudgesHeartbeatsByItsClock) {
  serve({{.name = "u1", .projects = {"p"}}});
  auto service = start(R"({"universe_migration_timeout": {"secs": 600, "nanos": 0}})");
  zv::testing::ScopedEnv testing("ZANVIL_SERVICE_TESTING", "1");
  utils::set_current_time_override(Clock::time_point(4000s));
  const auto logged_in = service->perform_login(query_server_url(), url(kConsole));
  const auto available_at_login = service->get_available_universes();
  // 4601s is 601s after the 4000s heartbeat, past the 600s timeout.
  utils::set_current_time_override(Clock::time_point(4601s));
  const auto available_later = service->get_available_universes();
  // Cleared before any assertion, since an ASSERT that fails returns early and would leave the
  // override in place.
  utils::set_current_time_override(std::nullopt);

  ASSERT_TRUE(logged_in) << logged_in.error().debug();
  const auto cache = service->clone_session_cache();
  EXPECT_EQ(cache.ombrexds.at(query_server_url()).last_login_time, Clock::time_point(4000s));
  EXPECT_EQ(cache.universes.at("u1").last_heartbeat, Clock::time_point(4000s));
  EXPECT_THAT(available_at_login, UnorderedElementsAre(Key("u1")));
  EXPECT_TRUE(available_later.empty());
}

// The token is form-encoded, so the space becomes "+"; only one request is made, with no login.
TEST_F(PerformLoginTest, ConfigurationIsFetchedWithTheGivenToken) {
  serve({{.name = "u1", .projects = {"p"}}});
  auto service = start();
  const auto config = service->fetch_ombrexd_config(query_server_url(), "user token");
  ASSERT_TRUE(config);
  EXPECT_TRUE(config->universes.contains("u1"));
  ASSERT_EQ(query_server_.requests().size(), 1u);
  EXPECT_EQ(query_server_.requests()[0].target, "/api/config?token=user+token");

  // Nothing listens on the unused port, so the request fails as a RequestFailureError rather than
  // returning an empty config.
  const auto unreachable = service->fetch_ombrexd_config(
      url("http://127.0.0.1:" + std::to_string(zv::testing::unused_loopback_port()) + "/"), "t");
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().is<client::RequestFailureError>());
}

}  // namespace
}  // namespace zv::service
