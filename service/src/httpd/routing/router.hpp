#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "service/src/httpd/http_message.hpp"
#include "service/src/httpd/routing/blocking_pool.hpp"
#include "service/src/httpd/routing/route.hpp"

namespace zv::service::httpd {

// Router: the table of routes below one path prefix, tried in the order they were added; the
// first route whose pattern and method match answers. Every request gets exactly one
// response: rejections are recovered into their standard answers.
class Router {
 public:
  // `prefix` is a path such as "/api/alerts"; `pool` runs the blocking routes and may be null
  // when there are none.
  explicit Router(std::string_view prefix, std::shared_ptr<BlockingPool> pool = nullptr);

  // Adds a route for `pattern` relative to the prefix ("alerts/{id}"). A blocking route
  // without a pool stops the process: routes are fixed when the program is built.
  Router& route(MethodSet methods, std::string_view pattern, Execution execution,
                RouteHandler handler);
  // Adds a deferred route: its handler starts on the blocking pool and answers through its
  // DeferredReply, then or later. Without a pool, stops the process like a blocking route.
  Router& route_deferred(MethodSet methods, std::string_view pattern, DeferredRouteHandler handler);

  // Answers the request through `responder`, inline or from the blocking pool.
  void handle(HttpRequest request, Responder responder) const;

  // The routes in the order they are tried, for listings of what is served.
  const std::vector<std::shared_ptr<const Route>>& routes() const { return routes_; }
  // The pool the blocking and deferred routes run on (null when there is none): where a
  // deferred handler resumes its work.
  const std::shared_ptr<BlockingPool>& pool() const { return pool_; }

 private:
  struct Match {
    // Borrowed from routes_: only a blocking request takes a reference of its own, so that
    // concurrent inline requests do not contend on the route's reference count.
    const std::shared_ptr<const Route>* route;
    std::vector<PathParam> params;
  };

  std::expected<Match, Rejection> find(const HttpRequest& request) const;
  void dispatch(HttpRequest request, Responder& responder) const;
  void post_blocking(Match match, HttpRequest request, Responder& responder) const;
  void add(Route route);

  std::vector<std::string> prefix_;
  std::shared_ptr<BlockingPool> pool_;
  std::vector<std::shared_ptr<const Route>> routes_;
};

// Calls `responder` with `response`; a responder that throws is logged, never propagated.
void respond(Responder& responder, HttpResponse response);

}  // namespace zv::service::httpd
