/*
 * Exercises the service framework through TestService: what start-up creates and logs, the ways
 * start-up fails, the framework routes from launch_service_to_filters, the metrics page, crash
 * reporting of a fatal start-up error, CORS preflights and configuration reload. The fixture gives
 * each test its own temporary directory and sets the testing variable. Most tests call the
 * returned handler directly on the calling thread instead of going through a socket.
 */
#include "service/src/service.hpp"

#include <algorithm>

#include "service/src/httpd/http_message.hpp"
#include "service/src/launch_service.hpp"
#include "service/src/signal_handler.hpp"
#include "service/tests/test_service.hpp"
#include "testsupport/src/recording_http_server.hpp"
#include "testsupport/src/scoped_env.hpp"
#include "testsupport/src/temp_dir.hpp"
#include "utils/src/error_kinds.hpp"
#include "utils/src/log.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zv::service {
namespace {

using service_testing::test_options;
using service_testing::TestConfig;
using service_testing::TestService;
using testing::ScopedEnv;
using testing::TempDir;

class ServiceTest : public ::testing::Test {
 protected:
  // With the default "{}", only the framework's defaults apply.
  ServiceInitOptions<TestConfig> options(std::string_view config_text = "{}") {
    return test_options(dir_, config_text);
  }

  // Runs the handler and keeps whatever response its callback hands over. The callback must have
  // run before the handler returns. When it did not, a default HttpResponse is returned so the
  // failing test still has something to compare.
  httpd::HttpResponse request(const httpd::RequestHandler& handler, httpd::HttpRequest request) {
    std::optional<httpd::HttpResponse> answer;
    handler(std::move(request),
            [&](httpd::HttpResponse response) { answer = std::move(response); });
    EXPECT_TRUE(answer) << "the status route answers on the calling thread";
    return answer.value_or(httpd::HttpResponse{});
  }

  TempDir dir_;
  // The variable is set for as long as the fixture lives and is restored afterwards.
  ScopedEnv testing_{"ZANVIL_SERVICE_TESTING", "1"};
};

TEST_F(ServiceTest, StartUpCreatesTheDataRootAndLogsWhereItServes) {
  log::LogCapture logs;
  auto service = TestService::create("svc", 6456, options()).value();
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "data"));
  EXPECT_EQ(service->get_db_url(), (dir_ / "data" / "svc.db").string());
  // Port 1 comes from the server in test_descriptor, not from the 6456 passed to create.
  EXPECT_TRUE(logs.contains("Starting svc service at 127.0.0.1:1. options="));
  EXPECT_TRUE(logs.contains("Root directories are Paths { asset_root: "));
  EXPECT_TRUE(logs.contains("Circonus metrics disabled"));
  // An empty configuration sets no session cache path.
  EXPECT_FALSE(service->session_cache_path());
}

TEST_F(ServiceTest, DescriptorThatCannotBeGeneratedEndsStartUpWithItsContexts) {
  // A plain file sits where the descriptor's directory would go, so "mkdir -p" on it has to fail.
  const auto blocker = dir_.write("blocker", "");
  ScopedEnv descriptor_path("ZANVIL_SERVICE_DESCRIPTOR_PATH", (blocker / "svc.json").string());
  auto init = options();
  // Dropping the descriptor makes start-up generate one at the path named by the variable.
  init.descriptor.reset();
  const auto service = TestService::create("svc", 6456, std::move(init));
  ASSERT_FALSE(service);
  const auto chain = service.error().chain();
  // The error keeps four contexts, outermost first, and the fourth is not checked.
  ASSERT_EQ(chain.size(), 4u);
  EXPECT_EQ(chain[0], "service not found");
  EXPECT_EQ(chain[1], "generating descriptor");
  EXPECT_EQ(chain[2], "mkdir -p \"" + blocker.string() + "\"");
}

TEST_F(ServiceTest, MetricsThatCannotStartEndStartUp) {
  log::LogCapture logs;
  // An unparsable metrics URL stops start-up, and the reason is logged.
  const auto service = TestService::create(
      "svc", 6456, options(R"({"metrics": {"enabled": true, "url": "not a url"}})"));
  ASSERT_FALSE(service);
  EXPECT_TRUE(logs.contains("Unable to start metrics thread: "));
}

TEST_F(ServiceTest, FrameworkRoutesAnswerUnderTheDescriptorPrefix) {
  auto service = TestService::create("svc", 6456, options()).value();
  const auto handler = launch_service_to_filters(service, [](httpd::Router&) {});
  // The status route answers every one of these methods, while a deeper path and a path outside
  // the prefix both get 404.
  for (std::string_view method : {"GET", "POST", "DELETE"}) {
    const auto status =
        request(handler, {.method = std::string(method), .path = "/api/svc/status"});
    EXPECT_EQ(status.status, 200u) << method;
    EXPECT_EQ(status.body, "<html></html>");
    EXPECT_EQ(status.header("content-type"), "text/html; charset=utf-8");
  }
  EXPECT_EQ(request(handler, {.method = "GET", .path = "/api/svc/status/x"}).status, 404u);
  EXPECT_EQ(request(handler, {.method = "GET", .path = "/elsewhere/status"}).status, 404u);
}

TEST_F(ServiceTest, MetricsPageServesTheRegisteredCountersToScrapers) {
  auto service = TestService::create("svc", 6456, options()).value();
  const auto handler = launch_service_to_filters(service, [](httpd::Router&) {});
  (void)request(handler, {.method = "GET", .path = "/api/svc/status"});
  const auto page = request(handler, {.method = "GET", .path = "/api/svc/metrics"});
  EXPECT_EQ(page.status, 200u);
  EXPECT_EQ(page.header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_NE(page.body.find("# TYPE zv_service_http_successful_requests counter\n"
                           "zv_service_http_successful_requests "),
            std::string::npos)
      << page.body;
  // The token cache counter is listed even when it is zero.
  EXPECT_NE(page.body.find("\ntoken_cache_auth_errors 0\n"), std::string::npos) << page.body;
}

TEST_F(ServiceTest, AFatalStartUpErrorIsReportedToTheCrashIngestionWithTheZanvilSection) {
  // The recording server stands in for the crash ingestion endpoint, and the doubled braces are
  // literal braces for fmt.
  testing::RecordingHttpServer ingestion;
  // A cluster that does not name this node stops start-up after the reporting is registered.
  const std::string config = fmt::format(
      R"({{"zanvil": {{"url": "{}", "token": "t0k"}},
          "coordination": {{"token": "c", "nodes": [
            {{"url": "http://127.0.0.7:1/api/svc", "role": "coordinator"}}]}}}})",
      ingestion.url("/"));
  // EXPECT_DEATH runs start-up in a child process. That child posts its report to the server in
  // this process before it dies, which is why requests() can be read here afterwards.
  EXPECT_DEATH((void)TestService::create("svc", 6456, options(config)),
               "fatal: Bootstrapping cluster got error: Missing self hostname=127.0.0.1");
  const auto posts = ingestion.requests();
  ASSERT_EQ(posts.size(), 1u);
  // The target joins a fixed path with the token from the zanvil section.
  EXPECT_EQ(posts[0].target, "/api/post?format=json&token=t0k");
  const auto report = nlohmann::json::parse(posts[0].body);
  EXPECT_EQ(report.at("attributes"), (nlohmann::json{{"application", "svc"}}));
  // The main thread is marked as the faulting one, and its stack names the function where start-up
  // failed.
  EXPECT_TRUE(report.at("threads").at("main").at("fault").get<bool>());
  EXPECT_NE(report.at("threads").at("main").at("stack").dump().find("bootstrap_cluster"),
            std::string::npos);
}

TEST_F(ServiceTest, CrashReportRegistrationIsLoggedWithItsUrl) {
  log::LogCapture logs;
  const std::string config =
      R"({"zanvil": {"url": "https://crashes.example.com/ingest", "token": "t0k"}})";
  auto service = TestService::create("svc", 6456, options(config));
  ASSERT_TRUE(service) << service.error().debug();
  const auto records = logs.records();
  // Besides being present, the registration message must be logged at Info level.
  const auto registered = std::ranges::find_if(records, [](const log::Record& record) {
    return record.message ==
           "Registered panic handler configured to https://crashes.example.com/ingest";
  });
  ASSERT_NE(registered, records.end());
  EXPECT_EQ(registered->level, log::Level::Info);
}

TEST_F(ServiceTest, ApiRoutesComeAfterTheFrameworkRoutes) {
  auto service = TestService::create("svc", 6456, options()).value();
  // The API routes are added after the framework's. A "status" route that takes any method
  // therefore never answers, while "things" has no framework route and reaches the API.
  const auto handler = launch_service_to_filters(service, [](httpd::Router& router) {
    const auto answer = [](httpd::RequestContext&) -> httpd::RouteResult {
      return httpd::HttpResponse::json(200, R"({"from":"api"})");
    };
    router.route(httpd::MethodSet::any(), "status", httpd::Execution::Inline, answer);
    router.route({"GET"}, "things", httpd::Execution::Inline, answer);
  });
  EXPECT_EQ(request(handler, {.method = "GET", .path = "/api/svc/status"}).body, "<html></html>");
  EXPECT_EQ(request(handler, {.method = "GET", .path = "/api/svc/things"}).body,
            R"({"from":"api"})");
}

TEST_F(ServiceTest, PreflightsForTheApiHeadersSucceed) {
  auto service = TestService::create(
                     "svc", 6456, options(R"({"http": {"additional_cors_headers": ["x-extra"]}})"))
                     .value();
  const auto handler = launch_service_to_filters(service, [](httpd::Router&) {});
  httpd::HttpRequest preflight{.method = "OPTIONS", .path = "/api/svc/status"};
  // The requested headers mix letter cases and include the extra header allowed by
  // additional_cors_headers. The preflight succeeds and echoes the origin.
  preflight.headers = {
      {"Origin", "https://console.example"},
      {"Access-Control-Request-Method", "PUT"},
      {"Access-Control-Request-Headers",
       "content-type, x-ombrex-token, X-Ombrex-Location, x-extra"},
  };
  const auto answer = request(handler, preflight);
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.header("access-control-allow-origin"), "https://console.example");
}

TEST_F(ServiceTest, ReloadLogsWhatIsWrongAndKeepsRunning) {
  const auto config_path = dir_.write("svc.conf", "{}");
  ScopedEnv config_env("ZANVIL_SERVICE_CONFIG_PATH", config_path.string());
  auto service = TestService::create("svc", 6456, options()).value();

  // Each case writes a configuration and expects one log message: truncated JSON, an empty
  // coordination token, an unknown log level, and last a valid level that is applied.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"logging": )", "Couldn't parse configuration when reloading cluster config: "},
      {R"({"coordination": {"token": "", "nodes": []}})",
       "Config validation error when reloading cluster: ConfigValidation: Service authentication "
       "token"},
      {R"({"logging": {"level": "no-such-level"}})", "Failed to reload logger: err="},
      {R"({"logging": {"level": "debug"}})", "Reloading logging with filter="},
  };
  for (const auto& [text, expected] : cases) {
    testing::write_file(config_path, text);
    log::LogCapture logs;
    // Reload reports each problem in the log and returns, so the same service goes on to the next
    // case.
    reload_configuration(*service);
    EXPECT_TRUE(logs.contains(expected)) << text;
  }
  // A configuration file that has been removed is reported like one that cannot be parsed.
  std::filesystem::remove(config_path);
  log::LogCapture logs;
  reload_configuration(*service);
  EXPECT_TRUE(logs.contains("Couldn't parse configuration when reloading cluster config: "));
}

}  // namespace
}  // namespace zv::service
