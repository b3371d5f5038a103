/*
 * Runs the server's HTTP/2 path end to end against a TestServer that serves the echo handler.
 * Plain requests go through libcurl with prior knowledge. H2TestClient or a RawSocket is used
 * where a test needs several streams on one connection, a cancelled stream or malformed bytes.
 * Answers are checked against the echo form "METHOD path?query\n" followed by any request body.
 * Connection counters are read as differences from a CounterSnapshot taken before the connection
 * opens.
 */
#include <string>
#include <vector>

#include "service/tests/httpd/transport/h2_test_client.hpp"
#include "service/tests/httpd/transport/transport_test_support.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace zv::service::httpd::transport_testing {
namespace {

// This is the fixed HTTP/2 client connection preface. Raw-socket tests send it first, and the
// broken-preface test below sends bytes that differ from it partway through.
constexpr std::string_view kClientPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// Builds a libcurl request that speaks HTTP/2 from the first byte, with no Upgrade round trip. The
// method and optional body are passed on as given.
CurlRequest h2c(std::string url, std::string method = "GET",
                std::optional<std::string> body = std::nullopt) {
  return {.url = std::move(url),
          .method = std::move(method),
          .body = std::move(body),
          .http_version = CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE};
}

// The frame types found in a server's output, after its preface SETTINGS.
std::vector<int> frame_types(std::string_view wire) {
  std::vector<int> types;
  // Each frame starts with a 9-byte header: three big-endian length bytes, then the type byte. For
  // example, length bytes 0x00 0x01 0x00 give 256, so the next header starts 265 bytes later. The
  // loop stops once fewer than 9 bytes remain.
  while (wire.size() >= 9) {
    const std::size_t length = (static_cast<unsigned char>(wire[0]) << 16) |
                               (static_cast<unsigned char>(wire[1]) << 8) |
                               static_cast<unsigned char>(wire[2]);
    types.push_back(static_cast<unsigned char>(wire[3]));
    // The min() clamps the skip, so a frame cut short by the close empties the view instead of
    // running past it. Its type is still recorded.
    wire.remove_prefix(std::min(wire.size(), 9 + length));
  }
  return types;
}

// libcurl 7.88 does not send a second request over a reused prior-knowledge connection, so
// each libcurl request here has a connection of its own; H2TestClient covers reuse.
TEST(H2SessionTest, PriorKnowledgeRequestsAreServed) {
  EchoHandler echo;
  TestServer server(echo.handler());
  const CurlResponse got = curl(h2c(server.url("/api/x?y=1")));
  ASSERT_EQ(got.curl_code, 0) << got.error;
  // The reported version confirms the exchange really used HTTP/2 and did not fall back.
  EXPECT_EQ(got.http_version, CURL_HTTP_VERSION_2_0);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "GET /api/x?y=1\n");
  EXPECT_EQ(got.headers.at("x-echo-http2"), "true");
  EXPECT_EQ(got.headers.at("x-echo-host"), "127.0.0.1:" + std::to_string(server.port()));
  // The declared content-length must match the bytes that actually arrived.
  EXPECT_EQ(got.headers.at("content-length"), std::to_string(got.body.size()));
  EXPECT_TRUE(got.headers.contains("date"));

  const CurlResponse posted = curl(h2c(server.url("/p"), "POST", "payload"));
  // With no query, the echo still prints the '?' separator, and the body follows the newline.
  EXPECT_EQ(posted.body, "POST /p?\npayload") << posted.error;
  // HEAD gets the content-length of the echo it would have sent, but no body bytes.
  const CurlResponse head = curl(h2c(server.url("/h"), "HEAD"));
  EXPECT_EQ(head.status, 200) << head.error;
  EXPECT_EQ(head.headers.at("content-length"), "9");  // "HEAD /h?\n"
  EXPECT_TRUE(head.body.empty());
}

TEST(H2SessionTest, LargeResponseFlowsThroughTheFlowControlWindows) {
  EchoHandler echo;
  TestServer server(echo.handler());
  // The whole /big body must arrive. This only happens if the server keeps sending as the client's
  // flow-control windows are reopened.
  const CurlResponse got = curl(h2c(server.url("/big")));
  ASSERT_EQ(got.curl_code, 0) << got.error;
  EXPECT_EQ(got.body.size(), kBigBodySize);
  EXPECT_EQ(got.headers.at("content-length"), std::to_string(kBigBodySize));
}

TEST(H2SessionTest, OneConnectionServesRequestAfterRequest) {
  EchoHandler echo;
  TestServer server(echo.handler());
  // The snapshot is taken before the client connects, so the difference below counts only this
  // client's connection.
  const CounterSnapshot before;
  H2TestClient client(server.port());
  for (int i = 0; i < 3; ++i) {
    const std::int32_t stream = client.submit_get("/n?" + std::to_string(i));
    ASSERT_TRUE(client.pump_until([&] { return client.stream(stream).closed; }));
    EXPECT_EQ(client.stream(stream).body, "GET /n?" + std::to_string(i) + "\n");
  }
  // Three completed streams over exactly one new connection shows they shared it.
  EXPECT_EQ(http_metrics().open_connections.get() - before.open, 1u);
}

TEST(H2SessionTest, LateLostAndThrowingHandlersAreAnswered) {
  EchoHandler echo;
  TestServer server(echo.handler());
  EXPECT_EQ(curl(h2c(server.url("/slow?late"))).body, "GET /slow?late\n");
  // The test expects the /drop and /throw paths to come back as 500 responses, not as hung or
  // reset requests.
  EXPECT_EQ(curl(h2c(server.url("/drop"))).status, 500);
  EXPECT_EQ(curl(h2c(server.url("/throw"))).status, 500);
}

TEST(H2SessionTest, ConcurrentStreamsAreAnsweredIndependently) {
  EchoHandler echo;
  TestServer server(echo.handler());
  H2TestClient client(server.port());
  std::vector<std::int32_t> streams;
  for (int i = 0; i < 10; ++i) {
    // All ten slow requests are queued before any pumping, so they go out together in one flush.
    streams.push_back(client.submit_get("/slow?n=" + std::to_string(i)));
  }
  const std::int32_t fast = client.submit_get("/fast");
  ASSERT_TRUE(client.pump_until([&] { return client.stream(fast).closed; }));
  // The last slow stream must still be open when the fast one closes, so answers are not held to
  // request order.
  EXPECT_FALSE(client.stream(streams.back()).closed);  // the fast one did not wait
  ASSERT_TRUE(client.pump_until([&] {
    return std::ranges::all_of(streams, [&](std::int32_t id) { return client.stream(id).closed; });
  }));
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(client.stream(streams[i]).body, "GET /slow?n=" + std::to_string(i) + "\n");
  }
  // An outstanding count of at least 10 means the handler held every slow request at once.
  EXPECT_GE(echo.max_outstanding(), 10u);
}

TEST(H2SessionTest, StreamCancelledBeforeItsLateResponseLeavesTheConnectionWorking) {
  EchoHandler echo;
  TestServer server(echo.handler());
  H2TestClient client(server.port());
  const std::int32_t cancelled = client.submit_get("/slow");
  // A 50ms pump with a never-true condition only gives the request time to reach the server before
  // it is cancelled.
  client.pump_until([] { return false; }, 50ms);
  client.reset_stream(cancelled);
  // Past the moment the late response arrives for a stream that no longer exists.
  client.pump_until([] { return false; }, 500ms);
  const std::int32_t next = client.submit_get("/next");
  // The PING ack shows the server still handles connection-level frames after discarding the late
  // response.
  client.ping();
  ASSERT_TRUE(
      client.pump_until([&] { return client.stream(next).closed && client.ping_acks() > 0; }));
  EXPECT_EQ(client.stream(next).body, "GET /next?\n");
  // Status 0 is StreamResult's default, so no HEADERS ever arrived for the cancelled stream.
  EXPECT_EQ(client.stream(cancelled).status, 0);
}

TEST(H2SessionTest, InvalidFramesEndOnlyThatConnectionWithGoaway) {
  EchoHandler echo;
  TestServer server(echo.handler());
  H2TestClient healthy(server.port());
  // The healthy connection is used first, so the later request checks that it outlived another
  // connection's protocol error.
  const std::int32_t before = healthy.submit_get("/before");
  ASSERT_TRUE(healthy.pump_until([&] { return healthy.stream(before).closed; }));

  RawSocket broken(server.port());
  // A SETTINGS frame whose length is not a multiple of 6.
  broken.send(std::string(kClientPreface) + std::string("\x00\x00\x05\x04\x00\x00\x00\x00\x00", 9) +
              std::string(5, '\0'));
  // This returns only once the server closes the broken connection, so that close is required too.
  const std::string wire = broken.read_until_closed();
  const std::vector<int> types = frame_types(wire);
  EXPECT_NE(std::ranges::find(types, NGHTTP2_GOAWAY), types.end()) << wire.size();

  const std::int32_t after = healthy.submit_get("/after");
  ASSERT_TRUE(healthy.pump_until([&] { return healthy.stream(after).closed; }));
  EXPECT_EQ(healthy.stream(after).body, "GET /after?\n");
}

TEST(H2SessionTest, BrokenPrefaceAfterTheFirstBytesIsRefused) {
  EchoHandler echo;
  TestServer server(echo.handler());
  RawSocket client(server.port());
  // Starts like the preface, so it is taken for HTTP/1.1 once it differs.
  client.send("PRI * HTTP/2.0\r\n\r\nXX\r\n\r\n");
  const auto responses = parse_responses(client.read_until_closed());
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].status, 400);
}

// Reuses the BodyLimitTest fixture and its server_ unchanged.
class H2BodyLimitTest : public BodyLimitTest {};

TEST_F(H2BodyLimitTest, BodyOfExactlyTheLimitIsKeptWhole) {
  const CurlResponse got = curl(h2c(server_.url("/u"), "POST", std::string(64, 'b')));
  ASSERT_EQ(got.curl_code, 0) << got.error;
  EXPECT_EQ(got.body, "POST /u?\n" + std::string(64, 'b'));
  // Nothing was refused at exactly 64 bytes, so the flag must read false.
  EXPECT_EQ(got.headers.at("x-echo-overflowed"), "false");
}

// Without a content-length the body is refused once it passes the limit: the server answers,
// then stops the rest of the upload with RST_STREAM(NO_ERROR), which libcurl 7.88 wrongly
// reports as a failure; the nghttp2 client shows what happens.
TEST_F(H2BodyLimitTest, RestOfARefusedUploadIsStoppedAndTheConnectionGoesOn) {
  H2TestClient client(server_.port());
  const std::int32_t upload =
      client.submit_post("/u", std::string(300'000, 'b'), /*declare_length=*/false);
  ASSERT_TRUE(client.pump_until([&] { return client.stream(upload).closed; }));
  EXPECT_EQ(client.stream(upload).status, 200);
  // The test expects 65 echoed bytes, one more than the 64 kept whole above, instead of the
  // 300,000 that were offered.
  EXPECT_EQ(client.stream(upload).body, "POST /u?\n" + std::string(65, 'b'));
  EXPECT_EQ(client.stream(upload).error_code, static_cast<std::uint32_t>(NGHTTP2_NO_ERROR));
  // A new request on the same connection shows that stopping the upload left the connection open.
  const std::int32_t next = client.submit_get("/next");
  ASSERT_TRUE(client.pump_until([&] { return client.stream(next).closed; }));
  EXPECT_EQ(client.stream(next).body, "GET /next?\n");
}

TEST_F(H2BodyLimitTest, DeclaredContentLengthOverTheLimitIsAnsweredBeforeAnyDataThenReset) {
  H2TestClient client(server_.port());
  // withhold_upload never releases data, so only HEADERS declaring 100,000,000 bytes go out.
  const std::int32_t upload = client.submit_declared_post("/u", 100'000'000);
  ASSERT_TRUE(client.pump_until([&] { return client.stream(upload).closed; }));
  // Zero bytes uploaded means the 200 was decided from the declared length alone.
  EXPECT_EQ(client.uploaded(upload), 0u);
  EXPECT_EQ(client.stream(upload).status, 200);
  EXPECT_EQ(client.stream(upload).body, "POST /u?\n");
  EXPECT_EQ(client.stream(upload).error_code, static_cast<std::uint32_t>(NGHTTP2_NO_ERROR));
  const std::int32_t next = client.submit_get("/next");
  ASSERT_TRUE(client.pump_until([&] { return client.stream(next).closed; }));
  EXPECT_EQ(client.stream(next).body, "GET /next?\n");
}

}  // namespace
}  // namespace zv::service::httpd::transport_testing
