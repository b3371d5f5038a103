/*
 * Tests `HttpClient` against a local `RecordingHttpServer`, whose replies are set per test and
 * whose received requests are recorded, and against a self-signed TLS server. The checks cover how
 * requests go out, refusal of unsafe headers, default and per-request timeouts, and the body size
 * limit. They also cover malformed replies, connection reuse per client, concurrent use of one
 * client and switching certificate checks off.
 */
#include "client/src/http_client.hpp"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/src/recording_http_server.hpp"
#include "testsupport/src/self_signed_tls_server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zv::client {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::RecordingHttpServer;

// The client is shared as a const pointer; one instance serves several threads below.
std::shared_ptr<const HttpClient> make_client(HttpClientOptions options = {}) {
  auto client = HttpClient::create(options);
  EXPECT_TRUE(client) << client.error().message();
  return *client;
}

// With no timeout given, the client's default applies.
Result<RawResponse> get(const HttpClient& client, const std::string& url,
                        std::optional<utils::Duration> timeout = std::nullopt) {
  return client.send(HttpRequest{.method = HttpMethod::Get, .url = url, .timeout = timeout});
}

TEST(HttpClientOptions, DefaultTotalTimeoutIsThirtySeconds) {
  EXPECT_EQ(HttpClientOptions{}.timeout, std::chrono::seconds(30));
  EXPECT_FALSE(HttpClientOptions{}.accept_invalid_certs);
}

TEST(HttpClient, SendsMethodHeadersInOrderAndBodyWithoutAContentType) {
  RecordingHttpServer server;
  // A 418 status is still a response, not an error.
  server.set_reply({.status = 418, .body = "short and stout"});
  const auto client = make_client();
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"X-Second", "2"}, {"X-First", "1"}, {"X-Empty", ""}};

  const auto response = client->send(HttpRequest{
      .method = HttpMethod::Put, .url = server.url("/p?q=1"), .headers = headers, .body = "{}"});

  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status, 418);
  EXPECT_EQ(response->body, "short and stout");
  ASSERT_EQ(server.requests().size(), 1u);
  const auto request = server.requests()[0];
  EXPECT_EQ(request.method, "PUT");
  EXPECT_EQ(request.target, "/p?q=1");
  EXPECT_EQ(request.body, "{}");
  EXPECT_FALSE(request.header("Content-Type"));
  EXPECT_FALSE(request.header("Expect"));
  // An empty header value is still sent, with an empty value.
  EXPECT_EQ(request.header("X-Empty"), "");
  std::vector<std::string> own;
  for (const auto& [name, value] : request.headers) {
    if (name.starts_with("X-")) {
      own.push_back(name + "=" + value);
    }
  }
  // Caller headers arrive in the caller's order, not sorted.
  EXPECT_EQ(own, (std::vector<std::string>{"X-Second=2", "X-First=1", "X-Empty="}));
}

TEST(HttpClient, PostWithoutBodySendsAnEmptyOneAndACallersContentTypeIsKept) {
  RecordingHttpServer server;
  const auto client = make_client();
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Type", "application/json"}};

  ASSERT_TRUE(client->send({.method = HttpMethod::Post, .url = server.url("/a")}));
  ASSERT_TRUE(client->send(
      {.method = HttpMethod::Post, .url = server.url("/b"), .headers = headers, .body = "[]"}));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  // A POST without a body declares Content-Length 0.
  EXPECT_EQ(requests[0].header("Content-Length"), "0");
  EXPECT_FALSE(requests[0].header("Content-Type"));
  EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[1].body, "[]");
}

TEST(HttpClient, RefusesHeadersThatWouldSmuggleLinesWithoutSendingAnything) {
  RecordingHttpServer server;
  const auto client = make_client();
  // CR LF, bare LF and NUL in values, plus a name with a space and an empty name, are each
  // refused. The empty request log at the end shows nothing was sent.
  for (const auto& header :
       std::vector<std::pair<std::string, std::string>>{{"X-Token", "secret\r\nX-Injected: 1"},
                                                        {"X-Token", "secret\nX-Injected: 1"},
                                                        {"X-Token", std::string("secret\0", 7)},
                                                        {"Bad Name", "secret"},
                                                        {"", "secret"}}) {
    const std::vector<std::pair<std::string, std::string>> headers = {header};
    const auto response = client->send({.url = server.url("/"), .headers = headers});
    ASSERT_FALSE(response) << header.first;
    EXPECT_THAT(response.error().message(), HasSubstr("invalid"));
    // Header values may be tokens: the error names the header, never its value.
    EXPECT_THAT(response.error().message(), Not(HasSubstr("secret")));
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, TheClientsDefaultTimeoutEndsARequestToAServerThatNeverAnswers) {
  RecordingHttpServer server;
  // A 60 s delay against a 300 ms default. The 20 s bound leaves slack for slow machines and stays
  // far below 60 s.
  server.set_reply({.body = "late", .delay = 60s});
  const auto client = make_client({.timeout = 300ms});

  const auto started = std::chrono::steady_clock::now();
  const auto response = get(*client, server.url("/slow?token=secret"));

  ASSERT_FALSE(response);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_THAT(response.error().message(), HasSubstr("timed out"));
  // Query pairs carry tokens: errors name the URL without them.
  EXPECT_THAT(response.error().message(), HasSubstr(server.url("/slow")));
  EXPECT_THAT(response.error().message(), Not(HasSubstr("secret")));
}

TEST(HttpClient, APerRequestTimeoutReplacesTheDefaultBothWays) {
  RecordingHttpServer server;
  server.set_reply({.body = "late", .delay = 500ms});

  const auto patient = make_client({.timeout = 30s});
  const auto started = std::chrono::steady_clock::now();
  // A 100 ms request timeout shortens the client's 30 s. At the next call, a 10 s one lengthens
  // 100 ms enough for the 500 ms reply.
  const auto cut_short = get(*patient, server.url("/"), 100ms);
  ASSERT_FALSE(cut_short);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);

  const auto hasty = make_client({.timeout = 100ms});
  const auto waited = get(*hasty, server.url("/"), 10s);
  ASSERT_TRUE(waited) << waited.error().message();
  EXPECT_EQ(waited->body, "late");
}

TEST(HttpClient, AnswersLargerThanTheLimitFailWhetherAnnouncedOrStreamed) {
  RecordingHttpServer server;
  const auto client = make_client({.max_body_bytes = 1000});
  const std::string big(5000, 'x');
  // Five chunks of 0x3e8 = 1000 bytes make 5000 bytes without a Content-Length, so the limit must
  // be enforced while reading.
  std::string chunked =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  for (int i = 0; i < 5; ++i) {
    chunked += "3e8\r\n" + std::string(1000, 'y') + "\r\n";
  }
  chunked += "0\r\n\r\n";

  for (const auto& reply :
       {RecordingHttpServer::Reply{.body = big}, RecordingHttpServer::Reply{.raw = chunked}}) {
    server.set_reply(reply);
    const auto response = get(*client, server.url("/"));
    ASSERT_FALSE(response);
    EXPECT_THAT(response.error().message(), HasSubstr("larger than 1000 bytes"));
  }
  // Exactly 1000 bytes passes: the limit is inclusive.
  server.set_reply({.body = std::string(1000, 'z')});
  const auto at_limit = get(*client, server.url("/"));
  ASSERT_TRUE(at_limit) << at_limit.error().message();
  EXPECT_EQ(at_limit->body.size(), 1000u);
}

TEST(HttpClient, GarbageAndTruncatedAnswersAreErrors) {
  RecordingHttpServer server;
  const auto client = make_client({.timeout = 5s});
  // Not HTTP, a body shorter than its Content-Length, a bad chunk size, and no reply at all. The 5
  // s timeout bounds any wait.
  for (const std::string raw :
       {"this is not HTTP at all\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly a part",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", ""}) {
    server.set_reply({.raw = raw});
    const auto response = get(*client, server.url("/"));
    EXPECT_FALSE(response) << raw;
  }
  // Each request reached the server; only the replies were bad.
  EXPECT_EQ(server.requests().size(), 4u);
}

TEST(HttpClient, UnreachableServerIsAnErrorNamingTheUrl) {
  const auto client = make_client();
  // A loopback port that `unused_loopback_port()` returns for this test, so the connection attempt
  // fails.
  const std::string url =
      "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port()) + "/";
  const auto response = get(*client, url);
  ASSERT_FALSE(response);
  EXPECT_THAT(response.error().message(), HasSubstr("error sending request for url (" + url));
}

TEST(HttpClient, SuccessiveRequestsOfOneThreadReuseTheConnection) {
  RecordingHttpServer server;
  // Keep-alive leaves the connection open, so three requests must share one connection.
  server.set_keep_alive(true);
  const auto client = make_client();

  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(get(*client, server.url("/")));
  }
  EXPECT_EQ(server.connection_count(), 1u);

  // Another client has its own connections.
  ASSERT_TRUE(get(*make_client(), server.url("/")));
  EXPECT_EQ(server.connection_count(), 2u);
  EXPECT_EQ(server.requests().size(), 4u);
}

TEST(HttpClient, ConcurrentRequestsOnOneClientEachGetTheirAnswer) {
  RecordingHttpServer server;
  server.set_keep_alive(true);
  server.set_reply({.body = "same for all"});
  const auto client = make_client();
  std::vector<std::thread> threads;
  // Atomic because four threads increment it.
  std::atomic<int> answered = 0;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        const auto response = get(*client, server.url("/"));
        if (response && response->body == "same for all") {
          ++answered;
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(answered, 20);
  EXPECT_EQ(server.requests().size(), 20u);
  // 4 threads × 5 requests = 20, over no more connections than there are threads.
  EXPECT_LE(server.connection_count(), 4u);
}

TEST(HttpClient, CertificateVerificationCanBeSwitchedOff) {
  testing::SelfSignedTlsServer server("secure hello");

  const auto verifying = make_client();
  const auto refused = get(*verifying, server.url("/"));
  ASSERT_FALSE(refused);
  // The verifying client refuses the self-signed certificate. `requests_answered()` of 1 later
  // shows that only the trusting client got a reply.
  EXPECT_THAT(refused.error().message(), HasSubstr("certificate"));

  const auto trusting = make_client({.accept_invalid_certs = true});
  const auto answered = get(*trusting, server.url("/"));
  ASSERT_TRUE(answered) << answered.error().message();
  EXPECT_EQ(answered->body, "secure hello");
  EXPECT_EQ(server.requests_answered(), 1u);
}

}  // namespace
}  // namespace zv::client
