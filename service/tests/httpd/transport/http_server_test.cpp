/*
 * Checks HttpServer at its edges: lookup and bind failures reported through bind's error, stop
 * closing the listener, the accept loop surviving descriptor exhaustion, and a Responder called
 * after its server is gone.
 */
#include "service/src/httpd/transport/http_server.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <vector>

#include "service/tests/httpd/transport/transport_test_support.hpp"
#include "utils/src/log.hpp"

#include <gtest/gtest.h>

namespace zv::service::httpd::transport_testing {
namespace {

TEST(HttpServerTest, UnknownHostIsReported) {
  HttpServerOptions options = test_options();
  // The .invalid domain is reserved, so this lookup cannot succeed.
  options.host = "no-such-host.invalid";
  const auto server = HttpServer::bind(options, EchoHandler().handler());
  ASSERT_FALSE(server);
  EXPECT_EQ(server.error().message(), "Unable to look up hostname no-such-host.invalid");
}

TEST(HttpServerTest, PortInUseIsReported) {
  TestServer first(EchoHandler().handler());
  HttpServerOptions options = test_options();
  options.port = first.port();
  const auto second = HttpServer::bind(options, EchoHandler().handler());
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().message().find("Unable to bind to 127.0.0.1"), std::string::npos)
      << second.error().message();
}

TEST(HttpServerTest, StopMakesRunReturnSuccessAndClosesTheListener) {
  TestServer server(EchoHandler().handler());
  ASSERT_EQ(curl({.url = server.url("/")}).status, 200);
  EXPECT_TRUE(server.stop());
  EXPECT_NE(curl({.url = server.url("/")}).curl_code, 0);
}

TEST(HttpServerTest, AcceptLoopSurvivesRunningOutOfDescriptors) {
  log::LogCapture capture;
  TestServer server(EchoHandler().handler());
  RawSocket client = RawSocket::unconnected();

  rlimit original{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
  const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  rlimit lowered = original;
  // The soft limit is set just above the lowest free descriptor. For example, probe 5 gives a
  // limit of 13, and the dup loop fills every slot below it until dup fails.
  lowered.rlim_cur = static_cast<rlim_t>(probe) + 8;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<int> fillers{probe};
  for (int fd; (fd = ::dup(probe)) >= 0;) {
    fillers.push_back(fd);
  }
  client.connect(server.port());  // the kernel completes it; the server cannot accept it
  const bool warned =
      wait_until([&] { return capture.contains("Unable to accept a connection"); }, 2s);
  // Descriptors are freed and the limit restored before anything is asserted, so a failure leaves
  // the process usable.
  for (const int fd : fillers) {
    ::close(fd);
  }
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &original), 0);

  EXPECT_TRUE(warned);
  // The same pending connection, accepted once descriptors are free again, must get a normal
  // answer.
  client.send("GET /after HTTP/1.1\r\nHost: test\r\nConnection: close\r\n\r\n");
  const auto responses = parse_responses(client.read_until_closed());
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].body, "GET /after?\n");
}

TEST(HttpServerTest, ResponseArrivingAfterTheServerIsGoneIsHarmless) {
  struct Parked {
    std::mutex mutex;
    std::vector<Responder> responders;
  };
  auto parked = std::make_shared<Parked>();
  const CounterSnapshot before;
  {
    // The handler never answers. It parks each responder in shared state that outlives the server.
    TestServer server([parked](HttpRequest, Responder responder) {
      std::lock_guard lock(parked->mutex);
      parked->responders.push_back(std::move(responder));
    });
    RawSocket client(server.port());
    client.send("GET /parked HTTP/1.1\r\nHost: test\r\n\r\n");
    ASSERT_TRUE(wait_until([&] {
      std::lock_guard lock(parked->mutex);
      return !parked->responders.empty();
    }));
  }
  std::lock_guard lock(parked->mutex);
  // Answering after the server's scope has ended must be harmless, and the connection must be
  // counted as closed exactly once.
  parked->responders.front()(HttpResponse::with_body(200, "text/plain", "late"));
  parked->responders.clear();
  EXPECT_EQ(http_metrics().closed_connections.get() - before.closed, 1u);
}

}  // namespace
}  // namespace zv::service::httpd::transport_testing
