/*
 * Starts everything the route tests talk to: a fake query server built from kDescription, an
 * AlertsService in a temporary directory, and an HTTP listener running on its own thread. send
 * turns an ApiCall into a curl request whose URL carries the universe and project and whose
 * headers carry the token and the fake server's location. Answers keep their status and raw body,
 * and the JSON is parsed without throwing. The destructor stops the listener and joins its thread
 * before stopping the fake query server. alert_body and target_body give the default definitions
 * that tests modify.
 */
#include "alerts/tests/api/api_test_server.hpp"

#include <stdexcept>
#include <utility>

#include "alerts/src/api/api_filter.hpp"
#include "alerts/tests/test_setup.hpp"
#include "service/src/launch_service.hpp"
#include "utils/src/json/json_reader.hpp"

#include <fmt/format.h>

namespace zanvil::alerts::api::test {
namespace {

using zanvil::alerts::test::expect_ok;
using zanvil::alerts::test::route_universe;

// One universe "u" with projects "p" and "q". ada is admin in every project and bob is a member of
// "q" only, which the scope tests rely on.
constexpr std::string_view kDescription = R"({
  "universes": [{"id": 1, "name": "u", "projects": [
    {"pid": 1, "name": "p", "owner": 1}, {"pid": 2, "name": "q", "owner": 2}]}],
  "users": [
    {"id": 1, "name": "ada", "universe": "u", "tokens": ["ada-token"],
     "access": {"u": {"*": "admin"}}},
    {"id": 2, "name": "bob", "universe": "u", "tokens": ["bob-token"],
     "access": {"u": {"q": "member"}}}],
  "data": {"rate": 0}
})";

zv::service::ServiceInitOptions<AlertsConfig> service_options(const zv::testing::TempDir& dir,
                                                              const ApiTestOptions& options) {
  // Callers name the query server on the loopback address; no handshake is needed.
  auto init = zanvil::alerts::test::service_options(
      dir, R"({"locations_allowed": ["^127\\.0\\.0\\.1$"]})", "api-test-secret");
  // Successful requests are not logged, and the blocking thread count comes from the test's
  // options.
  init.common.httpd_options.log_successful_requests = false;
  init.common.httpd_options.blocking_threads = options.blocking_threads;
  return init;
}

}  // namespace

// With no error object, this returns an empty message instead of throwing, so the comparison fails
// with a readable value.
std::string ApiAnswer::error_message() const {
  if (!json.is_object() || !json.contains("error")) {
    return "";
  }
  return json["error"].value("message", "");
}

// -1 marks an answer with no error object.
long ApiAnswer::error_code() const {
  if (!json.is_object() || !json.contains("error")) {
    return -1;
  }
  return json["error"].value("code", -1L);
}

ApiTestServer::ApiTestServer(ApiTestOptions options)
    : migrations_("MIGRATIONS_PREFIX", std::string(ZV_SOURCE_DIR) + "/migrations") {
  auto description =
      expect_ok(zv::json::read_document(kDescription, zv::fake_ombrexd::Description::read),
                "query server description");
  ombrexd_ =
      expect_ok(zv::fake_ombrexd::FakeServer::start(
                    std::move(description), {.blocking_threads = options.ombrexd_blocking_threads,
                                             .trickle = false,
                                             .log_requests = false}),
                "query server");
  service_ = expect_ok(AlertsService::create(std::string(kServiceName), kDefaultPort,
                                             service_options(dir_, options)),
                       "service");
  opened_.emplace(service_->framework_config().db());
  http_ = expect_ok(
      zv::service::httpd::HttpServer::bind({}, zv::service::launch_service_to_filters(
                                                   service_, build_api_filter(service_, store()))),
      "listener");
  // The listener runs on its own thread so the constructor can return while requests are being
  // served. run's result is discarded.
  serving_ = std::thread([this] { (void)http_->run(); });
}

ApiTestServer::~ApiTestServer() {
  // The listener is stopped and its thread joined before the fake query server stops.
  http_->stop();
  serving_.join();
  ombrexd_->stop();
  (void)ombrexd_->wait();
}

void ApiTestServer::log_in() {
  // Routes universe "u" to the fake query server with a service session opened for "alerts".
  route_universe(*service_, "u", ombrexd_url(),
                 ombrexd_->state().sessions.open_service_session("alerts"));
}

std::string ApiTestServer::url(std::string_view path, std::string_view query) const {
  return fmt::format("http://127.0.0.1:{}/api/alerts/{}{}{}", port(), path,
                     query.empty() ? "" : "?", query);
}

std::string ApiTestServer::query_of(const ApiCall& call) {
  // Universe and project always come first and extra_query follows: project "p" with "limit=7"
  // gives "universe=u&project=p&limit=7".
  std::string query = "universe=u&project=" + call.project;
  if (!call.extra_query.empty()) {
    query += "&" + call.extra_query;
  }
  return query;
}

ApiAnswer ApiTestServer::send(const ApiCall& call) const {
  // Every request carries the call's token and the fake server's location. The JSON content type
  // is added only when there is a body.
  std::vector<std::string> headers = {"X-Ombrex-Token: " + call.token,
                                      "X-Ombrex-Location: " + ombrexd_url()};
  if (call.body) {
    headers.emplace_back("Content-Type: application/json");
  }
  return send_raw({.url = url(call.path, query_of(call)),
                   .method = call.method,
                   .body = call.body,
                   .headers = std::move(headers)});
}

ApiAnswer ApiTestServer::send_raw(const zv::testing::CurlRequest& request) const {
  const zv::testing::CurlResponse response = zv::testing::curl(request);
  ApiAnswer answer{response.status, response.body, nullptr};
  // A body that is not JSON becomes null rather than discarded, so checks such as is_object() or
  // is_null() give plain answers while the status and raw body are still kept.
  answer.json = nlohmann::json::parse(response.body, nullptr, /*allow_exceptions=*/false);
  if (answer.json.is_discarded()) {
    answer.json = nullptr;
  }
  return answer;
}

nlohmann::json alert_body(std::string_view name, std::vector<std::string> targets) {
  // The default alert: one "ge" trigger with warning threshold 10 and critical threshold 100, and
  // the query sent as JSON text inside a string member.
  return {{"name", name},
          {"enabled", true},
          {"query", R"({"group":["fingerprint"],"fold":{"fingerprint":[["count"]]}})"},
          {"query_period", 3600},
          {"min_notification_interval", 600},
          {"mute_until", 0},
          {"triggers",
           {{{"aggregation", {{"column", "fingerprint"}, {"index", 0}}},
             {"comparison_operator", "ge"},
             {"warning_threshold", 10},
             {"critical_threshold", 100}}}},
          {"targets", std::move(targets)}};
}

nlohmann::json target_body(std::string_view name, std::string_view workflow) {
  // A workflow1 target whose workflow_name is the given workflow.
  return {
      {"name", name}, {"target_type", "workflow1"}, {"workflow1", {{"workflow_name", workflow}}}};
}

}  // namespace zanvil::alerts::api::test
