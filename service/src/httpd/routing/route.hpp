#pragma once

#include <expected>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "service/src/httpd/http_message.hpp"
#include "service/src/httpd/routing/deferred_reply.hpp"
#include "service/src/httpd/routing/rejection.hpp"
#include "service/src/httpd/routing/request_context.hpp"
#include "service/src/httpd/routing/route_pattern.hpp"

namespace zv::service::httpd {

// Execution: where a route's handler runs.
enum class Execution {
  // On the I/O thread that received the request: only for handlers that never wait.
  Inline,
  // On the blocking pool: for handlers that touch the database or the query server.
  Blocking,
  // Starts on the blocking pool and answers through a DeferredReply, possibly after it has
  // returned: for handlers that wait for a turn without holding a pool thread meanwhile.
  Deferred,
};

using RouteResult = std::expected<HttpResponse, Rejection>;
using RouteHandler = std::function<RouteResult(RequestContext&)>;
// DeferredRouteHandler: the handler of a deferred route. The context lives only until it
// returns, so what it needs later it copies; `reply` answers, then or later, from any thread.
using DeferredRouteHandler = std::function<void(RequestContext&, DeferredReply reply)>;

// MethodSet: the request methods a route takes (compared exactly, as methods are
// case-sensitive), or any method.
class MethodSet {
 public:
  MethodSet(std::initializer_list<std::string_view> methods);
  static MethodSet any();

  bool contains(std::string_view method) const;
  // Whether every method is taken; otherwise methods() lists them.
  bool is_any() const { return any_; }
  const std::vector<std::string>& methods() const { return methods_; }

 private:
  MethodSet() = default;

  bool any_ = false;
  std::vector<std::string> methods_;
};

// Route: one entry of the router's table.
struct Route {
  MethodSet methods;
  RoutePattern pattern;
  Execution execution;
  RouteHandler handler;                   // Inline and Blocking routes
  DeferredRouteHandler deferred_handler;  // Deferred routes

  // Runs the handler; an exception is logged and answered 500 with the framework's error body,
  // so a faulty handler fails only its own request.
  RouteResult run(RequestContext& context) const;
  // Runs the deferred handler; an exception is logged, and the reply, unanswered, answers 500.
  void run_deferred(RequestContext& context, DeferredReply reply) const;
};

// The response for a route's result: the reply, or the recovered rejection.
HttpResponse to_response(RouteResult result);

}  // namespace zv::service::httpd
