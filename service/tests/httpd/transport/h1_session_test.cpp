/*
 * HTTP/1.1 session tests, mostly over raw sockets so exact bytes can be sent and the replies split
 * with parse_responses. The EchoHandler answers with "METHOD path?query\n" followed by the request
 * body, plus x-echo-* headers. The tests cover response framing, keep-alive and pipelining order
 * and limits, Expect: 100-continue and HTTP/1.0 keep-alive. They also check that malformed heads
 * get a 400 and a close, and that the header and body limits hold. H1BodyLimitTest uses a 64-byte
 * body limit, as its cases show.
 */
#include <string>
#include <string_view>
#include <vector>

#include "service/tests/httpd/transport/transport_test_support.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace zv::service::httpd::transport_testing {
namespace {

// Builds a GET head that ends with the blank line. extra_headers must end each of its lines with
// \r\n.
std::string get(std::string_view path, std::string_view extra_headers = "") {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: test\r\n" + std::string(extra_headers) +
         "\r\n";
}

// Builds a POST whose Content-Length is taken from body.size(), so the body is framed exactly.
std::string post(std::string_view path, std::string_view body, std::string_view extra = "") {
  return "POST " + std::string(path) +
         " HTTP/1.1\r\nHost: test\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         std::string(extra) + "\r\n" + std::string(body);
}

TEST(H1SessionTest, HandlerSeesMethodPathQueryBodyAndPeer) {
  EchoHandler echo;
  TestServer server(echo.handler());

  // The handler sees the path and query as sent, still percent-encoded, so the echo shows %20 and
  // %2F unchanged.
  const CurlResponse got = curl({.url = server.url("/api/a%20b?x=1&y=%2F")});
  ASSERT_EQ(got.curl_code, 0) << got.error;
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.http_version, CURL_HTTP_VERSION_1_1);
  EXPECT_EQ(got.body, "GET /api/a%20b?x=1&y=%2F\n");
  EXPECT_EQ(got.headers.at("content-length"), std::to_string(got.body.size()));
  EXPECT_EQ(got.headers.at("content-type"), "text/plain");
  EXPECT_TRUE(got.headers.contains("date"));
  EXPECT_EQ(got.headers.at("x-echo-http2"), "false");
  EXPECT_TRUE(got.headers.at("x-echo-remote").starts_with("127.0.0.1:"));

  const CurlResponse posted = curl({.url = server.url("/p"), .method = "POST", .body = "hello"});
  // An empty query still prints a '?', so every echo line has the form "METHOD path?query".
  EXPECT_EQ(posted.body, "POST /p?\nhello");
  const CurlResponse deleted = curl({.url = server.url("/d?q"), .method = "DELETE"});
  EXPECT_EQ(deleted.body, "DELETE /d?q\n");
}

TEST(H1SessionTest, LargeResponseArrivesWhole) {
  EchoHandler echo;
  TestServer server(echo.handler());
  const CurlResponse got = curl({.url = server.url("/big")});
  ASSERT_EQ(got.curl_code, 0) << got.error;
  EXPECT_EQ(got.body.size(), kBigBodySize);
}

TEST(H1SessionTest, HeadAnswerHasContentLengthButNoBody) {
  EchoHandler echo;
  TestServer server(echo.handler());
  RawSocket client(server.port());
  client.send("HEAD /x HTTP/1.1\r\nHost: test\r\nConnection: close\r\n\r\n");
  const std::string wire = client.read_until_closed();
  EXPECT_NE(wire.find("content-length: 9\r\n"), std::string::npos) << wire;  // "HEAD /x?\n"
  EXPECT_TRUE(wire.ends_with("\r\n\r\n")) << wire;
}

TEST(H1SessionTest, ResponseHeadersCannotBreakTheFraming) {
  // The handler tries headers that would break the framing: a CRLF inside a value, a name with a
  // space, and its own Content-Length and Transfer-Encoding. The server must drop all of them
  // while still honouring Connection: close.
  TestServer server([](HttpRequest request, Responder responder) {
    HttpResponse response = HttpResponse::with_body(200, "text/plain", "ok");
    response.headers.emplace_back("x-injected", "a\r\nset-cookie: stolen=1");
    response.headers.emplace_back("bad name", "v");
    response.headers.emplace_back("Content-Length", "999");
    response.headers.emplace_back("Transfer-Encoding", "chunked");
    if (request.path == "/close") {
      response.headers.emplace_back("Connection", "close");
    }
    responder(std::move(response));
  });
  RawSocket client(server.port());
  // Three pipelined requests: the "/close" answer ends the connection, so "/never" gets no answer
  // and only two responses arrive.
  client.send(get("/keep") + get("/close") + get("/never"));
  const std::string wire = client.read_until_closed();
  const auto responses = parse_responses(wire);
  ASSERT_EQ(responses.size(), 2u) << wire;
  for (const RawResponse& response : responses) {
    EXPECT_EQ(response.body, "ok");
    EXPECT_TRUE(response.has_header("content-length: 2\r\n"));
    EXPECT_FALSE(response.has_header("stolen")) << response.head;
    EXPECT_FALSE(response.has_header("bad name")) << response.head;
    EXPECT_FALSE(response.has_header("999")) << response.head;
    EXPECT_FALSE(response.has_header("chunked")) << response.head;
  }
  EXPECT_TRUE(responses[1].has_header("connection: close\r\n"));
}

TEST(H1SessionTest, KeepAliveServesManyRequestsOnOneConnection) {
  EchoHandler echo;
  TestServer server(echo.handler());
  const CounterSnapshot before;
  {
    CurlClient client;
    for (int i = 0; i < 5; ++i) {
      const CurlResponse got = client.perform({.url = server.url("/n?" + std::to_string(i))});
      ASSERT_EQ(got.curl_code, 0) << got.error;
      EXPECT_EQ(got.body, "GET /n?" + std::to_string(i) + "\n");
    }
  }
  // Five requests through one CurlClient must open a single connection, which closes once the
  // client is destroyed.
  EXPECT_EQ(http_metrics().open_connections.get() - before.open, 1u);
  EXPECT_TRUE(
      wait_until([&] { return http_metrics().closed_connections.get() - before.closed == 1; }));
}

TEST(H1SessionTest, PipelinedRequestsAreAnsweredInOrderEvenWhenEarlierOnesAreSlower) {
  EchoHandler echo;
  TestServer server(echo.handler());
  RawSocket client(server.port());
  // The first request is slow and the rest are fast, yet the answers must come back in request
  // order.
  client.send(get("/slow?n=1") + get("/fast?n=2") + post("/fast?n=3", "body3") +
              get("/fast?n=4", "Connection: close\r\n"));
  const auto responses = parse_responses(client.read_until_closed());
  ASSERT_EQ(responses.size(), 4u);
  EXPECT_EQ(responses[0].body, "GET /slow?n=1\n");
  EXPECT_EQ(responses[1].body, "GET /fast?n=2\n");
  EXPECT_EQ(responses[2].body, "POST /fast?n=3\nbody3");
  EXPECT_EQ(responses[3].body, "GET /fast?n=4\n");
  EXPECT_TRUE(responses[3].has_header("connection: close\r\n"));
}

TEST(H1SessionTest, PipelinedRequestsInFlightAreBounded) {
  EchoHandler echo;
  HttpServerOptions options = test_options();
  // Twelve slow requests are sent at once while only 4 may be in flight. The handler's peak of
  // concurrent calls must be at most 4 and at least 2, so the server still reads ahead.
  options.max_pipelined = 4;
  TestServer server(echo.handler(), options);
  RawSocket client(server.port());
  std::string requests;
  for (int i = 0; i < 12; ++i) {
    requests += get("/slow?n=" + std::to_string(i), i == 11 ? "Connection: close\r\n" : "");
  }
  client.send(requests);
  const auto responses = parse_responses(client.read_until_closed(10s));
  ASSERT_EQ(responses.size(), 12u);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(responses[i].body, "GET /slow?n=" + std::to_string(i) + "\n");
  }
  EXPECT_LE(echo.max_outstanding(), 4u);
  EXPECT_GE(echo.max_outstanding(), 2u);  // still read ahead
}

TEST(H1SessionTest, ExpectContinueGetsAnInterimAnswerBeforeTheBody) {
  EchoHandler echo;
  TestServer server(echo.handler());
  RawSocket client(server.port());
  // The head asks for 100-continue and the body is withheld until the interim line arrives.
  // parse_responses then sees the interim and the final answer, so there are two responses.
  client.send("PUT /c HTTP/1.1\r\nHost: test\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(client.read_until("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  client.send("data");
  const auto responses = parse_responses(client.read_until("PUT /c?\ndata"));
  ASSERT_EQ(responses.size(), 2u);
  EXPECT_EQ(responses[1].status, 200);
  EXPECT_EQ(responses[1].body, "PUT /c?\ndata");
}

TEST(H1SessionTest, Http10ClientsAreClosedUnlessTheyAskForKeepAlive) {
  EchoHandler echo;
  TestServer server(echo.handler());

  RawSocket plain(server.port());
  // An HTTP/1.0 request without keep-alive is answered with connection: close. With keep-alive the
  // connection stays open, and the second request, lacking keep-alive, closes it.
  plain.send("GET /a HTTP/1.0\r\n\r\n");
  const auto closed = parse_responses(plain.read_until_closed());
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_TRUE(closed[0].has_header("connection: close\r\n"));

  RawSocket kept(server.port());
  kept.send("GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET /b HTTP/1.0\r\n\r\n");
  const auto both = parse_responses(kept.read_until_closed());
  ASSERT_EQ(both.size(), 2u);
  EXPECT_TRUE(both[0].has_header("connection: keep-alive\r\n"));
  EXPECT_EQ(both[1].body, "GET /b?\n");
}

TEST(H1SessionTest, LostOrThrowingHandlersAnswer500AndTheConnectionGoesOn) {
  EchoHandler echo;
  TestServer server(echo.handler());
  const CounterSnapshot before;
  CurlClient client;
  // A dropped reply and a thrown exception each yield a 500 on the same connection, and only one
  // connection is opened for all three requests.
  EXPECT_EQ(client.perform({.url = server.url("/drop")}).status, 500);
  EXPECT_EQ(client.perform({.url = server.url("/throw")}).status, 500);
  EXPECT_EQ(client.perform({.url = server.url("/after")}).body, "GET /after?\n");
  EXPECT_EQ(http_metrics().open_connections.get() - before.open, 1u);
}

TEST(H1SessionTest, MalformedRequestsGet400AndTheServerKeepsServing) {
  EchoHandler echo;
  HttpServerOptions options = test_options();
  options.header_limit = 1024;
  TestServer server(echo.handler(), options);
  // Each entry is bad in a different way: a garbage request line, a header without a colon, an
  // unknown version, a non-numeric length, a bad chunk size, conflicting or unknowable body
  // framing, and a 2000-byte header over the 1024-byte limit. Each must get a lone 400 and a
  // close.
  const std::vector<std::string> malformed = {
      "NOT A REQUEST\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: test\r\nno colon here\r\n\r\n",
      "GET / HTTP/7.0\r\nHost: test\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: test\r\nContent-Length: twelve\r\n\r\n",
      "POST / HTTP/1.1\r\nHost: test\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
      // Bodies whose end cannot be known, which would smuggle in a request.
      "POST / HTTP/1.1\r\nHost: test\r\nTransfer-Encoding: gzip\r\n\r\nGET /x HTTP/1.1\r\n\r\n",
      "POST / HTTP/1.1\r\nHost: test\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n"
      "0\r\n\r\n",
      "POST / HTTP/1.1\r\nHost: test\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!",
      get("/", "X-Big: " + std::string(2000, 'a') + "\r\n"),
  };
  for (const std::string& request : malformed) {
    RawSocket client(server.port());
    client.send(request);
    const auto responses = parse_responses(client.read_until_closed());
    ASSERT_EQ(responses.size(), 1u) << request;
    EXPECT_EQ(responses[0].status, 400) << request;
    EXPECT_TRUE(responses[0].has_header("connection: close\r\n")) << request;
  }
  EXPECT_EQ(curl({.url = server.url("/still")}).body, "GET /still?\n");
}

TEST(H1SessionTest, HeadSentInSmallPiecesStillCountsAgainstTheHeaderLimit) {
  EchoHandler echo;
  HttpServerOptions options = test_options();
  options.header_limit = 1024;
  TestServer server(echo.handler(), options);
  RawSocket client(server.port());
  client.send("GET / HTTP/1.1\r\nHost: test\r\n");
  // Each filler line is 10 + 30 + 2 = 42 bytes, so about 25 lines pass the 1024-byte limit. The
  // loop stops early once a send fails.
  for (int i = 0; i < 100 && client.send("X-Filler: " + std::string(30, 'f') + "\r\n"); ++i) {
    std::this_thread::sleep_for(1ms);
  }
  const auto responses = parse_responses(client.read_until_closed());
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].status, 400);
}

class H1BodyLimitTest : public BodyLimitTest {};

TEST_F(H1BodyLimitTest, BodyOfExactlyTheLimitIsKeptWholeAndTheConnectionStays) {
  RawSocket client(server_.port());
  // 64 bytes is exactly the limit: the body is delivered and the next request on the connection is
  // served.
  const std::string body(64, 'b');
  client.send(post("/u", body) + get("/next", "Connection: close\r\n"));
  const auto responses = parse_responses(client.read_until_closed());
  ASSERT_EQ(responses.size(), 2u);
  EXPECT_EQ(responses[0].body, "POST /u?\n" + body);
  EXPECT_TRUE(responses[0].has_header("x-echo-overflowed: false"));
  EXPECT_EQ(responses[1].body, "GET /next?\n");
}

TEST_F(H1BodyLimitTest, LongerBodySentAnywayIsFlaggedUnreadThenTheConnectionCloses) {
  // Bodies of 65 and 100000 bytes both go over the limit. The handler gets no body and the
  // overflow flag, the connection closes, and "/never" is not answered.
  for (const std::size_t size : {65uz, 100'000uz}) {
    RawSocket client(server_.port());
    client.send(post("/u", std::string(size, 'b')) + get("/never"));
    const auto responses = parse_responses(client.read_until_closed());
    ASSERT_EQ(responses.size(), 1u) << size;
    EXPECT_EQ(responses[0].body, "POST /u?\n") << size;
    EXPECT_TRUE(responses[0].has_header("x-echo-overflowed: true")) << size;
    EXPECT_TRUE(responses[0].has_header("connection: close\r\n")) << size;
  }
}

TEST_F(H1BodyLimitTest, DeclaredLengthOverTheLimitIsAnsweredBeforeAnyBodyByte) {
  // With or without Expect: 100-continue, the client never has to send a byte of the body.
  for (const std::string_view expect : {"", "Expect: 100-continue\r\n"}) {
    RawSocket client(server_.port());
    // Only the head is sent. The handler is still called at once, with an empty body and the
    // overflow flag, and no 100 Continue is sent.
    client.send("POST /u HTTP/1.1\r\nHost: test\r\nContent-Length: 100000000\r\n" +
                std::string(expect) + "\r\n");
    const std::string wire = client.read_until_closed();
    EXPECT_EQ(wire.find("100 Continue"), std::string::npos) << wire;
    const auto responses = parse_responses(wire);
    ASSERT_EQ(responses.size(), 1u) << expect;
    EXPECT_EQ(responses[0].body, "POST /u?\n") << expect;
    EXPECT_TRUE(responses[0].has_header("x-echo-overflowed: true")) << expect;
    EXPECT_TRUE(responses[0].has_header("connection: close\r\n")) << expect;
  }
}

TEST_F(H1BodyLimitTest, ChunkPassingTheLimitIsRefusedAtItsSizeLine) {
  RawSocket client(server_.port());
  // A chunk size is hex, so "28" is 40 bytes.
  const std::string chunk = "28\r\n" + std::string(40, 'c') + "\r\n";
  // The second chunk's size line alone: its data would take the body past 64 bytes.
  client.send("POST /chunked HTTP/1.1\r\nHost: test\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk +
              "28\r\n");
  const auto responses = parse_responses(client.read_until_closed());
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].body, "POST /chunked?\n" + std::string(40, 'c'));
  EXPECT_TRUE(responses[0].has_header("x-echo-overflowed: true"));
}

TEST_F(H1BodyLimitTest, ChunksUpToTheLimitAreKept) {
  RawSocket client(server_.port());
  // Hex 28 and 18 are 40 and 24 bytes, 64 in total, exactly the limit. The final 0 chunk ends the
  // body and the following GET is still served.
  client.send(
      "POST /chunked HTTP/1.1\r\nHost: test\r\nTransfer-Encoding: chunked\r\n\r\n"
      "28\r\n" +
      std::string(40, 'c') + "\r\n18\r\n" + std::string(24, 'd') + "\r\n0\r\n\r\n" +
      get("/next", "Connection: close\r\n"));
  const auto responses = parse_responses(client.read_until_closed());
  ASSERT_EQ(responses.size(), 2u);
  EXPECT_EQ(responses[0].body, "POST /chunked?\n" + std::string(40, 'c') + std::string(24, 'd'));
  EXPECT_TRUE(responses[0].has_header("x-echo-overflowed: false"));
  EXPECT_EQ(responses[1].body, "GET /next?\n");
}

}  // namespace
}  // namespace zv::service::httpd::transport_testing
