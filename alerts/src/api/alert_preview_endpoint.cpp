/*
 * Serves the alert preview: each request is authenticated, its body is decoded as an alert
 * configuration and checked like a create, then it is evaluated once through the engine and
 * answered as JSON, with nothing stored. preview_endpoint builds one PreviewRoute per router and
 * shares it with every request. It holds an AsyncLimiter over the router's blocking pool that caps
 * how many evaluations run at once and how many may wait. serve does the immediate steps, then
 * hands the reply to answer_in_turn, which sends it from the limiter's callback.
 */
#include "alerts/src/api/alert_preview_endpoint.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "alerts/src/api/record_json.hpp"
#include "alerts/src/definitions/alert_definitions.hpp"
#include "alerts/src/engine/evaluation/alert_evaluator.hpp"
#include "service/src/auth/authenticate_project.hpp"
#include "service/src/httpd/routing/async_limiter.hpp"
#include "service/src/httpd/routing/error_reply.hpp"
#include "utils/src/log.hpp"

#include <fmt/format.h>

namespace zanvil::alerts::api::alert_preview_endpoint {
namespace {

namespace httpd = zv::service::httpd;

constexpr std::string_view kTarget = "zanvil_alerts::api::alert_preview";

// Answered when the limiter refuses a turn because its waiting room is full.
httpd::Rejection too_many_waiting() {
  return httpd::reject_err(503,
                           "Too many alert previews are waiting for the query server; try again "
                           "later",
                           httpd::error_code::kUnavailable);
}

// PreviewRoute: what the route keeps: the API's parts and the turns at the query server.
struct PreviewRoute {
  ApiService api;
  std::unique_ptr<httpd::AsyncLimiter> limiter;
};

// The preview's turn at the query server, then its answer. The waiting preview keeps the
// route alive, whatever becomes of the router meanwhile.
void answer_in_turn(const std::shared_ptr<const PreviewRoute>& route, PreviewRequest request,
                    httpd::DeferredReply reply) {
  // Formatted before request is moved into the callback, since the debug line below still needs
  // the scope.
  const std::string scope = fmt::format("universe {} and project {}", request.scope.get_universe(),
                                        request.scope.get_project());
  // The callback holds a share of the route and owns the request and reply, so it can run on the
  // pool after this function has returned.
  const auto admission =
      route->limiter->run([route, request = std::move(request), reply = std::move(reply)](
                              std::optional<httpd::AsyncLimiter::Permit> turn) mutable {
        // An empty permit means the limiter refused the preview, which is answered with
        // too_many_waiting's 503.
        if (!turn) {
          reply.send(std::unexpected(too_many_waiting()));
          return;
        }
        // evaluate_blocking returns a preview rather than a Result, so a failed evaluation still
        // answers 200, with its error inside the JSON.
        reply.send(json_reply(to_json(evaluate_blocking(route->api, request))));
      });
  // A refusal shows in the request log (503).
  if (admission == httpd::AsyncLimiter::Admission::Queued) {
    zv::log::debug(kTarget, "An alert preview of {} waits for a turn at the query server", scope);
  }
}

void serve(const std::shared_ptr<const PreviewRoute>& route, httpd::RequestContext& context,
           httpd::DeferredReply reply) {
  // A failed authentication or body decode already carries its rejection, which is sent unchanged.
  auto request = zv::service::authenticate_project_with_body(*route->api.ops, context,
                                                             read_materialized_alert_configuration);
  if (!request) {
    reply.send(std::unexpected(std::move(request).error()));
    return;
  }
  // The create checks run before queueing, so an invalid definition never waits for or takes a
  // turn at the query server.
  if (auto checked = check_blocking(route->api.store, *request); !checked) {
    reply.send(std::unexpected(map_error_to_rejection(checked.error())));
    return;
  }
  answer_in_turn(route, std::move(*request), std::move(reply));
}

}  // namespace

nlohmann::ordered_json to_json(const AlertPreview& preview) {
  return record_json(preview.evaluation, {"alert_id"});
}

zv::Result<void> check_blocking(const store::Store& store, const PreviewRequest& request) {
  return alert_definitions::check_new(*store.alert_definitions(), request.scope.get_universe(),
                                      request.scope.get_project(), request.body);
}

AlertPreview evaluate_blocking(const ApiService& api, const PreviewRequest& request) {
  // The alert gets an empty id, since the preview belongs to no stored alert.
  MaterializedAlert alert{.universe = std::string(request.scope.get_universe()),
                          .project = std::string(request.scope.get_project()),
                          .id = "",
                          .configuration = request.body};
  zv::log::debug(kTarget, "Previewing alert \"{}\" of universe {} and project {}",
                 alert.configuration.name, alert.universe, alert.project);
  // One clock reading is both the evaluation time and the time stamped on the record.
  const double now = api.clock();
  const EvaluationResult result = evaluate_definition(*api.core, std::move(alert), now, {});
  return AlertPreview{evaluation_record(result, now)};
}

Endpoint preview_endpoint() {
  return [](httpd::Router& router, const ApiService& api, std::string_view method,
            std::string_view pattern) {
    // The limiter runs on this pool, so a router without one stops start-up here instead of
    // failing at the first request.
    if (!router.pool()) {
      zv::fatal("The alert preview route needs the blocking pool");
    }
    auto route = std::make_shared<const PreviewRoute>(
        api, std::make_unique<httpd::AsyncLimiter>(
                 *router.pool(), httpd::AsyncLimiter::Limits{.active = kMaxAskingPreviews,
                                                             .waiting = kMaxWaitingPreviews}));
    router.route_deferred({method}, pattern,
                          [route](httpd::RequestContext& context, httpd::DeferredReply reply) {
                            serve(route, context, std::move(reply));
                          });
  };
}

}  // namespace zanvil::alerts::api::alert_preview_endpoint
