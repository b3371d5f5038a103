/*
 * Tests Cache. A tag maps to one shared HttpClient, even when several threads ask for a new tag at
 * once. Each ombrexd client is a new wrapper over that HttpClient and carries the configured
 * middlewares. Repeated calls on one tag reuse a kept-alive connection. The TLS verification
 * setting decides whether a self-signed server is accepted.
 */
#include "client/src/client_cache.hpp"

#include <latch>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "client/src/errors.hpp"
#include "testsupport/src/recording_http_server.hpp"
#include "testsupport/src/self_signed_tls_server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zv::client {
namespace {

using ::testing::StartsWith;

// This is the smallest config reply the client accepts: one universe "u" with empty project lists.
// The TLS test looks for "u".
constexpr std::string_view kConfigDocument =
    R"({"universes": {"u": {"projects_ext": [], "projects": []}}})";

// PassMiddleware lets every request through; only its identity matters here.
class PassMiddleware : public Middleware {
 public:
  // Returning no response lets the request go on to the server.
  Result<std::optional<RawResponse>> intercept(RawRequestArgs&) const override {
    return std::nullopt;
  }
};

TEST(Cache, ATagKeepsItsClientAndOtherTagsGetTheirOwn) {
  const Cache cache({}, {});
  const auto first = cache.get_blocking("zv_service::login");
  const auto again = cache.get_blocking("zv_service::login");
  const auto other = cache.get_blocking("zv_client::mog_cache");
  ASSERT_TRUE(first && again && other);
  EXPECT_EQ(first->get(), again->get());
  EXPECT_NE(first->get(), other->get());

  // The uncached client must differ from every tagged client.
  const auto uncached = cache.get_uncached_blocking();
  ASSERT_TRUE(uncached);
  EXPECT_NE(uncached->get(), first->get());
  EXPECT_NE(uncached->get(), other->get());
}

TEST(Cache, ThreadsAskingForANewTagAtOnceShareOneClient) {
  const Cache cache({}, {});
  constexpr int kThreads = 8;
  // The latch releases all threads together, so their first get_blocking calls race on the same
  // missing tag.
  std::latch start(kThreads);
  std::vector<const HttpClient*> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      const auto client = cache.get_blocking("new tag");
      // A failed get records nullptr, which the non-null check below catches.
      seen[i] = client ? client->get() : nullptr;
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  // Eight results collapsing to one distinct pointer shows every thread got the same client.
  const std::set<const HttpClient*> distinct(seen.begin(), seen.end());
  ASSERT_EQ(distinct.size(), 1u);
  EXPECT_NE(*distinct.begin(), nullptr);
  EXPECT_EQ(cache.get_blocking("new tag")->get(), *distinct.begin());
}

TEST(Cache, OmbrexdClientsShareTheTagsHttpClientAndCarryTheMiddlewares) {
  const auto middleware = std::make_shared<PassMiddleware>();
  const Cache cache({middleware}, {});
  const auto one = cache.get_ombrexd_client("tag");
  const auto two = cache.get_ombrexd_client("tag");
  ASSERT_TRUE(one && two);
  // Each call returns a new ombrexd client object, yet both wrap the tag's single HttpClient.
  EXPECT_NE(one->get(), two->get());
  EXPECT_EQ((*one)->client(), (*two)->client());
  ASSERT_EQ((*one)->middlewares().size(), 1u);
  EXPECT_EQ((*one)->middlewares()[0], middleware);
}

TEST(Cache, CallsOfOneTagOnOneThreadKeepTheirConnection) {
  testing::RecordingHttpServer server;
  // With keep-alive on, a count of one connection shows the three requests reused it instead of
  // reconnecting.
  server.set_keep_alive(true);
  server.set_reply({.body = std::string(kConfigDocument)});
  const Cache cache({}, {});
  const auto base = *utils::Url::parse(server.url());

  for (int i = 0; i < 3; ++i) {
    const auto client = cache.get_ombrexd_client("zv_service::login");
    ASSERT_TRUE(client);
    ASSERT_TRUE((*client)->config(base, "t"));
  }
  EXPECT_EQ(server.connection_count(), 1u);
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST(Cache, CertificateVerificationFollowsTheSetting) {
  testing::SelfSignedTlsServer server{std::string(kConfigDocument)};
  const auto base = *utils::Url::parse(server.url());

  const Cache verifying({}, {.enable_ssl_verification = true});
  // The self-signed certificate fails verification, so config fails with a RequestFailureError
  // under the "ombrexd config request failed: " prefix.
  const auto refused = (*verifying.get_ombrexd_client("t"))->config(base, "token");
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(), StartsWith("ombrexd config request failed: "));
  EXPECT_NE(refused.error().find<RequestFailureError>(), nullptr);

  const Cache trusting({}, {.enable_ssl_verification = false});
  // Against the same server with verification off, the certificate is accepted and the config is
  // parsed.
  const auto config = (*trusting.get_ombrexd_client("t"))->config(base, "token");
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_TRUE(config->universes.contains("u"));
}

}  // namespace
}  // namespace zv::client
