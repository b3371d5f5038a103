// A real service and the substitute query server on two loopback ports: the query server
// starts the handshake, the service logs in and registers the universes, and project-scoped
// requests are authenticated against the query server.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "service/src/auth/authenticate_project.hpp"
#include "service/src/config/config.hpp"
#include "service/src/httpd/transport/http_server.hpp"
#include "service/src/launch_service.hpp"
#include "service/src/service.hpp"
#include "testsupport/src/curl_client.hpp"
#include "testsupport/src/temp_dir.hpp"
#include "testsupport/src/wait_until.hpp"
#include "tools/fake_ombrexd/src/fake_server.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zv::fake_ombrexd {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// The same secret goes into the service's own descriptor and into the descriptor file written for
// the query server, so both sides of the handshake hold one value.
constexpr std::string_view kSecret = "end-to-end-secret-0123456789";

// A service configuration that is the framework's keys alone.
struct FrameworkConfig {
  service::Config service_config;
  // Reads the framework keys through service::Config::read; ZV_TRY hands a failure of that read
  // back as this read's result, otherwise the parsed config is moved into the wrapper.
  static json::ReadResult<FrameworkConfig> read(const json::Json& value) {
    auto config = ZV_TRY(service::Config::read(value));
    return FrameworkConfig{std::move(config)};
  }
  std::string debug() const { return service_config.debug(); }
};
using FrameworkService = service::Service<FrameworkConfig>;

// Universe "u" with projects p and q; ada may see both, bob only q.
constexpr std::string_view kDescription = R"({{
  "universes": [{{"id": 1, "name": "u", "projects": [
    {{"pid": 1, "name": "p", "owner": 1}}, {{"pid": 2, "name": "q", "owner": 2}}]}}],
  "users": [
    {{"id": 1, "name": "ada", "universe": "u", "tokens": ["ada"], "access": {{"u": {{"*": "admin"}}}}}},
    {{"id": 2, "name": "bob", "universe": "u", "tokens": ["bob"], "access": {{"u": {{"q": "member"}}}}}}],
  "services": [{{"name": "alerts", "descriptor": "{}", "endpoint": "/api/alerts"}}],
  "data": {{"rate": 0}}
}})";

// The service starts before the query server because the descriptor file, whose path kDescription
// and the handshake list receive, can only be written once the HTTP server has bound its port.
class ServiceEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    start_service();
    // Doubled braces in kDescription are literal JSON braces after formatting; the single {}
    // receives the descriptor file's path.
    auto description = json::read_document(
        fmt::format(fmt::runtime(kDescription), descriptor_path_.string()), Description::read);
    ASSERT_TRUE(description) << description.error().debug();
    // The one handshake given here is index 0, whose successes wait_for_handshake polls.
    auto server = FakeServer::start(
        std::move(*description),
        {.trickle = false, .handshakes = {descriptor_path_}, .handshake_retry_pause = 10ms});
    // An ASSERT in SetUp only leaves SetUp; TearDown still runs, which is why it checks ombrexd_
    // before stopping it.
    ASSERT_TRUE(server) << server.error().debug();
    ombrexd_ = std::move(*server);
  }

  // Stops the query server and waits for it, then stops the HTTP server before joining serving_,
  // the thread inside http_->run().
  void TearDown() override {
    if (ombrexd_) {
      ombrexd_->stop();
      (void)ombrexd_->wait();
    }
    http_->stop();
    serving_.join();
  }

  // The service "alerts" with one project-scoped route "whoami" answering its caller's scope,
  // listening on a free loopback port written into its descriptor file.
  void start_service() {
    service::ServiceInitOptions<FrameworkConfig> init;
    init.cfg =
        json::read_document(R"({"locations_allowed":["^127\\.0\\.0\\.2$"]})", FrameworkConfig::read)
            .value();
    init.paths = service::Paths{
        .asset_root = dir_ / "assets", .etc_root = dir_ / "etc", .data_root = dir_ / "data"};
    // The resource /api/alerts matches the descriptor file and is the prefix of the whoami URL.
    init.descriptor = service::Descriptor::from_file({.name = "alerts",
                                                      .server = "http://127.0.0.1:1",
                                                      .secret = std::string(kSecret),
                                                      .resource = "/api/alerts"})
                          .value();
    // With auto_login set, the first test expects exactly one login counted by the query server
    // once the handshake succeeds.
    init.common.auto_login = true;
    service_ = FrameworkService::create("alerts", 6456, std::move(init)).value();
    // The route lambda holds the service through this shared pointer, so the service lives as long
    // as the routes do.
    const std::shared_ptr<const service::CommonServiceOps> ops = service_;
    const service::ApiRoutes api = [ops](service::httpd::Router& router) {
      // The handler answers the scope of the caller that add_project_route hands it; for ada with
      // universe=u&project=p the body is {"scope":"u/p"}.
      service::add_project_route(
          router, ops, {"GET"}, "whoami",
          [](service::httpd::RequestContext&, service::SessionProjectRequest caller) {
            return service::httpd::HttpResponse::json(
                200, json::Json{{"scope", caller.scope.to_string()}}.dump());
          });
    };
    http_ = std::move(
        *service::httpd::HttpServer::bind({}, service::launch_service_to_filters(service_, api)));
    serving_ = std::thread([this] { (void)http_->run(); });
    // Written after bind so the file names the port actually in use; it repeats the secret and
    // resource of the service's own descriptor.
    descriptor_path_ =
        dir_.write("alerts.json", fmt::format(R"({{"name":"alerts","server":"http://127.0.0.1:{}",
            "secret":"{}","resource":"/api/alerts","proxy":true,"enabled":true}})",
                                              http_->port(), kSecret));
  }

  // True once the query server records a successful handshake before wait_until gives up.
  bool wait_for_handshake() const {
    return zv::testing::wait_until(
        [this] { return ombrexd_->handshakes().at(0)->successes() != 0; });
  }

  // Sends the token and the location as X-Ombrex headers to the service's whoami route; the query
  // selects universe and project.
  zv::testing::CurlResponse whoami(const std::string& token, const std::string& location,
                                   std::string_view query) const {
    return zv::testing::curl(
        {.url = fmt::format("http://127.0.0.1:{}/api/alerts/whoami?{}", http_->port(), query),
         .method = "GET",
         .headers = {"X-Ombrex-Token: " + token, "X-Ombrex-Location: " + location}});
  }

  // dir_ is declared first, so it is destroyed after every other member.
  zv::testing::TempDir dir_;
  std::filesystem::path descriptor_path_;
  std::shared_ptr<FrameworkService> service_;
  std::unique_ptr<service::httpd::HttpServer> http_;
  std::thread serving_;
  std::unique_ptr<FakeServer> ombrexd_;
};

// After the handshake the service holds credentials for universe u whose URL is the query
// server's, and lists u among its available universes.
TEST_F(ServiceEndToEndTest, HandshakeLogsTheServiceInAndRegistersTheUniverses) {
  ASSERT_TRUE(wait_for_handshake());
  EXPECT_EQ(ombrexd_->state().stats.logins, 1u);
  const auto credentials = service_->universe_credentials("u");
  ASSERT_TRUE(credentials.has_value());
  EXPECT_EQ(credentials->url.str(), ombrexd_->url());
  EXPECT_THAT(service_->get_available_universes(), ::testing::Contains(::testing::Key("u")));
}

TEST_F(ServiceEndToEndTest, ProjectRequestsAreAuthenticatedAgainstTheQueryServer) {
  ASSERT_TRUE(wait_for_handshake());
  const std::string ombrexd = ombrexd_->url();

  // ada's access to u is "*": admin, which covers project p.
  const auto allowed = whoami("ada", ombrexd, "universe=u&project=p");
  EXPECT_EQ(allowed.status, 200) << allowed.body;
  EXPECT_EQ(allowed.body, R"({"scope":"u/p"})");

  struct Case {
    const char* what;
    std::string token;
    std::string location;
    std::string query;
    long status;
    std::string message;
  };
  // Only an unparsable location gets 400; every other refusal, whatever its cause, answers 401
  // with the same message.
  const std::vector<Case> refused = {
      {"project outside the caller's scope", "bob", ombrexd, "universe=u&project=p", 401,
       "Unauthorized request"},
      {"unknown token", "mallory", ombrexd, "universe=u&project=q", 401, "Unauthorized request"},
      {"unknown project", "ada", ombrexd, "universe=u&project=nope", 401, "Unauthorized request"},
      {"location the service does not know", "ada", "http://127.0.0.1:9/", "universe=u&project=p",
       401, "Unauthorized request"},
      {"location that is not a URL", "ada", "not a url", "universe=u&project=p", 400,
       "Invalid X-Ombrex-Location header"},
      {"allowed location that does not answer", "ada", "http://127.0.0.2:9/",
       "universe=u&project=p", 401, "Unauthorized request"},
  };
  for (const Case& c : refused) {
    const auto response = whoami(c.token, c.location, c.query);
    EXPECT_EQ(response.status, c.status) << c.what << ": " << response.body;
    EXPECT_THAT(response.body, HasSubstr(c.message)) << c.what;
  }
  // After the refusals, bob's member access to q still answers 200.
  const auto still_allowed = whoami("bob", ombrexd, "universe=u&project=q");
  EXPECT_EQ(still_allowed.status, 200) << still_allowed.body;
}

}  // namespace
}  // namespace zv::fake_ombrexd
