/*
 * Drives a running service over real HTTP/1.1 and HTTP/2 sockets to check its request body limit
 * of 1048576 bytes. The fixture starts the service with one authenticated POST route, and that
 * route's project check consults a recording query server, so a test can see whether
 * authentication ran. A body over the limit, declared by Content-Length or by a chunk size line,
 * must get one 400 carrying kTooLarge before any body byte is sent and before routing. A body of
 * exactly the limit must still reach its handler.
 */
#include "service/src/httpd/routing/request_pipeline.hpp"

#include <string>
#include <string_view>

#include "service/src/auth/authenticate_project.hpp"
#include "service/tests/httpd/transport/h2_test_client.hpp"
#include "service/tests/query_server_script.hpp"
#include "service/tests/service_over_http.hpp"
#include "testsupport/src/recording_http_server.hpp"
#include "testsupport/src/scoped_env.hpp"
#include "testsupport/src/temp_dir.hpp"

#include <gtest/gtest.h>

namespace zv::service {
namespace {

using httpd::transport_testing::H2TestClient;
using httpd::transport_testing::parse_responses;
using httpd::transport_testing::RawSocket;
using service_testing::ServiceOverHttp;

// The exact error body the pipeline sends for an oversized body. The tests compare it byte for
// byte, so a change to the message or the code must be made here too.
constexpr std::string_view kTooLarge =
    R"({"error":{"message":"Body too large. Must be at most 1048576 bytes","code":32768}})";

// Body decoder for the test route. It requires a JSON object with a string "name" field; ZV_TRY
// returns the error early when the value is not an object.
json::ReadResult<std::string> read_name(const json::Json& value) {
  const auto object = ZV_TRY(json::ObjectReader::of(value));
  return object.required("name", json::read_string);
}

// A route behind project authentication, whose query server records whether it was asked.
void add_authenticated_route(httpd::Router& router,
                             const std::shared_ptr<service_testing::TestService>& service) {
  // The handler ignores the decoded name and always answers 200 "{}". A 200 therefore shows that
  // the body passed the size limit, the decoding and the project authentication.
  add_project_route_with_body(
      router, service, {"POST"}, "things", read_name,
      [](httpd::RequestContext&, SessionProjectRequestWithBody<std::string>) {
        return httpd::RouteResult(httpd::HttpResponse::json(200, "{}"));
      });
}

class OversizedBodyTest : public ::testing::Test {
 protected:
  // Members are initialized in declaration order, so dir_, the environment variable and
  // query_server_ all exist before served_ is built. The script gives user "u1" project "p1",
  // which the authenticated requests name in their query.
  OversizedBodyTest()
      : served_(service_testing::test_options(dir_, R"({"location_header_validation": false})"),
                add_authenticated_route) {
    service_testing::script_query_server(query_server_, {{.name = "u1", .projects = {"p1"}}});
  }

  zv::testing::TempDir dir_;
  zv::testing::ScopedEnv testing_{"ZANVIL_SERVICE_TESTING", "1"};
  zv::testing::RecordingHttpServer query_server_;
  ServiceOverHttp served_;
};

TEST_F(OversizedBodyTest, DeclaredBodyOverTheLimitIsRefusedBeforeRoutingAndAuthentication) {
  const std::string authenticated = "/api/svc/things?project=p1";
  const std::string auth_headers =
      "X-Ombrex-Token: t\r\nX-Ombrex-Location: " + query_server_.url("/") + "\r\n";
  // "/nowhere" has no route, so getting 400 there rather than a not-found shows the size check
  // runs before routing. Each path is tried without and with Expect: 100-continue.
  for (const std::string_view path : {"/api/svc/status", "/api/svc/service", "/nowhere"}) {
    for (const std::string_view expect : {"", "Expect: 100-continue\r\n"}) {
      RawSocket client(served_.port());
      // The head alone: no byte of the body is ever sent.
      client.send("POST " + std::string(path) + " HTTP/1.1\r\nHost: t\r\n" + auth_headers +
                  "Content-Type: application/json\r\nContent-Length: 100000000\r\n" +
                  std::string(expect) + "\r\n");
      // read_until_closed returns only once the server closes, so the refusal must also end the
      // connection.
      const std::string wire = client.read_until_closed();
      // No interim 100 Continue may be sent, because the server refuses without wanting the body.
      EXPECT_EQ(wire.find("100 Continue"), std::string::npos) << path << "\n" << wire;
      const auto responses = parse_responses(wire);
      ASSERT_EQ(responses.size(), 1u) << path << "\n" << wire;
      EXPECT_EQ(responses[0].status, 400) << path;
      EXPECT_EQ(responses[0].body, kTooLarge) << path;
    }
  }
  RawSocket client(served_.port());
  // The chunk size line is hex 100001, which is 1048577 bytes, one over the limit. No chunk data
  // follows, so the refusal must come from the size line alone.
  client.send("POST " + authenticated + " HTTP/1.1\r\nHost: t\r\n" + auth_headers +
              "Transfer-Encoding: chunked\r\n\r\n100001\r\n");
  const auto responses = parse_responses(client.read_until_closed());
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].body, kTooLarge);
  // The query server recorded nothing, so project authentication never ran for the refused upload.
  EXPECT_TRUE(query_server_.requests().empty()) << "the query server was asked";
}

TEST_F(OversizedBodyTest, DeclaredBodyOverTheLimitOnHttp2IsAnsweredThenItsStreamReset) {
  H2TestClient client(served_.port());
  // Only the headers are sent, declaring 100000000 bytes. uploaded() staying 0 shows that no DATA
  // was sent. The stream gets the 400 answer and is then reset with NO_ERROR.
  const std::int32_t upload = client.submit_declared_post("/api/svc/status", 100'000'000);
  ASSERT_TRUE(client.pump_until([&] { return client.stream(upload).closed; }));
  EXPECT_EQ(client.uploaded(upload), 0u);
  EXPECT_EQ(client.stream(upload).status, 400);
  EXPECT_EQ(client.stream(upload).body, kTooLarge);
  EXPECT_EQ(client.stream(upload).error_code, static_cast<std::uint32_t>(NGHTTP2_NO_ERROR));
}

TEST_F(OversizedBodyTest, BodyOfExactlyTheLimitStillReachesItsRoute) {
  // `{"name":"` is 9 bytes and `"}` is 2, so 1048576 - 11 'n' bytes make the body exactly 1048576
  // bytes, as the next line asserts.
  const std::string body = R"({"name":")" + std::string(1048576 - 11, 'n') + R"("})";
  ASSERT_EQ(body.size(), 1048576u);
  // The token, location and project=p1 query are the same ones the authenticated route needs in
  // the first test.
  const auto answer =
      served_.send("POST", "things",
                   {"X-Ombrex-Token: t", "X-Ombrex-Location: " + query_server_.url("/"),
                    "Content-Type: application/json"},
                   body, "project=p1");
  EXPECT_EQ(answer.status, 200) << answer.body;
}

}  // namespace
}  // namespace zv::service
