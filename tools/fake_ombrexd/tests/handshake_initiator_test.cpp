/*
 * Tests HandshakeInitiator, which sends signed register handshakes to the service named by a
 * descriptor file and retries until the service accepts, and also tests its use inside FakeServer.
 * ServiceStub serves a real HTTP route on loopback from a background thread and writes a
 * descriptor that points at that route. It records bodies under a mutex, because the server thread
 * appends while the test thread reads. The tests check retries with fresh nonces, single attempts
 * and their error messages, and a fake server that accepts the login its own handshake triggers
 * and then repeats the handshake.
 */
#include "tools/fake_ombrexd/src/handshake_initiator.hpp"

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/src/client_cache.hpp"
#include "service/src/descriptor/descriptor.hpp"
#include "service/src/httpd/routing/blocking_pool.hpp"
#include "service/src/httpd/routing/router.hpp"
#include "service/src/httpd/transport/http_server.hpp"
#include "testsupport/src/temp_dir.hpp"
#include "testsupport/src/wait_until.hpp"
#include "tools/fake_ombrexd/src/fake_server.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zv::fake_ombrexd {
namespace {

using namespace std::chrono_literals;
using json::Json;
using service::httpd::HttpResponse;
using ::testing::HasSubstr;

// ServiceStub: a service's handshake route ("/api/stub/service") on loopback, with its
// descriptor file. It records every handshake body, refuses the first `refusals` with 503,
// and, when `log_in` is set, logs in to the announcing server as the real service does,
// answering 200 only when that login worked.
class ServiceStub {
 public:
  // The order matters: the route is built, the server is bound, and the descriptor is written with
  // the port the server got before the serving thread starts.
  ServiceStub(const zv::testing::TempDir& dir, int refusals, bool log_in)
      : refusals_(refusals), log_in_(log_in) {
    auto router = std::make_shared<service::httpd::Router>(
        "/api/stub", std::make_shared<service::httpd::BlockingPool>(2));
    router->route(
        {"POST"}, "service", service::httpd::Execution::Blocking,
        [this](service::httpd::RequestContext& context) { return answer(context.request().body); });
    server_ = std::move(*service::httpd::HttpServer::bind(
        {}, [router](service::httpd::HttpRequest request, service::httpd::Responder responder) {
          router->handle(std::move(request), std::move(responder));
        }));
    descriptor_ = dir.write("stub.json", fmt::format(R"({{"name":"stub","server":
        "http://127.0.0.1:{}","secret":"stub-secret","resource":"/api/stub","proxy":true,
        "enabled":true}})",
                                                     server_->port()));
    // run's result is ignored, since stopping the server is the expected way for it to return.
    thread_ = std::thread([this] { (void)server_->run(); });
  }
  // stop must come before join, or run never returns and the join blocks.
  ~ServiceStub() {
    server_->stop();
    thread_.join();
  }

  const std::filesystem::path& descriptor() const { return descriptor_; }
  std::vector<Json> bodies() const {
    std::lock_guard lock(mutex_);
    return bodies_;
  }
  // A descriptor with the stub's name and secret checks the body's hmac against its nonce.
  bool valid_hmac(const Json& body) const {
    const auto descriptor = service::Descriptor::from_file(
        {.name = "stub", .server = "http://127.0.0.1:1", .secret = "stub-secret"});
    return descriptor->valid_hmac(body["nonce"].get<std::string>(),
                                  body["hmac"].get<std::string>());
  }

 private:
  // The lock covers only recording and counting, and the count includes the current body, so with
  // refusals 2 the first two handshakes get 503. The login runs outside the lock, so bodies() is
  // not held up while it runs.
  HttpResponse answer(const std::string& text) {
    const Json body = Json::parse(text);
    {
      std::lock_guard lock(mutex_);
      bodies_.push_back(body);
      if (static_cast<int>(bodies_.size()) <= refusals_) {
        return HttpResponse::json(503, R"({"error":{"message":"starting","code":1}})");
      }
    }
    // The stub logs in to the URL the handshake announced and answers 401 if that login fails.
    if (log_in_ && !login(body["url"].get<std::string>())) {
      return HttpResponse::json(401, R"({"error":{"message":"Unauthorized request","code":6}})");
    }
    return HttpResponse::json(200, R"({"status":"ok"})");
  }

  // The stub gets an ombrexd client for "stub" from a fresh cache and logs in with a new HMAC
  // challenge made from the stub secret.
  bool login(const std::string& url) const {
    client::Cache cache({}, {});
    const auto descriptor = service::Descriptor::from_file(
        {.name = "stub", .server = "http://127.0.0.1:1", .secret = "stub-secret"});
    const auto challenge = descriptor->generate_hmac_challenge();
    const auto session =
        (*cache.get_ombrexd_client("stub"))
            ->login(*utils::Url::parse(url), {"stub", challenge.nonce, challenge.hmac});
    return session.has_value();
  }

  int refusals_;
  bool log_in_;
  mutable std::mutex mutex_;
  std::vector<Json> bodies_;
  std::unique_ptr<service::httpd::HttpServer> server_;
  std::filesystem::path descriptor_;
  std::thread thread_;
};

using zv::testing::wait_until;

TEST(HandshakeInitiator, RetriesUntilTheServiceAcceptsWithAFreshProofEachTime) {
  const zv::testing::TempDir dir;
  const ServiceStub stub(dir, 2, false);
  // Two refusals followed by an acceptance must produce three bodies. Each body must carry exactly
  // five keys and a valid hmac, and each nonce must differ from the others.
  auto initiator = *HandshakeInitiator::create({.descriptor = stub.descriptor(),
                                                .url = "http://127.0.0.1:9/",
                                                .service_to_ombrexd_url = "http://10.0.0.9:9/",
                                                .retry_pause = 10ms,
                                                .repeat_interval = 0ms});
  initiator->start();
  ASSERT_TRUE(wait_until([&] { return initiator->successes() == 1; }));
  const auto bodies = stub.bodies();
  ASSERT_EQ(bodies.size(), 3u);
  std::set<std::string> nonces;
  for (const Json& body : bodies) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : body.items()) {
      keys.push_back(key);
    }
    EXPECT_THAT(keys, ::testing::UnorderedElementsAre("action", "nonce", "hmac", "url",
                                                      "service_to_ombrexd_url"));
    EXPECT_EQ(body["action"], "register");
    EXPECT_EQ(body["url"], "http://127.0.0.1:9/");
    EXPECT_EQ(body["service_to_ombrexd_url"], "http://10.0.0.9:9/");
    EXPECT_TRUE(stub.valid_hmac(body)) << body.dump();
    nonces.insert(body["nonce"].get<std::string>());
  }
  EXPECT_EQ(nonces.size(), 3u);
}

TEST(HandshakeInitiator, AnAttemptFailsOnAMissingDescriptorOrARefusal) {
  const zv::testing::TempDir dir;
  // A missing descriptor fails the attempt, and the message names the file.
  const auto missing = (*HandshakeInitiator::create({.descriptor = dir / "none.json"}))->attempt();
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(), HasSubstr("none.json"));

  const ServiceStub stub(dir, 1, false);
  // The URL is never dialled here, because this stub does not log in.
  const auto initiator = *HandshakeInitiator::create({.descriptor = stub.descriptor(), .url = "x"});
  const auto refused = initiator->attempt();
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(),
              HasSubstr("/api/stub/service answered the handshake with 503"));
  // The stub refuses only once, so the second attempt succeeds. Its body has no
  // service_to_ombrexd_url, because none was configured.
  EXPECT_TRUE(initiator->attempt());
  EXPECT_FALSE(stub.bodies()[1].contains("service_to_ombrexd_url"));
}

TEST(HandshakeInitiator, TheServerAcceptsTheLoginItsHandshakeCausesAndRepeatsIt) {
  const zv::testing::TempDir dir;
  const ServiceStub stub(dir, 0, true);
  // The fake server starts with an empty description, no trickle, and one handshake target. The
  // stub logs back in to the server's own URL on each handshake, and waiting for two successes
  // shows that the handshake repeats at the 50 ms interval.
  auto server = FakeServer::start(
      json::read_document(R"({"universes":[],"data":{"rate":0}})", Description::read).value(),
      {.trickle = false,
       .handshakes = {stub.descriptor()},
       .handshake_retry_pause = 10ms,
       .handshake_interval = 50ms});
  ASSERT_TRUE(server) << server.error().debug();
  ASSERT_TRUE(wait_until([&] { return (*server)->handshakes().at(0)->successes() >= 2; }));
  EXPECT_GE((*server)->state().stats.logins, 2u);
  EXPECT_EQ((*server)->state().stats.refused_logins, 0u);
  EXPECT_EQ(stub.bodies().at(0)["url"], (*server)->url());
  // The server's login records hold the stub as a single service, although it logged in at least
  // twice.
  const auto services = (*server)->state().logins.services();
  ASSERT_EQ(services.size(), 1u);
  EXPECT_EQ(services[0].name, "stub");
}

}  // namespace
}  // namespace zv::fake_ombrexd
