/*
 * Socket-level tests of connection accounting and read timeouts against a TestServer running an
 * EchoHandler. The http_metrics counters are process-wide, so each test takes a CounterSnapshot
 * first and compares differences. Closing happens asynchronously, so tests wait_until the closed
 * count moves before checking the other counters. The timeout tests shorten read_timeout and check
 * three things: stalled or idle clients are dropped, other clients are served meanwhile, and a
 * slow handler is still waited for.
 */
#include <chrono>
#include <string>

#include "service/tests/httpd/transport/h2_test_client.hpp"
#include "service/tests/httpd/transport/transport_test_support.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace zv::service::httpd::transport_testing {
namespace {

// A 300 ms read timeout makes stalled connections close quickly; the other options are those of
// test_options.
HttpServerOptions short_timeout_options() {
  HttpServerOptions options = test_options();
  options.read_timeout = 300ms;
  return options;
}

TEST(ConnectionLifecycleTest, ClientThatConnectsAndLeavesIsCountedOpenedEndedAndClosed) {
  EchoHandler echo;
  TestServer server(echo.handler());
  const CounterSnapshot before;
  { RawSocket client(server.port()); }
  ASSERT_TRUE(
      wait_until([&] { return http_metrics().closed_connections.get() - before.closed == 1; }));
  EXPECT_EQ(http_metrics().open_connections.get() - before.open, 1u);
  EXPECT_EQ(http_metrics().eof_connections.get() - before.eof, 1u);
}

TEST(ConnectionLifecycleTest, AbruptResetMidRequestIsClosedWithoutEndOfStream) {
  EchoHandler echo;
  TestServer server(echo.handler());
  const CounterSnapshot before;
  RawSocket client(server.port());
  // A partial head followed by an abort resets the connection. It is counted as closed but not as
  // an end of stream, and the server still answers the next client.
  client.send("GET /half HTTP/1.1\r\nHost: te");
  std::this_thread::sleep_for(50ms);
  client.abort();
  ASSERT_TRUE(
      wait_until([&] { return http_metrics().closed_connections.get() - before.closed == 1; }));
  EXPECT_EQ(http_metrics().eof_connections.get() - before.eof, 0u);
  EXPECT_EQ(curl({.url = server.url("/next")}).status, 200);
}

TEST(ConnectionLifecycleTest, ClientLeavingWhileItsResponseIsPendingIsHarmless) {
  EchoHandler echo;
  TestServer server(echo.handler());
  const CounterSnapshot before;
  {
    RawSocket client(server.port());
    client.send("GET /slow HTTP/1.1\r\nHost: test\r\n\r\n");
    // The socket closes while the slow request is still being handled. The late response then
    // finds no peer, and the connection is counted closed once.
    std::this_thread::sleep_for(50ms);
  }
  // Closed once the late response finds the client gone.
  ASSERT_TRUE(
      wait_until([&] { return http_metrics().closed_connections.get() - before.closed == 1; }));
  EXPECT_EQ(curl({.url = server.url("/next")}).status, 200);
}

TEST(ReadTimeoutTest, SlowlorisClientIsDroppedWhileOthersAreServed) {
  EchoHandler echo;
  TestServer server(echo.handler(), short_timeout_options());
  RawSocket slow(server.port());
  // The head is never finished. Each loop adds one header line and stops when a send fails or the
  // socket closes within 50 ms, giving up after 5 s.
  slow.send("GET / HTTP/1.1\r\n");
  bool dropped = false;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  for (int i = 0; !dropped && std::chrono::steady_clock::now() < deadline; ++i) {
    dropped = !slow.send("X-Drip-" + std::to_string(i) + ": x\r\n") || slow.wait_closed(50ms);
    // On the third drip, a separate client must still get a 200 while the slow one holds its
    // connection.
    if (i == 2) {
      EXPECT_EQ(curl({.url = server.url("/meanwhile")}).status, 200);
    }
  }
  EXPECT_TRUE(dropped);
}

TEST(ReadTimeoutTest, SilentAndIdleConnectionsAreClosed) {
  EchoHandler echo;
  TestServer server(echo.handler(), short_timeout_options());
  RawSocket silent(server.port());
  RawSocket idle(server.port());
  // silent never sends anything. idle gets one full response and then stays quiet; both must be
  // closed by the timeout.
  idle.send("GET /once HTTP/1.1\r\nHost: test\r\n\r\n");
  EXPECT_NE(idle.read_until("GET /once?\n").find("HTTP/1.1 200"), std::string::npos);
  EXPECT_TRUE(silent.wait_closed(5s));
  EXPECT_TRUE(idle.wait_closed(5s));
}

TEST(ReadTimeoutTest, IdleHttp2ConnectionGetsGoawayAndIsClosed) {
  EchoHandler echo;
  TestServer server(echo.handler(), short_timeout_options());
  H2TestClient client(server.port());
  const std::int32_t stream = client.submit_get("/once");
  ASSERT_TRUE(client.pump_until([&] { return client.stream(stream).closed; }));
  // After its one stream finishes, the idle HTTP/2 connection must be ended by the server.
  EXPECT_TRUE(client.pump_until([&] { return client.connection_ended(); }));
}

TEST(ReadTimeoutTest, HandlerSlowerThanTheReadTimeoutIsWaitedFor) {
  EchoHandler echo;
  HttpServerOptions options = test_options();
  // The 100 ms read timeout must not cut off a connection whose response is still pending; both
  // the HTTP/1.1 and the HTTP/2 prior-knowledge request get their full echo.
  options.read_timeout = 100ms;
  TestServer server(echo.handler(), options);
  const CurlResponse h1 = curl({.url = server.url("/slow?h1")});
  EXPECT_EQ(h1.body, "GET /slow?h1\n") << h1.error;
  const CurlResponse h2 =
      curl({.url = server.url("/slow?h2"), .http_version = CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE});
  EXPECT_EQ(h2.body, "GET /slow?h2\n") << h2.error;
}

}  // namespace
}  // namespace zv::service::httpd::transport_testing
