/*
 * Unit tests for Router that call handle directly with requests built by make_request, with no
 * socket involved. A router has a path prefix and an ordered list of routes, each with a method
 * set, a pattern and an execution mode. Inline handlers run on the calling thread and Blocking
 * handlers run on a BlockingPool. Deferred handlers receive a DeferredReply and may answer later
 * from any thread. The tests cover matching (prefix, literal and {capture} segments, first match
 * wins, 404 against 405), percent decoding of captures, and RequestContext's header and query
 * helpers. They also check that every request is answered exactly once, with a JSON 500 when a
 * handler throws, drops its reply or asks for a parameter its pattern lacks. RoutePattern and
 * split_path are also checked on their own.
 */
#include "service/src/httpd/routing/router.hpp"

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "service/src/httpd/routing/rejection.hpp"
#include "service/src/httpd/routing/request_context.hpp"
#include "service/tests/httpd/httpd_test_helpers.hpp"
#include "testsupport/src/wait_until.hpp"
#include "utils/src/log.hpp"

#include <gtest/gtest.h>

namespace zv::service::httpd {
namespace {

using testing::call;
using testing::make_request;
using testing::ResponseCapture;

// Handler that answers 200 text/plain with a fixed body. The body is moved into the lambda, so
// each handler owns its own copy.
RouteHandler reply(std::string body) {
  return [body = std::move(body)](RequestContext&) -> RouteResult {
    return HttpResponse::with_body(200, "text/plain", body);
  };
}

// Echoes "label:id". It only makes sense on patterns with an {id} segment; elsewhere param fails,
// and AskingForAParameterThePatternLacksIsAnInternalError shows that this gives a 500.
RouteHandler reply_with_param(std::string label) {
  return [label = std::move(label)](RequestContext& ctx) -> RouteResult {
    return HttpResponse::with_body(200, "text/plain", label + ":" + std::string(ctx.param("id")));
  };
}

// RouterTest: a router below "/api/alerts" with inline and blocking, literal and capturing
// routes.
class RouterTest : public ::testing::Test {
 protected:
  // Routes are tried in registration order and the first match wins, so "things/special" must come
  // before "things/{id}". "{id}/nested/{other}" captures a leading segment, so it has to come
  // after every literal route it could shadow.
  RouterTest() : router_(std::make_shared<Router>("/api/alerts", pool_)) {
    router_->route(MethodSet::any(), "status", Execution::Inline, reply("<html></html>"))
        .route({"GET"}, "alerts", Execution::Blocking, reply("list"))
        .route({"POST"}, "alerts", Execution::Blocking, reply("create"))
        .route({"GET", "PUT"}, "alerts/{id}", Execution::Blocking, reply_with_param("alert"))
        .route({"GET"}, "things/special", Execution::Inline, reply("special"))
        .route({"GET"}, "things/{id}", Execution::Inline, reply_with_param("thing"))
        .route({"GET"}, "{id}/nested/{other}", Execution::Inline,
               [](RequestContext& ctx) -> RouteResult {
                 return HttpResponse::with_body(
                     200, "text/plain",
                     std::string(ctx.param("id")) + "+" + std::string(ctx.param("other")));
               });
  }

  // Lets call drive router_->handle with a built request and hand back the HttpResponse given to
  // the responder.
  HttpResponse send(std::string method, std::string path, HeaderList headers = {},
                    std::string query = "") {
    return call(
        [this](HttpRequest request, Responder responder) {
          router_->handle(std::move(request), std::move(responder));
        },
        make_request(std::move(method), std::move(path), std::move(headers), std::move(query)));
  }

  // Two pool threads serve Blocking routes. pool_ is declared before router_, so it already exists
  // when the constructor passes it to the Router.
  std::shared_ptr<BlockingPool> pool_ = std::make_shared<BlockingPool>(2);
  std::shared_ptr<Router> router_;
};

TEST_F(RouterTest, MatchesExactSegmentsMethodsAndThePrefix) {
  struct Case {
    const char* method;
    const char* path;
    unsigned status;
    const char* body;
  };
  // "status" with MethodSet::any accepts every method. A trailing slash still matches because
  // empty segments are dropped. "Status" is a 404 because literals are case sensitive. Lowercase
  // "get" is a 405 rather than a 404, because the path matched but the method is compared exactly.
  // The bare prefix with no segment after it matches nothing.
  const Case cases[] = {
      {"GET", "/api/alerts/status", 200, "<html></html>"},
      {"POST", "/api/alerts/status", 200, "<html></html>"},
      {"DELETE", "/api/alerts/status", 200, "<html></html>"},
      {"GET", "/api/alerts/status/", 200, "<html></html>"},
      {"GET", "/api/alerts/status/x", 404, "Not found"},
      {"GET", "/api/alerts/Status", 404, "Not found"},
      {"GET", "/api/alerts/alerts", 200, "list"},
      {"POST", "/api/alerts/alerts", 200, "create"},
      {"DELETE", "/api/alerts/alerts", 405, "HTTP method not allowed"},
      {"get", "/api/alerts/alerts", 405, "HTTP method not allowed"},
      {"GET", "/api/alerts/alerts/abc", 200, "alert:abc"},
      {"PUT", "/api/alerts/alerts/abc", 200, "alert:abc"},
      {"POST", "/api/alerts/alerts/abc", 405, "HTTP method not allowed"},
      {"GET", "/api/alerts/alerts/abc/def", 404, "Not found"},
      {"GET", "/api/alerts/a/nested/b", 200, "a+b"},
      {"GET", "/api/alerts", 404, "Not found"},
      {"GET", "/api/status", 404, "Not found"},
      {"GET", "/api/other/status", 404, "Not found"},
      {"GET", "/status", 404, "Not found"},
      {"GET", "/", 404, "Not found"},
  };
  for (const Case& c : cases) {
    const HttpResponse response = send(c.method, c.path);
    EXPECT_EQ(response.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(response.body, c.body) << c.method << " " << c.path;
  }
}

// Captures are decoded after the path is split, so %2F becomes a '/' inside one segment rather
// than a new segment. '+' stays literal in a path. %FF is not valid UTF-8, so no route matches and
// the answer is a 404.
TEST_F(RouterTest, CapturedSegmentsArePercentDecodedAndMustBeText) {
  EXPECT_EQ(send("GET", "/api/alerts/alerts/a%20b%2Fc").body, "alert:a b/c");
  EXPECT_EQ(send("GET", "/api/alerts/alerts/caf%C3%A9").body, "alert:café");
  EXPECT_EQ(send("GET", "/api/alerts/alerts/a+b").body, "alert:a+b");
  EXPECT_EQ(send("GET", "/api/alerts/alerts/%FF").status, 404u);
}

TEST_F(RouterTest, TheFirstMatchingRouteAnswers) {
  EXPECT_EQ(send("GET", "/api/alerts/things/special").body, "special");
  EXPECT_EQ(send("GET", "/api/alerts/things/other").body, "thing:other");

  // The other way round, the capturing route shadows the literal one.
  Router reversed("/api");
  reversed.route({"GET"}, "things/{id}", Execution::Inline, reply_with_param("thing"))
      .route({"GET"}, "things/special", Execution::Inline, reply("special"));
  const HttpResponse response =
      call([&](HttpRequest request,
               Responder responder) { reversed.handle(std::move(request), std::move(responder)); },
           make_request("GET", "/api/things/special"));
  EXPECT_EQ(response.body, "thing:special");
}

TEST_F(RouterTest, InlineRoutesRunOnTheCallingThreadAndBlockingOnesOnThePool) {
  std::thread::id inline_thread;
  std::thread::id blocking_thread;
  // With prefix "/", the route patterns start right after the root.
  Router router("/", pool_);
  router
      .route({"GET"}, "inline", Execution::Inline,
             [&](RequestContext&) -> RouteResult {
               inline_thread = std::this_thread::get_id();
               return HttpResponse{};
             })
      .route({"GET"}, "blocking", Execution::Blocking, [&](RequestContext&) -> RouteResult {
        blocking_thread = std::this_thread::get_id();
        return HttpResponse{};
      });
  const auto handler = [&](HttpRequest request, Responder responder) {
    router.handle(std::move(request), std::move(responder));
  };
  // call returns only after the handler has answered, so blocking_thread is already set when it is
  // compared below.
  EXPECT_EQ(call(handler, make_request("GET", "/inline")).status, 200u);
  EXPECT_EQ(call(handler, make_request("GET", "/blocking")).status, 200u);
  EXPECT_EQ(inline_thread, std::this_thread::get_id());
  EXPECT_NE(blocking_thread, std::this_thread::get_id());
  // A default-constructed id would mean the blocking handler never ran.
  EXPECT_NE(blocking_thread, std::thread::id());
}

TEST_F(RouterTest, AThrowingHandlerAnswers500AndTheNextRequestStillWorks) {
  log::LogCapture logs;
  Router router("/api", pool_);
  // Registers one always-throwing route per mode, named after the mode, so both the inline and the
  // pool path are exercised.
  for (const Execution execution : {Execution::Inline, Execution::Blocking}) {
    router.route({"GET"}, execution == Execution::Inline ? "inline" : "blocking", execution,
                 [](RequestContext&) -> RouteResult { throw std::runtime_error("disk on fire"); });
  }
  router.route({"GET"}, "ok", Execution::Blocking, reply("fine"));
  const auto handler = [&](HttpRequest request, Responder responder) {
    router.handle(std::move(request), std::move(responder));
  };
  // After each 500, a request to /api/ok on the same router must still succeed, so a throw on
  // either path leaves the router usable.
  for (const char* path : {"/api/inline", "/api/blocking"}) {
    const HttpResponse response = call(handler, make_request("GET", path));
    EXPECT_EQ(response.status, 500u) << path;
    EXPECT_EQ(response.body, R"({"error":{"message":"Internal server error","code":65536}})");
    EXPECT_EQ(response.header("content-type"), "application/json");
    EXPECT_EQ(call(handler, make_request("GET", "/api/ok")).body, "fine");
  }
  // Each thrown message is logged once: two throws, two lines.
  EXPECT_EQ(logs.count("disk on fire"), 2u);
}

TEST_F(RouterTest, AskingForAParameterThePatternLacksIsAnInternalError) {
  Router router("/");
  router.route({"GET"}, "x/{id}", Execution::Inline, [](RequestContext& ctx) -> RouteResult {
    return HttpResponse::with_body(200, "text/plain", std::string(ctx.param("name")));
  });
  const HttpResponse response =
      call([&](HttpRequest request,
               Responder responder) { router.handle(std::move(request), std::move(responder)); },
           make_request("GET", "/x/1"));
  // The pattern only declares {id}, so param("name") fails and the router turns that into a 500
  // instead of letting it escape.
  EXPECT_EQ(response.status, 500u);
}

TEST_F(RouterTest, AResponderIsCalledExactlyOnceEvenWhenItThrows) {
  log::LogCapture logs;
  std::atomic<int> calls{0};
  // The responder itself throws. calls staying at 1 shows the router does not call the failed
  // responder again, and the exception ends up in the log rather than propagating.
  router_->handle(make_request("GET", "/api/alerts/status"), [&](HttpResponse) {
    ++calls;
    throw std::runtime_error("peer went away");
  });
  EXPECT_EQ(calls.load(), 1);
  EXPECT_TRUE(logs.contains("peer went away"));
}

TEST_F(RouterTest, HeadersAreRequiredAndCheckedThroughTheContext) {
  Router router("/");
  router.route({"GET"}, "auth", Execution::Inline, [](RequestContext& ctx) -> RouteResult {
    // require_header returns an expected value. Returning its error as unexpected makes the router
    // send that rejection as a 400.
    auto token = ctx.require_header("X-Ombrex-Token");
    if (!token) {
      return std::unexpected(token.error());
    }
    return HttpResponse::with_body(200, "text/plain", std::string(*token));
  });
  const auto send_headers = [&](HeaderList headers) {
    return call(
        [&](HttpRequest request, Responder responder) {
          router.handle(std::move(request), std::move(responder));
        },
        make_request("GET", "/auth", std::move(headers)));
  };
  // Header lookup ignores case, and a value with a space is accepted. A control byte such as \x01
  // makes the header invalid rather than missing.
  EXPECT_EQ(send_headers({{"x-ombrex-token", "t0k en"}}).body, "t0k en");
  const HttpResponse missing = send_headers({});
  EXPECT_EQ(missing.status, 400u);
  EXPECT_EQ(missing.body, "Missing request header \"X-Ombrex-Token\"");
  const HttpResponse invalid = send_headers({{"X-Ombrex-Token", "a\x01z"}});
  EXPECT_EQ(invalid.status, 400u);
  EXPECT_EQ(invalid.body, "Invalid request header \"X-Ombrex-Token\"");
}

TEST_F(RouterTest, QueryParametersAreDecodedOrRejected) {
  Router router("/");
  router.route({"GET"}, "list", Execution::Inline, [](RequestContext& ctx) -> RouteResult {
    // query_required fails when the field is absent, out of range for uint32_t, or repeated.
    // query_optional yields an optional, which value_or turns into "-" when the field is absent.
    auto limit = ctx.query_required<std::uint32_t>("limit");
    if (!limit) {
      return std::unexpected(limit.error());
    }
    auto token = ctx.query_optional<std::string>("page_token");
    if (!token) {
      return std::unexpected(token.error());
    }
    return HttpResponse::with_body(200, "text/plain",
                                   std::to_string(*limit) + "/" + token->value_or("-"));
  });
  const auto send_query = [&](std::string query) {
    return call(
        [&](HttpRequest request, Responder responder) {
          router.handle(std::move(request), std::move(responder));
        },
        make_request("GET", "/list", {}, std::move(query)));
  };
  // In a query, '+' decodes to a space and %2B to '+', so "a%2Bb+c" becomes "a+b c". Path captures
  // keep '+' literal.
  EXPECT_EQ(send_query("limit=5&page_token=a%2Bb+c").body, "5/a+b c");
  EXPECT_EQ(send_query("limit=7").body, "7/-");
  // Each rejected query maps to the exact 400 body it must produce. %FF in an optional field is
  // still rejected, because decoding happens whether or not the field is required.
  const std::pair<const char*, const char*> rejected[] = {
      {"", "Invalid query string: missing field `limit`"},
      {"limit=-1", "Invalid query string: invalid value for `limit`: expected an integer in range"},
      {"limit=1&limit=2", "Invalid query string: duplicate field `limit`"},
      {"limit=1&page_token=%FF", "Invalid query string: not UTF-8 text"},
  };
  for (const auto& [query, body] : rejected) {
    const HttpResponse response = send_query(query);
    EXPECT_EQ(response.status, 400u) << query;
    EXPECT_EQ(response.body, body) << query;
  }
}

// DeferredRouteTest: deferred routes, whose handlers keep their reply and answer later from
// another thread, or drop it.
class DeferredRouteTest : public ::testing::Test {
 protected:
  HttpResponse send(std::string path) {
    return call(
        [this](HttpRequest request, Responder responder) {
          router_.handle(std::move(request), std::move(responder));
        },
        make_request("GET", std::move(path)));
  }

  std::shared_ptr<BlockingPool> pool_ = std::make_shared<BlockingPool>(2);
  Router router_{"/api", pool_};
};

TEST_F(DeferredRouteTest, AHandlerAnswersAfterItReturnedFromAnotherThread) {
  std::vector<std::thread> answering;
  std::atomic<bool> returned = false;
  std::atomic<bool> started_on_pool = false;
  // The handler runs on a pool thread and moves its DeferredReply into a new thread. The id is
  // copied out of ctx first, because the context does not outlive the handler.
  router_.route_deferred({"GET"}, "later/{id}", [&](RequestContext& ctx, DeferredReply reply) {
    started_on_pool = BlockingPool::on_pool_thread();
    // The context is gone once the handler returns: what comes later is copied.
    answering.emplace_back(
        [id = std::string(ctx.param("id")), reply = std::move(reply), &returned]() mutable {
          // Spin until the handler has returned, so the answer is sent strictly after the handler
          // has returned.
          while (!returned) {
            std::this_thread::yield();
          }
          reply.send(HttpResponse::with_body(200, "text/plain", "late " + id));
          reply.send(HttpResponse::with_body(200, "text/plain", "twice"));  // ignored
        });
    // Set as the handler's last step to release the answering thread.
    returned = true;
  });
  // The answer arrives from a separate thread after handle returns, so the test waits on
  // ResponseCapture. Its calls() counts how many times the responder ran.
  ResponseCapture capture;
  router_.handle(make_request("GET", "/api/later/7"), capture.responder());
  const HttpResponse response = capture.wait();
  // Join the answering threads so their second send has run before calls() is checked.
  for (std::thread& thread : answering) {
    thread.join();
  }
  EXPECT_EQ(response.body, "late 7");
  // The second send was ignored: the responder ran once.
  EXPECT_EQ(capture.calls(), 1);
  EXPECT_TRUE(started_on_pool);
}

TEST_F(DeferredRouteTest, ARejectionIsRecoveredAndADroppedOrThrowingHandlerAnswers500Once) {
  log::LogCapture logs;
  router_
      .route_deferred({"GET"}, "refuse",
                      [](RequestContext&, DeferredReply reply) {
                        // A rejection sent through the reply becomes a JSON error carrying its own
                        // status and code.
                        reply.send(std::unexpected(reject_err(503, "busy", 65537)));
                      })
      .route_deferred({"GET"}, "drop", [](RequestContext&, DeferredReply) {})
      .route_deferred({"GET"}, "throw", [](RequestContext&, DeferredReply) {
        throw std::runtime_error("disk on fire");
      });
  const HttpResponse refused = send("/api/refuse");
  EXPECT_EQ(refused.status, 503u);
  EXPECT_EQ(refused.body, R"({"error":{"message":"busy","code":65537}})");
  // Both the dropped reply and the reply destroyed by the throw must produce exactly one 500 each.
  for (const char* path : {"/api/drop", "/api/throw"}) {
    ResponseCapture capture;
    router_.handle(make_request("GET", path), capture.responder());
    const HttpResponse response = capture.wait();
    EXPECT_EQ(response.status, 500u) << path;
    EXPECT_EQ(response.body, R"({"error":{"message":"Internal server error","code":65536}})");
    EXPECT_EQ(capture.calls(), 1) << path;
  }
  // The throwing handler's reply answers as the exception leaves it, before the log line.
  EXPECT_TRUE(zv::testing::wait_until([&] { return logs.contains("disk on fire"); }));
  // Two "dropped without an answer" lines: one for the dropped reply and one for the reply
  // destroyed by the exception.
  EXPECT_EQ(logs.count("dropped without an answer"), 2u);
}

TEST_F(DeferredRouteTest, DeferredRoutesAreListedAndMatchedLikeTheOthers) {
  // The routes differ only by method. POST reaches the deferred literal route, while GET falls
  // through to "alerts/{id}" and captures "preview".
  router_.route_deferred({"POST"}, "alerts/preview", [](RequestContext&, DeferredReply reply) {
    reply.send(HttpResponse::with_body(200, "text/plain", "preview"));
  });
  router_.route({"GET"}, "alerts/{id}", Execution::Blocking, reply_with_param("alert"));
  EXPECT_EQ(call(
                [this](HttpRequest request, Responder responder) {
                  router_.handle(std::move(request), std::move(responder));
                },
                make_request("POST", "/api/alerts/preview"))
                .body,
            "preview");
  EXPECT_EQ(send("/api/alerts/preview").body, "alert:preview");
  // routes() lists both routes in registration order, and the deferred one is recorded with
  // Execution::Deferred.
  ASSERT_EQ(router_.routes().size(), 2u);
  EXPECT_EQ(router_.routes()[0]->execution, Execution::Deferred);
  EXPECT_EQ(router_.routes()[0]->pattern.text(), "alerts/preview");
}

TEST(RoutePatternTest, BracesMustEncloseAWholeSegment) {
  // An invalid pattern ends the process, and the message quotes the pattern. The braces are
  // escaped because EXPECT_DEATH treats its second argument as a regular expression.
  EXPECT_DEATH(RoutePattern("alerts/x{id}"), "Invalid route pattern \"alerts/x\\{id\\}\"");
  EXPECT_DEATH(RoutePattern("alerts/{}"), "Invalid route pattern");
}

TEST(RoutePatternTest, SplittingDropsEmptySegments) {
  // Leading, doubled and trailing slashes all yield empty pieces, and all of them are dropped. "/"
  // alone leaves no segments.
  const PathSegments segments = split_path("//a//b/");
  EXPECT_EQ(std::vector<std::string_view>(segments.begin(), segments.end()),
            (std::vector<std::string_view>{"a", "b"}));
  EXPECT_TRUE(split_path("/").empty());
}

}  // namespace
}  // namespace zv::service::httpd
