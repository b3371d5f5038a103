/*
 * Tests the request log and the counters of the full pipeline that request_pipeline builds around
 * a Router and a Cors wrapper. Each answered request adds one to the successful or the failed
 * counter. Lines go to the "http_routing" target and are limited by log_requests_ratelimit, and
 * successes are logged only when log_successful_requests is set. Control bytes in a logged path
 * are escaped.
 */
#include "service/src/httpd/routing/request_log.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "service/src/httpd/http_metrics.hpp"
#include "service/src/httpd/routing/cors.hpp"
#include "service/src/httpd/routing/request_pipeline.hpp"
#include "service/src/httpd/routing/router.hpp"
#include "service/tests/httpd/httpd_test_helpers.hpp"
#include "utils/src/log.hpp"

#include <gtest/gtest.h>

namespace zv::service::httpd {
namespace {

using testing::call;
using testing::make_request;

// CounterDelta: how far the request counters moved during one test.
struct CounterDelta {
  // The counters are shared by the whole process, so each test measures their change since the
  // fixture was built.
  std::uint64_t successful_before = http_metrics().successful_requests.get();
  std::uint64_t failed_before = http_metrics().failed_requests.get();

  std::uint64_t successful() const {
    return http_metrics().successful_requests.get() - successful_before;
  }
  std::uint64_t failed() const { return http_metrics().failed_requests.get() - failed_before; }
};

std::vector<log::Record> routing_lines(const log::LogCapture& capture) {
  std::vector<log::Record> lines;
  for (const log::Record& record : capture.records()) {
    // Only routing records count; anything else written to the capture is ignored.
    if (record.target == "http_routing") {
      lines.push_back(record);
    }
  }
  return lines;
}

// RequestLogTest serves a status route, inline, and a blocking route that fails, through the
// whole pipeline.
class RequestLogTest : public ::testing::Test {
 protected:
  // "status" answers any method inline. "broken" accepts only GET, runs on the pool and always
  // returns 503, so other methods on it get 405.
  RequestHandler pipeline(HttpdOptions options) {
    auto router = std::make_shared<Router>("/api/alerts", pool_);
    router
        ->route(MethodSet::any(), "status", Execution::Inline,
                [](RequestContext&) -> RouteResult {
                  return HttpResponse::with_body(200, "text/html; charset=utf-8", "<html></html>");
                })
        .route({"GET"}, "broken", Execution::Blocking, [](RequestContext&) -> RouteResult {
          return std::unexpected(reject_err(503, "no connection", 65537));
        });
    return request_pipeline(router, *Cors::create({}), options);
  }

  std::shared_ptr<BlockingPool> pool_ = std::make_shared<BlockingPool>(2);
  // The capture exists before any request is made, so it sees every line this test produces.
  log::LogCapture capture_;
  CounterDelta counters_;
};

TEST_F(RequestLogTest, FailuresWithinOnePeriodWriteOneLineAndCountEach) {
  // With a period of 30, the first failure writes its line, and the 503 that follows within the
  // same period is counted but not logged.
  const RequestHandler handler = pipeline({.log_requests_ratelimit = 30});
  EXPECT_EQ(call(handler, make_request("GET", "/api/alerts/nope")).status, 404u);
  EXPECT_EQ(call(handler, make_request("GET", "/api/alerts/broken")).status, 503u);
  const std::vector<log::Record> lines = routing_lines(capture_);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "GET /api/alerts/nope 404");
  EXPECT_EQ(lines[0].level, log::Level::Warn);
  EXPECT_EQ(counters_.failed(), 2u);
  EXPECT_EQ(counters_.successful(), 0u);
}

TEST_F(RequestLogTest, SuccessesAreCountedButNotLoggedWhenSwitchedOff) {
  const RequestHandler handler =
      pipeline({.log_requests_ratelimit = 0, .log_successful_requests = false});
  // "status" accepts any method, so this POST succeeds and is counted without a line.
  EXPECT_EQ(call(handler, make_request("POST", "/api/alerts/status")).status, 200u);
  EXPECT_TRUE(routing_lines(capture_).empty());
  EXPECT_EQ(counters_.successful(), 1u);
}

TEST_F(RequestLogTest, EveryLineIsWrittenWhenThePeriodHasPassed) {
  const RequestHandler handler =
      pipeline({.log_requests_ratelimit = 0, .log_successful_requests = true});
  // With a period of 0 every line is written. The 200 is logged at Info, while the failed requests
  // below count as failures.
  call(handler, make_request("DELETE", "/api/alerts/status"));
  call(handler, make_request("GET", "/api/alerts/broken"));
  call(handler, make_request("PUT", "/api/alerts/broken"));
  const std::vector<log::Record> lines = routing_lines(capture_);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].message, "DELETE /api/alerts/status 200");
  EXPECT_EQ(lines[0].level, log::Level::Info);
  EXPECT_EQ(lines[1].message, "GET /api/alerts/broken 503");
  // The router knows this path but not this method, so it answers 405, which is also logged and
  // counted as a failure.
  EXPECT_EQ(lines[2].message, "PUT /api/alerts/broken 405");
  EXPECT_EQ(counters_.successful(), 1u);
  EXPECT_EQ(counters_.failed(), 2u);
}

TEST_F(RequestLogTest, TheLogSeesAnswersGivenByCors) {
  const RequestHandler handler = pipeline({.log_requests_ratelimit = 0});
  // The CORS refusal is logged and counted like a router answer, so logging sees responses from
  // outside the CORS wrapper.
  const HttpResponse denied =
      call(handler,
           make_request("OPTIONS", "/api/alerts/status",
                        {{"Origin", "http://a.test"}, {"Access-Control-Request-Method", "TRACE"}}));
  EXPECT_EQ(denied.status, 403u);
  const HttpResponse simple =
      call(handler, make_request("GET", "/api/alerts/status", {{"Origin", "http://a.test"}}));
  EXPECT_EQ(simple.header("access-control-allow-origin"), "http://a.test");
  EXPECT_EQ(counters_.failed(), 1u);
  EXPECT_EQ(counters_.successful(), 1u);
  EXPECT_EQ(capture_.count("OPTIONS /api/alerts/status 403"), 1u);
}

TEST_F(RequestLogTest, ControlBytesInThePathCannotForgeLogLines) {
  // The newline becomes \x0a, spaces become \x20 and the DEL byte becomes \x7f, so the path cannot
  // start a second log line.
  RequestLog({.log_requests_ratelimit = 0}).record("GET", "/a\nWARN fake line\x7f", 404);
  EXPECT_EQ(capture_.count("GET /a\\x0aWARN\\x20fake\\x20line\\x7f 404"), 1u);
}

}  // namespace
}  // namespace zv::service::httpd
