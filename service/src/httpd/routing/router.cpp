/*
 * Holds a path prefix and an ordered table of routes, and answers each request. handle guards
 * dispatch; find strips the prefix and picks the first route matching both path and method.
 * dispatch then runs an inline route at once, or packs a blocking or deferred one into a
 * BlockingCall for the pool. Exceptions at each stage are logged and answered 500, and respond
 * keeps a responder's own exceptions from spreading.
 */
#include "service/src/httpd/routing/router.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "service/src/httpd/routing/error_reply.hpp"
#include "service/src/httpd/routing/recovery.hpp"
#include "utils/src/error.hpp"
#include "utils/src/log.hpp"

namespace zv::service::httpd {
namespace {

constexpr std::string_view kLogTarget = "zv_service::httpd::router";

HttpResponse internal_error_response() {
  return recover_from_rejection(reject_err(500, "Internal server error", error_code::kInternal));
}

// BlockingCall: a blocking request on its way through the pool.
struct BlockingCall {
  std::shared_ptr<const Route> route;
  RequestContext context;
  Responder responder;
};

}  // namespace

void respond(Responder& responder, HttpResponse response) {
  try {
    responder(std::move(response));
  } catch (const std::exception& e) {
    log::error(kLogTarget, "Unable to send a response: {}", e.what());
  } catch (...) {
    log::error(kLogTarget, "Unable to send a response: unknown exception");
  }
}

Router::Router(std::string_view prefix, std::shared_ptr<BlockingPool> pool)
    : pool_(std::move(pool)) {
  // Copied into owned strings, so the text passed in need not outlive the router.
  for (const std::string_view segment : split_path(prefix)) {
    prefix_.emplace_back(segment);
  }
}

Router& Router::route(MethodSet methods, std::string_view pattern, Execution execution,
                      RouteHandler handler) {
  // A deferred route needs a deferred handler, which only route_deferred fills in.
  if (execution == Execution::Deferred) {
    fatal("Router: a deferred route is added with route_deferred");
  }
  add(Route{.methods = std::move(methods),
            .pattern = RoutePattern(pattern),
            .execution = execution,
            .handler = std::move(handler),
            .deferred_handler = {}});
  return *this;
}

Router& Router::route_deferred(MethodSet methods, std::string_view pattern,
                               DeferredRouteHandler handler) {
  add(Route{.methods = std::move(methods),
            .pattern = RoutePattern(pattern),
            .execution = Execution::Deferred,
            .handler = {},
            .deferred_handler = std::move(handler)});
  return *this;
}

void Router::add(Route route) {
  // Checked when the route is added, so a non-inline route never reaches post_blocking with a null
  // pool.
  if (route.execution != Execution::Inline && !pool_) {
    fatal("Router: a blocking route needs a blocking pool");
  }
  routes_.push_back(std::make_shared<const Route>(std::move(route)));
}

void Router::handle(HttpRequest request, Responder responder) const {
  try {
    dispatch(std::move(request), responder);
  } catch (const std::exception& e) {
    log::error(kLogTarget, "Unable to route a request: {}", e.what());
    // Answers only while a responder is still held; dispatch may already have moved it into a
    // blocking call.
    if (responder) {
      respond(responder, internal_error_response());
    }
  } catch (...) {
    log::error(kLogTarget, "Unable to route a request: unknown exception");
    if (responder) {
      respond(responder, internal_error_response());
    }
  }
}

std::expected<Router::Match, Rejection> Router::find(const HttpRequest& request) const {
  const PathSegments segments = split_path(request.path);
  // With prefix {"api", "alerts"}, "/api/alerts/7" leaves the rest {"7"}. "/api" is shorter than
  // the prefix and is NotFound.
  if (segments.size() < prefix_.size() ||
      !std::equal(prefix_.begin(), prefix_.end(), segments.begin())) {
    return std::unexpected(Rejection::NotFound{});
  }
  const std::span<const std::string_view> rest(segments.data() + prefix_.size(),
                                               segments.size() - prefix_.size());
  bool path_matched = false;
  for (const auto& route : routes_) {
    auto params = route->pattern.match(rest);
    if (!params) {
      continue;
    }
    if (route->methods.contains(request.method)) {
      return Match{&route, std::move(*params)};
    }
    // A route whose path matched but whose method did not turns a final miss into MethodNotAllowed
    // rather than NotFound. A later route matching both still wins.
    path_matched = true;
  }
  if (path_matched) {
    return std::unexpected(Rejection::MethodNotAllowed{});
  }
  return std::unexpected(Rejection::NotFound{});
}

void Router::dispatch(HttpRequest request, Responder& responder) const {
  auto match = find(request);
  if (!match) {
    respond(responder, recover_from_rejection(match.error()));
    return;
  }
  const Route& route = **match->route;
  if (route.execution != Execution::Inline) {
    post_blocking(std::move(*match), std::move(request), responder);
    return;
  }
  // The context lives on this stack only, which is why blocking routes instead get a heap-held
  // BlockingCall.
  RequestContext context(std::move(request), std::move(match->params));
  respond(responder, to_response(route.run(context)));
}

void Router::post_blocking(Match match, HttpRequest request, Responder& responder) const {
  // Constructed in place, so that the responder stays ours if the allocation fails.
  auto call = std::make_shared<BlockingCall>(
      *match.route, RequestContext(std::move(request), std::move(match.params)),
      std::move(responder));
  try {
    // The task shares `call`, which keeps route, context and responder alive until the pool runs
    // it.
    pool_->post([call] {
      if (call->route->execution == Execution::Deferred) {
        // The responder moves into the DeferredReply, so from here on only that reply answers the
        // request.
        call->route->run_deferred(call->context, DeferredReply(std::move(call->responder)));
        return;
      }
      respond(call->responder, to_response(call->route->run(call->context)));
    });
  } catch (const std::exception& e) {
    log::error(kLogTarget, "Unable to queue a blocking request: {}", e.what());
    // When posting throws, the responder is still in `call`, so the request is answered here.
    respond(call->responder, internal_error_response());
  }
}

}  // namespace zv::service::httpd
