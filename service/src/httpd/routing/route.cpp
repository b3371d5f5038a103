/*
 * Runs a single route. An exception from its handler is logged and turned into a 500 rejection,
 * and a deferred handler's exception is logged the same way. It also matches request methods
 * against a route's set, and to_response turns a handler's result, or its rejection through
 * recovery, into the response that is sent.
 */
#include "service/src/httpd/routing/route.hpp"

#include <algorithm>
#include <exception>

#include "service/src/httpd/routing/error_reply.hpp"
#include "service/src/httpd/routing/recovery.hpp"
#include "utils/src/log.hpp"

namespace zv::service::httpd {
namespace {

constexpr std::string_view kLogTarget = "zv_service::httpd::route";

void log_failure(const Route& route, const RequestContext& context, std::string_view what) {
  log::error(kLogTarget, "Handler of route \"{}\" failed on {} {}: {}", route.pattern.text(),
             context.request().method, context.request().path, what);
}

RouteResult internal_error(const Route& route, const RequestContext& context,
                           std::string_view what) {
  log_failure(route, context, what);
  // The reply carries only the generic text and code. The exception's text goes to the log alone.
  return std::unexpected(reject_err(500, "Internal server error", error_code::kInternal));
}

}  // namespace

MethodSet::MethodSet(std::initializer_list<std::string_view> methods)
    : methods_(methods.begin(), methods.end()) {}

MethodSet MethodSet::any() {
  MethodSet set;
  set.any_ = true;
  return set;
}

bool MethodSet::contains(std::string_view method) const {
  // A set made by any() ignores its list, which stays empty; otherwise the method is searched for
  // exactly, so "get" does not match "GET".
  return any_ || std::ranges::find(methods_, method) != methods_.end();
}

RouteResult Route::run(RequestContext& context) const {
  try {
    return handler(context);
  } catch (const std::exception& e) {
    return internal_error(*this, context, e.what());
  } catch (...) {
    return internal_error(*this, context, "unknown exception");
  }
}

void Route::run_deferred(RequestContext& context, DeferredReply reply) const {
  // The reply is handed over by value: if the handler throws, whichever copy still holds it
  // goes away unanswered and answers 500.
  try {
    deferred_handler(context, std::move(reply));
  } catch (const std::exception& e) {
    // Nothing is returned here, unlike run: the reply was already handed to the handler.
    log_failure(*this, context, e.what());
  } catch (...) {
    log_failure(*this, context, "unknown exception");
  }
}

HttpResponse to_response(RouteResult result) {
  if (!result) {
    return recover_from_rejection(result.error());
  }
  return std::move(*result);
}

}  // namespace zv::service::httpd
