#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "alerts/src/server.hpp"
#include "alerts/src/store/store.hpp"
#include "alerts/tests/store/test_store.hpp"
#include "service/src/database/pooled_connection.hpp"
#include "service/src/httpd/routing/blocking_pool.hpp"
#include "service/src/httpd/transport/http_server.hpp"
#include "testsupport/src/curl_client.hpp"
#include "testsupport/src/scoped_env.hpp"
#include "testsupport/src/temp_dir.hpp"
#include "tools/fake_ombrexd/src/fake_server.hpp"

#include <nlohmann/json.hpp>

// The alerting service's HTTP API on a loopback port, with the substitute query server as the
// authority that says who may act in which project.
namespace zanvil::alerts::api::test {

// Users of universe "u": ada may act in projects "p" and "q", bob only in "q".
inline constexpr std::string_view kAda = "ada-token";
inline constexpr std::string_view kBob = "bob-token";

// ApiCall: one request to the API.
struct ApiCall {
  std::string method = "GET";
  std::string path;  // under /api/alerts/, e.g. "alerts/<id>"
  std::optional<std::string> body;
  std::string project = "p";
  std::string token = std::string(kAda);
  std::string extra_query;  // appended to the scope parameters, e.g. "limit=5"
};

// ApiAnswer: the status and, when the body is JSON, the parsed body.
struct ApiAnswer {
  long status = 0;
  std::string body;
  nlohmann::json json;  // null when the body is not JSON

  // The message of a framework error body, or "" when there is none.
  std::string error_message() const;
  long error_code() const;
};

// ApiTestOptions: the threads of the service's blocking pool and of the query server's, for
// tests that fill them.
struct ApiTestOptions {
  std::size_t blocking_threads = zv::service::httpd::BlockingPool::kDefaultThreads;
  std::size_t ombrexd_blocking_threads = zv::fake_ombrexd::FakeServerOptions{}.blocking_threads;
};

// ApiTestServer: the substitute query server and the service with its alerts API, each on a
// free loopback port, both stopped when it goes away (also when a test fails).
class ApiTestServer {
 public:
  explicit ApiTestServer(ApiTestOptions options = {});
  ~ApiTestServer();
  ApiTestServer(const ApiTestServer&) = delete;
  ApiTestServer& operator=(const ApiTestServer&) = delete;

  AlertsService& service() { return *service_; }
  const std::shared_ptr<AlertsService>& shared_service() const { return service_; }
  // The store the API serves, and a connection to its database for the tests' own reads and
  // writes.
  const store::Store& store() const { return opened_->store(); }
  zv::service::PooledConnection conn() const { return opened_->conn(); }
  std::uint16_t port() const { return http_->port(); }
  // The query server's base URL, what the X-Ombrex-Location header names.
  std::string ombrexd_url() const { return ombrexd_->url(); }
  zv::fake_ombrexd::FakeServer& ombrexd() { return *ombrexd_; }

  // The URL of `path` under the service's prefix, with `query` (without "?").
  std::string url(std::string_view path, std::string_view query = "") const;
  // The scope parameters and extra query of a call.
  static std::string query_of(const ApiCall& call);

  // Gives the service its own session at the query server for universe "u", as the query
  // server's handshake would: what the engine queries with.
  void log_in();

  // Sends the call with the caller's token and the query server's location.
  ApiAnswer send(const ApiCall& call) const;
  // Sends a request as it is given, for requests the helpers above would not build.
  ApiAnswer send_raw(const zv::testing::CurlRequest& request) const;

 private:
  zv::testing::TempDir dir_;
  zv::testing::ScopedEnv migrations_;
  std::unique_ptr<zv::fake_ombrexd::FakeServer> ombrexd_;
  std::shared_ptr<AlertsService> service_;
  // Opened on the service's database once the service has prepared it.
  std::optional<store::test::OpenedStore> opened_;
  std::unique_ptr<zv::service::httpd::HttpServer> http_;
  std::thread serving_;
};

// A valid alert definition, as a client sends it.
nlohmann::json alert_body(std::string_view name = "crash spike",
                          std::vector<std::string> targets = {});
// A valid workflow target, as a client sends it.
nlohmann::json target_body(std::string_view name = "on call",
                           std::string_view workflow = "page-on-call");

}  // namespace zanvil::alerts::api::test
